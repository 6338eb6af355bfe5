// Records for the configuration tests, built through the family's set only, the way the property
// sheet and the import fill them.
#pragma once

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "configurator/config/families.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/protocol/byte_order.h"
#include "configurator/protocol/server_record.h"

namespace vexor::config::test {

inline std::uint32_t ip(const char* dotted) {
    in_addr a{};
    // inet_pton returns 1 only on a successful parse. Both 0 (bad text) and -1 fall through to the
    // 0 result.
    if (inet_pton(AF_INET, dotted, &a) != 1) return 0;
    return ntohl(a.s_addr);
}

// A server record with its family bound and helpers that speak in setting codes.
class Rec {
public:
    // Binds the family from model and firmware before any helper runs. Every helper reaches the
    // record through f(), which dereferences the family set here. The pending access table starts
    // all zero, except for the little-endian value 64 written at offsets 0 and 4.
    Rec(std::uint16_t model, std::uint32_t firmware, std::uint32_t ports)
        : s(std::make_unique<ServerRecord>()) {
        s->model = model;
        s->firmware = firmware;
        s->portCount = ports;
        s->family = findFamily(model, firmware);
        table_.fill(0);
        putLe16(table_, 0, 64);
        putLe16(table_, 4, 64);
    }
    // Deep copy: the copy gets its own ServerRecord, so a test can scramble or import into it and
    // still compare against the source. table_ is copied too, so later access() calls on the copy
    // keep the source's pending entries.
    Rec(const Rec& other) : s(std::make_unique<ServerRecord>(*other.s)), table_(other.table_) {}

    const FamilyRoutines& f() const { return *s->family; }
    // Only the family's record length counts: the view is cut to f().size() bytes. Any bytes of
    // configRecord past that length are outside every set, get and comparison made through this
    // view.
    std::span<std::uint8_t> bytes() { return std::span(s->configRecord).first(f().size()); }
    std::span<const std::uint8_t> bytes() const {
        return std::span<const std::uint8_t>(s->configRecord).first(f().size());
    }

    // The value is always packed little-endian into four bytes, whatever the width of the setting.
    // The family's set decides how much of it to store. port selects the port slot for per-port
    // codes and is 0 otherwise.
    Rec& num(int code, std::uint32_t v, int port = 0) {
        std::array<std::uint8_t, 4> in{};
        putLe32(in, 0, v);
        f().set(bytes(), code, port, in);
        return *this;
    }
    Rec& addr(int code, const char* dotted, int port = 0) { return addr(code, ip(dotted), port); }
    // Addresses go in big-endian, unlike num(). A host-order value from ip() therefore reaches set
    // as the network-order bytes C0 A8 01 32 for 192.168.1.50.
    Rec& addr(int code, std::uint32_t a, int port = 0) {
        std::array<std::uint8_t, 4> in{};
        putBe32(in, 0, a);
        f().set(bytes(), code, port, in);
        return *this;
    }
    // The length includes the terminating NUL. An empty string therefore still passes one byte, a
    // single NUL, rather than an empty span. Text settings are always written at port 0.
    Rec& text(int code, const char* t) {
        f().set(bytes(), code, 0,
                std::span(reinterpret_cast<const std::uint8_t*>(t), std::strlen(t) + 1));
        return *this;
    }
    // Collects access-table entries; commit() sets the whole table with code 8.
    Rec& access(int n, const char* address, const char* netmask, std::uint16_t flags) {
        // Entries are 1-based and ten bytes wide, placed after a six-byte header: entry 1 starts
        // at offset 6 and entry 64 at 6 + 630 = 636. Each entry holds a big-endian address, a
        // big-endian netmask and a little-endian 16-bit flag word.
        const std::size_t at = 6 + 10 * static_cast<std::size_t>(n - 1);
        putBe32(table_, at, ip(address));
        putBe32(table_, at + 4, ip(netmask));
        putLe16(table_, at + 8, flags);
        // The whole pending table is resent after each entry. Chained access() calls therefore
        // accumulate, and the record always matches table_.
        return commit();
    }
    // Writes table_ as it stands, even if no entry was ever added. goldenE1 uses this to store the
    // header-only table.
    Rec& commit() {
        f().set(bytes(), kCodeAccessTable, 0, table_);
        return *this;
    }

    // Every byte starts as fill, so bytes the family's get does not write keep that byte. A test
    // can pass a non-zero fill to see that a code has no setting in a layout.
    std::vector<std::uint8_t> get(int code, int port = 0, std::uint8_t fill = 0) const {
        std::vector<std::uint8_t> out(kMaxSettingValue, fill);
        f().get(bytes(), code, port, out);
        return out;
    }
    // slot picks one byte of the value read at port. It is not a port number.
    unsigned u8(int code, int slot = 0, int port = 0) const { return get(code, port)[slot]; }
    // Reads the little-endian 16-bit word that starts at byte 2 × slot of the value.
    unsigned u16(int code, int slot = 0, int port = 0) const {
        return le16(get(code, port), 2 * static_cast<std::size_t>(slot));
    }
    // Reads big-endian at byte 4 × slot and returns host order, so the result compares directly
    // with ip().
    std::uint32_t address(int code, int slot = 0, int port = 0) const {
        return be32(get(code, port), 4 * static_cast<std::size_t>(slot));
    }
    // The string ends at the first NUL in the value buffer.
    std::string str(int code) const {
        const auto v = get(code);
        return std::string(reinterpret_cast<const char*>(v.data()));
    }

    // Public so that tests can read and change model, portCount, family and configRecord directly.
    std::unique_ptr<ServerRecord> s;

private:
    // Pending copy of the access table. The record's own table changes only when commit() sends
    // this copy through set.
    std::array<std::uint8_t, kAccessTableSize> table_{};
};

// The records whose files the golden tests hold, one per writer (two for writer E).

// Writer A: family 211, 852 bytes.
inline Rec goldenA() {
    // One-port server, model 0x211. Every setting below goes through the family's set.
    Rec r(0x211, 0x01030000, 1);
    r.text(kCodeServerName, "Line 4 Blender").num(kCodeIpConfig, 1);
    r.addr(kCodeIpAddress, "192.168.1.50").addr(kCodeNetmask, "255.255.255.0");
    r.addr(kCodeGateway, "0.0.0.0").text(kCodePassword, "pw1");
    r.num(kCodeOpMode, kModeTcpServer).addr(kCodePairMasterRemoteIp, "192.168.1.9");
    r.num(kCodePairMasterAlive, 5).num(kCodeServerTcpPort, 4001);
    // Delimiter words are built from a character and an on/off flag by delimiterWord. The two
    // delimiters are given opposite flags.
    r.num(kCodeServerDelimiter1, delimiterWord(0x0D, true));
    r.num(kCodeServerDelimiter2, delimiterWord(0x0A, false));
    r.num(kCodeServerForceTransmit, 100).num(kCodeServerInactivity, 3000);
    r.num(kCodeClientConnectMode, 1).num(kCodeUdpLocalPort, 4010);
    r.addr(udpSourceBeginCode(1), "10.0.0.1").addr(udpSourceEndCode(1), "10.0.0.9");
    r.addr(udpDestBeginCode(1), "10.0.1.1").addr(udpDestEndCode(1), "10.0.1.2");
    r.num(udpDestPortCode(1), 5000);
    r.num(kCodeBaudRate, 13).num(kCodeDataBits, 3).num(kCodeStopBits, 0x04);
    r.num(kCodeParity, 0x10).num(kCodeFlowControl, 1).num(kCodeUartFifo, 1);
    r.access(1, "192.168.1.0", "255.255.255.0", 0x1).access(2, "10.0.0.5", "0.0.0.0", 0x3);
    return r;
}

// Writer B: family 211, 955 bytes. The name has inner and trailing blanks.
inline Rec goldenB() {
    // Model 0x8211 with firmware 0x01040000 selects the other family-211 layout.
    Rec r(0x8211, 0x01040000, 1);
    r.text(kCodeServerName, "Silo  B   ").num(kCodeIpConfig, 3);
    r.addr(kCodeIpAddress, "192.168.2.60").addr(kCodeNetmask, "255.255.255.0");
    // An empty password is stored as a single NUL byte through text().
    r.addr(kCodeGateway, "192.168.2.1").text(kCodePassword, "");
    r.num(kCodeOpMode, kModeHostBased).addr(kCodePairMasterRemoteIp, "0.0.0.0");
    r.num(kCodeHostAlive3, 15).num(kCodeServerTcpPort, 950);
    r.num(kCodeHostDelimiter1, delimiterWord(0x0A, false));
    r.num(kCodeHostDelimiter2, delimiterWord(0x3B, true));
    r.num(kCodeHostForceTransmit, 65535).num(kCodeClientInactivity, 0);
    r.num(kCodeClientConnectMode, 0).num(kCodeUdpLocalPort, 0);
    r.addr(udpDestBeginCode(4), "10.2.0.1").addr(udpDestEndCode(4), "10.2.0.4");
    r.num(udpDestPortCode(4), 65000);
    r.num(kCodeBaudRate, 9).num(kCodeDataBits, 2).num(kCodeStopBits, 0x08);
    r.num(kCodeParity, 0x40).num(kCodeFlowControl, 2).num(kCodeUartFifo, 0);
    r.text(kCodeSnmpLocation, "Hall 2").text(kCodeSnmpCommunity, "public");
    // Only the last entry, at offset 636, is filled, with all 16 flag bits set. Entries 1 to 63
    // stay zero.
    r.access(64, "192.168.2.0", "255.255.255.128", 0xFFFF);
    return r;
}

// Writers C and D: family 311, separate fields per operating mode.
inline Rec golden311(bool longLayout) {
    // longLayout picks both model and firmware, so findFamily binds the 1139-byte or the 1030-byte
    // layout named by the test cases.
    Rec r(longLayout ? 0x8311 : 0x311, longLayout ? 0x02030000 : 0x02020000, 1);
    r.text(kCodeServerName, "Extruder 2").num(kCodeIpConfig, longLayout ? 2 : 0);
    r.addr(kCodeIpAddress, "10.10.0.20").addr(kCodeNetmask, "255.255.0.0");
    r.addr(kCodeGateway, "10.10.0.1").text(kCodePassword, "");
    r.num(kCodeOpMode, kModePairSlave).num(kCodeHostAlive2, 9);
    r.addr(kCodePairMasterRemoteIp, "10.10.0.30");
    r.num(kCodeServerTcpPort, 4100).addr(kCodeServerDestIp, "10.10.0.40");
    // Here the delimiter words are given raw rather than through delimiterWord, with one of each
    // pair switched off.
    r.num(kCodeServerDelimiter1, 0x0003).num(kCodeServerDelimiter2, kDelimiterOff);
    r.num(kCodeServerForceTransmit, 50).num(kCodeServerInactivity, 60);
    r.addr(kCodeClientDestIp, "10.10.0.50").num(kCodeClientTcpPort, 4200);
    r.num(kCodeClientConnectMode, 0);
    r.num(kCodeClientDelimiter1, kDelimiterOff).num(kCodeClientDelimiter2, 0x0004);
    r.num(kCodeClientForceTransmit, 70).num(kCodeClientInactivity, 80);
    r.addr(udpDestBeginCode(2), "10.10.1.1").addr(udpDestEndCode(2), "10.10.1.5");
    r.num(udpDestPortCode(2), 6000);
    r.addr(udpSourceBeginCode(3), "10.10.2.1").addr(udpSourceEndCode(3), "10.10.2.2");
    r.num(kCodeUdpLocalPort, 4300).num(kCodeUdpDelimiter1, 0x000D).num(kCodeUdpDelimiter2, 0x000A);
    r.num(kCodeUdpForceTransmit, 90);
    r.num(kCodeModemTcpPort, 4400).addr(kCodeModemDestIp, "10.10.0.60");
    r.num(kCodeBaudRate, 9).num(kCodeDataBits, 3).num(kCodeStopBits, 0x08);
    r.num(kCodeParity, 0x04).num(kCodeFlowControl, 0x40).num(kCodeUartFifo, 0);
    // The host-mode delimiter and force-transmit settings are set only in the long layout.
    // ShortLayoutReaderIgnoresTheLongLayoutsLines relies on the short layout having no such
    // setting.
    if (longLayout) {
        r.num(kCodeHostDelimiter1, 0x0002).num(kCodeHostDelimiter2, kDelimiterOff);
        r.num(kCodeHostForceTransmit, 120);
    }
    r.access(64, "172.16.0.0", "255.240.0.0", 0x1);
    return r;
}

// Writer E for a four-port server with interface settings (model 0x334).
inline Rec goldenE4() {
    Rec r(0x334, 0x02030000, 4);
    r.text(kCodeServerName, "Hopper Bank").num(kCodeIpConfig, 3);
    r.addr(kCodeIpAddress, "172.20.0.10").addr(kCodeNetmask, "255.255.255.0");
    r.addr(kCodeGateway, "172.20.0.1").text(kCodePassword, "abc");
    r.addr(kCodeRemoteIp, "172.20.0.99");
    // Each array holds one entry per port, indexed by p in the loop below, so the four ports get
    // different modes, interfaces, IO control and flow bytes.
    const std::uint8_t modes[4] = {kModeHostBased, kModeTcpServer, kModeTcpClient, kModeUdp};
    const char* rawIp[4] = {"172.20.1.1", "0.0.0.0", "172.20.1.3", "255.255.255.255"};
    const std::uint8_t ifA[4] = {0, 1, 1, 0};
    const std::uint8_t ifB[4] = {0, 0, 1, 0};
    const std::uint8_t io[4] = {0x03, 0x13, 0x2B, 0x3F};
    const std::uint8_t flow[4] = {0x00, 0x40, 0x80, 0x20};
    // Every per-port setting is written with port p. Values are derived from p so that ports are
    // told apart: port 2 gets server TCP port 4003 and client TCP port 5003.
    for (int p = 0; p < 4; ++p) {
        r.num(kCodeOpMode, modes[p], p).num(kCodeHostAlive, p + 1, p);
        r.num(kCodeHostDelimiter1, p == 0 ? 0x0011 : kDelimiterOff, p);
        r.num(kCodeHostDelimiter2, kDelimiterOff, p);
        r.num(kCodeHostForceTransmit, 10 * (p + 1), p);
        r.num(kCodeServerTcpPort, 4001 + p, p).addr(kCodeServerDestIp, rawIp[p], p);
        r.num(kCodeServerDelimiter1, 0x000D, p).num(kCodeServerDelimiter2, kDelimiterOff, p);
        r.num(kCodeServerForceTransmit, p == 3 ? 5 : 0, p);
        r.num(kCodeServerInactivity, 100 * (p + 1), p);
        r.addr(kCodeClientDestIp, ("172.20.2." + std::to_string(p + 1)).c_str(), p);
        r.num(kCodeClientTcpPort, 5001 + p, p).num(kCodeClientConnectMode, p % 2, p);
        r.num(kCodeClientDelimiter1, kDelimiterOff, p).num(kCodeClientDelimiter2, 0x000A, p);
        r.num(kCodeClientForceTransmit, 7, p).num(kCodeClientInactivity, 0, p);
        r.num(kCodeUdpLocalPort, 6001 + p, p);
        r.num(kCodeUdpDelimiter1, p % 2 == 0 ? 0x0001 : kDelimiterOff, p);
        r.num(kCodeUdpDelimiter2, p < 2 ? 0x0002 : kDelimiterOff, p);
        r.num(kCodeUdpForceTransmit, p + 1, p);
        r.num(kCodeInterfaceA, ifA[p], p).num(kCodeInterfaceB, ifB[p], p);
        r.num(kCodeBaudRate, 9 + p, p).num(kCodeIoControl, io[p], p);
        r.num(kCodeFlowControl, flow[p], p).num(kCodeUartFifo, p % 2 == 0 ? 1 : 0, p);
    }
    // UDP ranges are set only on port 0 (range 1) and port 3 (range 4). They stay zero on the
    // other ports.
    r.addr(udpSourceBeginCode(1), "172.20.3.1", 0).addr(udpSourceEndCode(1), "172.20.3.2", 0);
    r.addr(udpDestBeginCode(1), "172.20.4.1", 0).addr(udpDestEndCode(1), "172.20.4.9", 0);
    r.num(udpDestPortCode(1), 7001, 0);
    r.addr(udpDestBeginCode(4), "172.20.5.1", 3).addr(udpDestEndCode(4), "172.20.5.1", 3);
    r.num(udpDestPortCode(4), 7004, 3);
    r.access(1, "172.20.0.0", "255.255.0.0", 0xF);
    return r;
}

// Writer E for a one-port server (model 0x301): the Pair Connection sections appear. Most fields
// stay as a zero-filled record has them (delimiter words 0: enabled, character 0).
inline Rec goldenE1() {
    // One-port model 0x301. Most settings are left at the values of the fresh record.
    Rec r(0x301, 0x02030000, 1);
    r.text(kCodeServerName, "Mixer").num(kCodeIpConfig, 0);
    r.addr(kCodeIpAddress, "192.168.5.5").addr(kCodeNetmask, "255.255.255.0");
    r.addr(kCodeGateway, "255.255.255.255").text(kCodePassword, "");
    r.num(kCodeOpMode, kModePairSlave).num(kCodeHostAlive, 12);
    r.addr(kCodeRemoteIp, "192.168.5.1");
    r.num(kCodeHostDelimiter1, kDelimiterOff).num(kCodeHostDelimiter2, kDelimiterOff);
    r.num(kCodeServerTcpPort, 4001).num(kCodeBaudRate, 13).num(kCodeIoControl, 0x03);
    r.num(kCodeUartFifo, 1);
    // No access() call was made, so this stores the pending table holding only its header words.
    r.commit();
    return r;
}

// Writer F: family 303, an eight-port server (model 0x308).
inline Rec goldenF() {
    // Eight-port model 0x308 with the 303 family's own setting codes.
    Rec r(0x308, 0x01240000, 8);
    r.text(kCodeServerName, "Dryer Line").num(kCodeIpConfig, 0);
    r.addr(kCodeIpAddress, "10.3.0.8").addr(kCodeNetmask, "255.255.252.0");
    r.addr(kCodeGateway, "10.3.0.1").text(kCodePassword, "k3y");
    const std::uint8_t modes[8] = {kModeHostBased, kModeTcpServer, kModeTcpClient, kModeUdp,
                                   kModeTcpServer, kModeTcpServer, kModeTcpServer, kModeTcpServer};
    const std::uint8_t io[8] = {0x03, 0x13, 0x23, 0x33, 0x43, 0x07, 0x0B, 0x03};
    const std::uint8_t flow[8] = {0x00, 0x40, 0x80, 0xC0, 0, 0, 0, 0};
    for (int p = 0; p < 8; ++p) {
        r.num(kCodeOpMode, modes[p], p);
        // Ports 0–3 get delimiter bits equal to their port number; ports 4–7 get 0.
        r.num(kCodeDelimiterBits, p < 4 ? p : 0, p);
        r.num(kCodeDelimiterChar1, 0x0D, p).num(kCodeDelimiterChar2, 0x0A, p);
        r.num(kCodeForceTransmit303, 10 * p, p).num(kCodeHostAlive, p, p);
        r.num(kCodeTcpPort303, 4001 + p, p);
        // Only ports 0–3 get a destination IP. The rest keep whatever the fresh record holds.
        if (p < 4) r.addr(kCodeDestIp303, ("10.3.1." + std::to_string(p + 1)).c_str(), p);
        r.num(kCodeConnectMode303, p % 2, p).num(kCodeInactivity303, 1000 + p, p);
        r.num(kCodeUdpLocalPort, 5001 + p, p);
        r.num(kCodeBaudRate, 14 - p, p).num(kCodeIoControl, io[p], p);
        r.num(kCodeFlowControl, flow[p], p).num(kCodeUartFifo, p == 1 ? 0 : 1, p);
    }
    r.addr(udpSourceBeginCode(1), "10.3.2.1", 1).addr(udpSourceEndCode(1), "10.3.2.2", 1);
    r.addr(udpDestBeginCode(1), "10.3.3.1", 1).addr(udpDestEndCode(1), "10.3.3.3", 1);
    r.num(udpDestPortCode(1), 9000, 1);
    r.access(3, "10.3.0.0", "255.255.0.0", 0x80);
    return r;
}

}  // namespace vexor::config::test
