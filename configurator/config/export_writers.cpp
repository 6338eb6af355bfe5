// The six export writers. Each call below writes one entry or heading of the configuration file;
// the order, the texts and the formats are those the servers' configuration files have always had,
// so that files stay exchangeable with older installations.

#include <array>
#include <cstdarg>
#include <cstring>
#include <string>

#include "common/net_address.h"
#include "configurator/config/config_export.h"
#include "configurator/config/dictionary.h"
#include "configurator/config/file_io.h"
#include "configurator/config/record_layouts.h"
#include "configurator/config/safe_files.h"
#include "configurator/protocol/byte_order.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {
namespace fileio {
namespace {

// The explanation lines written after a key's description line.
struct Explanation {
    // Compared exactly with strcmp by explanationOf; the first entry whose key matches supplies
    // the lines.
    const char* key;
    // Complete lines, each starting with "#  " and ending in "\n"; Out::put turns every "\n" into
    // CR LF when writing.
    const char* lines;
};

// Shared by all three IO control tables so that their data-bit lines read identically. Both macros
// are undefined again right after use, which keeps them out of the rest of the file.
#define OV_DATA_BIT_LINES                                                         \
    "#  03 Tx/Rx 8 data bits\n#  02 Tx/Rx 7 data bits\n#  01 Tx/Rx 6 data bits\n" \
    "#  00 Tx/Rx 5 data bits\n"
// The header line for the layouts whose IO control byte also carries the flow bits, bits 6 and 7.
#define OV_IOCTL_FLOW_HEADER "#  BITS(bit 0,1)+STOP(bit 2,3)+PARITY(bit 4,5)+FLOW(bit 6,7)\n"

// In family 211 the IO control byte has no flow bits. write211 ORs only parity, data bits and stop
// bits into IOControl, and writes FlowControl as an entry of its own.
constexpr const char* kIoctl211Lines =
    "#  BITS(bit 0,1)+STOP(bit 2,3)+PARITY(bit 4,5,6)\n" OV_DATA_BIT_LINES
    "#  00 1 stop bit\n#  04 1.5 stop bit\n#  08 2 stop bit\n#  00 no parity\n"
    "#  10 even parity\n#  20 odd parity\n#  30 mark parity\n#  40 space parity\n";
// Family 311 folds flow control into the same byte: write311 ORs kCodeFlowControl into IOControl,
// which matches the 40 and 80 lines listed here.
constexpr const char* kIoctl311Lines = OV_IOCTL_FLOW_HEADER OV_DATA_BIT_LINES
    "#  00 1 stop bit\n#  08 2 stop bit\n#  00 no parity\n#  10 even parity\n"
    "#  20 odd parity\n#  30 mark parity\n#  04 space parity\n#  00 no flow control\n"
    "#  40 hardware flow control\n#  80 software flow control\n";
// Shared by the per-port writers, reached through D_CONF_ASYNC_IOCTL2_3xx in write3xx and through
// D_CONF_TTY_IOCTL in write303.
constexpr const char* kIoctl3xxLines = OV_IOCTL_FLOW_HEADER OV_DATA_BIT_LINES
    "#  00 1 stop bit\n#  04 1.5 stop bits\n#  08 2 stop bits\n#  00 no parity\n"
    "#  10 even parity\n#  20 odd parity\n#  30 mark parity\n#  40 space parity\n";
#undef OV_DATA_BIT_LINES
#undef OV_IOCTL_FLOW_HEADER

// The baud rate is stored as an index, not as a rate. According to these lines, BaudRate 9 in a
// file stands for 9600.
constexpr const char* kBaudLines =
    "#  0 50\n#  1 75\n#  2 150\n#  3 300\n#  4 600\n#  5 1200\n#  6 2400\n#  7 4800\n"
    "#  8 7200\n#  9 9600\n#  10 19200\n#  11 38400\n#  12 57600\n#  13 115200\n#  14 230400\n";
constexpr const char* kFlowLines =
    "#  0 None\n#  1 RTS/CTS flow control\n#  2 XON/XOFF flow control\n"
    "#  3 DTR/DSR flow control\n";
constexpr const char* kFifoLines = "#  0 Disable UART FIFO\n#  1 Enable UART FIFO\n";
constexpr const char* kConnectLines = "#  0 StartUp\n#  1 Any Character\n";
// Used by the three destination-address keys of the 311 files: RAW, MDM and CLI.
constexpr const char* kDestinationLines = "#  Destination IP address\n";

// Several keys share one text by pointing at the same constant. Any key that is absent from this
// list gets no explanation lines at all.
constexpr Explanation kExplanations[] = {
    {"D_CONF_NODE_IPADDR", "#  IP address 255.255.255.255 means not set \n"},
    {"D_CONF_NODE_DHCP", "#  0 Disable\n#  1 Enable\n"},
    {"D_CONF_NODE_DHCP_EX", "#  0 Static IP \n#  1 DHCP      \n#  2 DHCP/BootP\n#  3 BootP     \n"},
    {"D_CONF_ASYNC_VCTYPE",
     "#  1 Pair Connection (Msater)\n#  2 Host Based / Driver Mode\n"
     "#  8 Pair Connection (Slave)\n#  A TCP Server\n#  D TCP Client\n"
     "#  E UDP Server/Client\n#  C Ethernet Modem mode\n"},
    {"D_CONF_ASYNC_OPMODE",
     "#  2 Host Based / Driver Mode\n#  1 Pair Connection (Msater)\n"
     "#  0 Pair Connection (Slave)\n#  A TCP Server\n#  D TCP Client\n"
     "#  E UDP Server/Client\n#  C Ethernet Modem mode\n"},
    {"D_CONF_ASYNC_VCTYPE2",
     "#  2 Host Based / Driver Mode\n#  1 Pair Connection (Msater), VX-C1/D1 only\n"
     "#  0 Pair Connection (Slave), VX-C1/D1 only\n#  A TCP Server\n#  D TCP Client\n"
     "#  E UDP Server/Client\n"},
    {"D_CONF_TTY_VCTYPE",
     "#  2 Host Based / Driver Mode\n#  A TCP Server\n#  D TCP Client\n"
     "#  E UDP Server/Client\n"},
    {"D_CONF_ASYNC_IF_TYPE_3xx", "#  0 RS-422\n#  1 RS-485\n"},
    {"D_CONF_ASYNC_485_MODE_3xx", "#  0 RS485 by ADDC\n#  1 RS485 by RTS\n"},
    {"D_CONF_ASYNC_BAUD", kBaudLines},
    {"D_CONF_TTY_BAUD", kBaudLines},
    {"D_CONF_ASYNC_IOCTL_211", kIoctl211Lines},
    {"D_CONF_ASYNC_IOCTL_311", kIoctl311Lines},
    {"D_CONF_ASYNC_IOCTL2_3xx", kIoctl3xxLines},
    {"D_CONF_TTY_IOCTL", kIoctl3xxLines},
    {"D_CONF_ASYNC_FLOW", kFlowLines},
    {"D_CONF_ASYNC_FLOW2", kFlowLines},
    {"D_CONF_TTY_FLOW",
     "#  0 None\n#  1 RTS/CTS flow control\n#  2 XON/XOFF flow control\n"
     "#  3 Both RTS/CTS and XON/XOFF flow control\n"},
    {"D_CONF_ASYNC_FIFO", kFifoLines},
    {"D_CONF_PORT_FLAGS", kFifoLines},
    {"D_CONF_DELI_FLAGS",
     "#  bit 0 Delimiter Char 1 Enable/Disable\n#  bit 1 Delimiter Char 2 Enable/Disable\n"
     "#  0 Disable Delimiter Char\n#  1 Enable Delimiter Char\n"},
    {"D_CONF_TCP_MODE", kConnectLines},
    {"D_CONF_CLI_CONNECT_3xx", kConnectLines},
    {"D_CONF_ASPP_LINK_TABLE_portflags",
     "#  total 16 bits, bit 0 map to port 1, and so on\n#  bit = 0  not set\n"
     "#  bit = 1  set\n"},
    {"D_CONF_RAW_IP", kDestinationLines},
    {"D_CONF_MDM_IP", kDestinationLines},
    {"D_CONF_CLI_IP", kDestinationLines},
};

struct ModelLabel {
    const char* code;
    const char* label;
};
// Written one line each, in this order, under the model name description. The code is the model as
// header prints it with %x, so model 0x8311 appears in the file as 8311, and a reader can find its
// label here.
constexpr std::array<ModelLabel, 12> kModelLabels = {{
    {"211", "VX-A1"},
    {"8211", "VX-A1I"},
    {"311", "VX-B1"},
    {"8311", "VX-B1M"},
    {"301", "VX-C1"},
    {"302", "VX-C2"},
    {"304", "VX-C4"},
    {"331", "VX-D1"},
    {"332", "VX-D2"},
    {"334", "VX-D4"},
    {"303", "VX-C3"},
    {"308", "VX-C8"},
}};

// D_CONF_MODEL_NAME is the only key whose lines are built at run time, from kModelLabels. Every
// other key is looked up in kExplanations, and an unknown key yields an empty string, which
// Out::put writes as nothing.
std::string explanationOf(const char* key) {
    if (std::strcmp(key, "D_CONF_MODEL_NAME") == 0) {
        std::string lines;
        // The longest line is "#  " plus 5 padded code characters, 10 padded label characters,
        // "\n" and the terminator, which is 20 bytes. For example, "211" and "VX-A1" give "#  211
        // VX-A1     \n", which fits easily in 40.
        char line[40];
        for (const ModelLabel& m : kModelLabels) {
            std::snprintf(line, sizeof line, "#  %-5s%-10s\n", m.code, m.label);
            lines += line;
        }
        return lines;
    }
    for (const Explanation& e : kExplanations) {
        if (std::strcmp(e.key, key) == 0) return e.lines;
    }
    return {};
}

// The file written as Windows text mode writes it: every "\n" goes out as CR LF. Remembers the
// first failure, so that a writer can run to its end and report once.
class Out {
public:
    // Out does not close the file and has no destructor; the caller keeps ownership, and Out only
    // writes to it and flushes it.
    explicit Out(std::FILE* file) : file_(file) {}

    // Converts line ends one character at a time. "a\nb" becomes "a\r\nb", and a text that already
    // held "\r\n" would come out as "\r\r\n", so callers pass bare "\n". After the first failed
    // write, ok_ is false and later calls write nothing.
    void put(std::string_view text) {
        std::string bytes;
        bytes.reserve(text.size() + 16);
        for (char c : text) {
            if (c == '\n') bytes += '\r';
            bytes += c;
        }
        // fwrite is skipped once ok_ is false, so the file stops growing at the first error
        // instead of gaining scattered pieces after a gap.
        if (ok_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) ok_ = false;
    }

    // The format attribute lets the compiler check each call's arguments against its format
    // string, as it does for printf.
    __attribute__((format(printf, 2, 3))) void print(const char* format, ...) {
        char buffer[512];
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length the full output would have had. That length can exceed the
        // buffer, so it is clamped before the text is passed on.
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        // A negative result is an encoding error; it counts as a write failure, so finish later
        // reports the whole file as failed.
        if (n < 0) {
            ok_ = false;
            return;
        }
        // Output longer than 511 bytes is cut to what the buffer holds. For example, a 600-byte
        // line loses its last 89 bytes, including its "\n".
        put(std::string_view(
            buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1)));
    }

    // The comment block of a dictionary key: its description, then its explanation lines.
    void block(const char* key) {
        // A key that the dictionary lacks writes nothing at all, neither a description nor
        // explanation lines, so a mistyped key leaves a silent gap rather than a broken line.
        const int slot = findItem(key);
        if (slot >= kDictionarySlots) return;
        print("# %s\n", dictionaryItem(slot).description);
        put(explanationOf(key));
    }

    // Flushes first so that buffered bytes reach the file and any failure shows up. ferror then
    // catches errors that an earlier fwrite left on the stream. The result is true only if every
    // step succeeded.
    bool finish() {
        if (std::fflush(file_) != 0) ok_ = false;
        if (std::ferror(file_) != 0) ok_ = false;
        return ok_;
    }

private:
    std::FILE* file_;
    bool ok_ = true;
};

// Decimal without padding; for example, 9600 gives "9600".
std::string dec(unsigned v) {
    return std::to_string(v);
}
// Lowercase hexadecimal without a prefix or padding; for example, 0x0A gives "a" and 0x8311 gives
// "8311". 16 bytes hold the 8 digits of any 32-bit value.
std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}
// Addresses that mean "not set" are written as nothing (ov::addressText), netmasks always.
std::string addressText(std::uint32_t hostOrder) {
    return ov::addressText(ov::Ipv4Address::fromHostOrder(hostOrder));
}
// Used for netmasks, which are written dotted even when they would count as "not set".
std::string dotted(std::uint32_t hostOrder) {
    return ov::dottedText(ov::Ipv4Address::fromHostOrder(hostOrder));
}

// How an entry writes its setting.
enum class Form : std::uint8_t {
    Hex,        // a byte, hexadecimal
    Byte,       // a byte, decimal
    Word,       // a 16-bit word, decimal
    Char,       // the character (low byte) of a 16-bit delimiter word, hexadecimal
    WordFlags,  // the flag value of the delimiter words `code` and `code2` (bit 0, bit 1)
    Address,    // dotted, nothing for an unset address
};

// One value an entry writes: how to format it, and which setting code View passes to layout::get.
struct Setting {
    Form form;
    // The setting code read through the layout; for WordFlags, the first delimiter.
    int code;
    int code2 = 0;  // WordFlags: the second delimiter
};

// A live entry of the single-port files: its description block, then key and value.
struct Entry {
    // The dictionary key whose description and explanation lines are written above the entry; it
    // may differ from the key that fileKey belongs to.
    const char* block;
    const char* fileKey;
    Setting value;
    bool wideGap = false;  // two tabs between key and value
};

// Reads settings from the record through the layout's get, as the writers must.
class View {
public:
    // The record is cut to the smaller of the layout's size and the bytes actually held. With a
    // 1030-byte layout, a longer configRecord is seen as 1030 bytes, and a shorter one is seen as
    // its own length, so get never receives bytes past either end.
    View(int layoutId, const ServerRecord& server)
        : id_(layoutId),
          record_(std::span<const std::uint8_t>(server.configRecord)
                      .first(std::min(layout::info(layoutId).size, server.configRecord.size()))) {}

    // Per-port and server codes: element `slot` of what get delivers. Table codes: the value of
    // the slot that `port` names.
    unsigned u8(int code, int slot = 0, int port = 0) const {
        // For example, u8(code, 2) returns byte 2 of the fetched value, which is port 3's entry of
        // a per-port setting.
        return byteAt(fetch(code, port), static_cast<std::size_t>(slot));
    }
    unsigned u16(int code, int slot = 0, int port = 0) const {
        // Slot n starts at byte 2n; slot 3, for example, reads bytes 6 and 7 of the fetched value
        // with le16.
        return le16(fetch(code, port), 2 * static_cast<std::size_t>(slot));
    }
    std::string addrText(int code, int slot = 0, int port = 0) const {
        // Slot n starts at byte 4n. The address is read with be32 into host order and then
        // rendered, so an unset address comes out as an empty string.
        return addressText(be32(fetch(code, port), 4 * static_cast<std::size_t>(slot)));
    }
    // The flag value of two delimiter words that a layout stores as 16-bit words.
    unsigned wordFlags(int code1, int code2, int slot = 0) const {
        // Bit 0 is set when the first delimiter word differs from kDelimiterOff, and bit 1 when
        // the second does. Both in use give 3, and only the second gives 2.
        return (u16(code1, slot) != kDelimiterOff ? 1u : 0u) |
               (u16(code2, slot) != kDelimiterOff ? 2u : 0u);
    }
    // The entry's form decides both the width that is read and the base the value is written in.
    // Per-port writers pass the port index as slot; the single-port writers leave it at 0.
    std::string valueText(const Setting& s, int slot = 0) const {
        switch (s.form) {
            case Form::Hex:
                return hex(u8(s.code, slot));
            case Form::Byte:
                return dec(u8(s.code, slot));
            case Form::Word:
                return dec(u16(s.code, slot));
            case Form::Char:
                // Only the low byte is kept: a word of 0x010D is written as "d".
                return hex(u16(s.code, slot) & 0xFF);
            case Form::WordFlags:
                return hex(wordFlags(s.code, s.code2, slot));
            case Form::Address:
                return addrText(s.code, slot);
        }
        // Reached only if a Form value outside the enum arrives; the entry then gets an empty
        // value.
        return {};
    }
    // Texts go into the file as they are, except that line breaks inside them become blanks:
    // the file is line-based, and a line break would let a name add entries of its own.
    std::string text(int code) const {
        // The string stops at the first zero byte, and because fetch zeroes the last byte, it
        // never reads past the buffer; a text is therefore at most 1023 bytes. The bytes go into
        // the file as the record holds them, without any conversion.
        const std::array<std::uint8_t, 1024> v = fetch(code, 0);
        std::string s(reinterpret_cast<const char*>(v.data()));
        for (char& c : s) {
            // Each break character becomes one blank, so "A\r\nB" becomes "A  B" and the file
            // keeps one line per entry.
            if (c == '\r' || c == '\n') c = ' ';
        }
        return s;
    }

    // The buffer starts zeroed, so anything get does not fill reads as 0. Forcing the last byte to
    // 0 guarantees that text() finds a terminator. Each call returns a fresh 1024-byte copy.
    std::array<std::uint8_t, 1024> fetch(int code, int port) const {
        std::array<std::uint8_t, 1024> out{};
        layout::get(id_, record_, code, port, out);
        out.back() = 0;
        return out;
    }

private:
    int id_;
    std::span<const std::uint8_t> record_;
};

// Pieces shared by several writers. "Live" entries are read back by the import; "copies" are
// commented out and name the live entry that holds the same value.
class Writer {
public:
    // The writer holds a reference to server, so the record must outlive the writer;
    // writeConfiguration creates both in one scope.
    Writer(std::FILE* file, int layoutId, const ServerRecord& server)
        : o(file), v(layoutId, server), server(server) {}

    Out o;
    View v;
    const ServerRecord& server;

    // block, then one formatted line of the key and the value.
    void live(const char* blockKey, const char* format, const char* fileKey,
              const std::string& value) {
        // The format must take two %s, key then value. Formats that start with "#" put the entry
        // itself behind a comment sign.
        o.block(blockKey);
        o.print(format, fileKey, value.c_str());
    }
    // Entries are written in array order, with one tab between key and value, or two when wideGap
    // is set.
    void live(std::span<const Entry> entries) {
        for (const Entry& e : entries)
            live(e.block, e.wideGap ? "%s\t\t%s\n\n" : "%s\t%s\n\n", e.fileKey,
                 v.valueText(e.value));
    }
    // Writers A and B: "# <key> is same to <text>".
    void copyAB(const char* blockKey, const char* fileKey, const char* text,
                const std::string& value) {
        // Both lines start with "#", so neither is a live entry. For example: "# TCPAlive is same
        // to ..." followed by "# TCPAlive\t7".
        o.block(blockKey);
        o.print("# %s is same to %s\n", fileKey, text);
        o.print("# %s\t%s\n\n", fileKey, value.c_str());
    }
    // Writers C and D: "# The flag is same to <text>".
    void copyCD(const char* blockKey, const char* fileKey, const char* text,
                const std::string& value) {
        // The same shape as copyAB, except that the first line names no key.
        o.block(blockKey);
        o.print("# The flag is same to %s\n", text);
        o.print("# %s\t%s\n\n", fileKey, value.c_str());
    }

    // The model is printed in hexadecimal, so model 0x311 appears as "311", in the same form as
    // the codes listed under it by explanationOf.
    void header() {
        o.put("[Vexor Configuration File]\n");
        o.block("D_CONF_MODEL_NAME");
        o.print("ModelName\t%x\n", server.model);
        o.put("\n#################\n# Server Config #\n#################\n\n");
    }

    // Name, IP settings and password of the single-port files.
    void serverConfig(const char* dhcpBlock) {
        // The DHCP block key is chosen by the caller: D_CONF_NODE_DHCP for the short layouts and
        // D_CONF_NODE_DHCP_EX, with its four IP configuration choices, for the long ones.
        live("D_CONF_NODE_NAME", "%s\t%s\n\n", "ServerName", v.text(kCodeServerName));
        live(dhcpBlock, "%s\t%s\n\n", "DHCPflag", hex(v.u8(kCodeIpConfig)));
        // The "#" in the format writes the IP address as a comment line, unlike the netmask and
        // gateway that follow it.
        live("D_CONF_NODE_IPADDR", "#%s\t%s\n\n", "IPAddress", v.addrText(kCodeIpAddress));
        live("D_CONF_NODE_IPMASK", "%s\t\t%s\n\n", "Netmask", v.addrText(kCodeNetmask));
        live("D_CONF_NODE_GATEWAY", "%s\t\t%s\n\n", "Gateway", v.addrText(kCodeGateway));
        live("D_CONF_PASSWORD", "%s\t%s\n\n", "Password", v.text(kCodePassword));
    }

    // The UDP tables of a single-port layout.
    void udpTablesSinglePort() {
        // All description blocks come first; then four numbered lines per table follow, with begin
        // and end interleaved as UDPSIPBegin1, UDPSIPEnd1, UDPSIPBegin2, and so on.
        o.block("D_CONF_UDP_TABLE_sip_begin");
        o.block("D_CONF_UDP_TABLE_sip_end");
        for (int n = 1; n <= 4; ++n) {
            o.print("%s%d\t%s\n", "UDPSIPBegin", n, v.addrText(udpSourceBeginCode(n)).c_str());
            o.print("%s%d\t%s\n", "UDPSIPEnd", n, v.addrText(udpSourceEndCode(n)).c_str());
        }
        o.block("D_CONF_UDP_TABLE_dip_begin");
        o.block("D_CONF_UDP_TABLE_dip_end");
        o.block("D_CONF_UDP_TABLE_dport_no");
        for (int n = 1; n <= 4; ++n) {
            o.print("%s%d\t%s\n", "UDPDIPBegin", n, v.addrText(udpDestBeginCode(n)).c_str());
            o.print("%s%d\t%s\n", "UDPDIPEnd", n, v.addrText(udpDestEndCode(n)).c_str());
            o.print("%s%d\t%u\n", "UDPDestPort", n, v.u16(udpDestPortCode(n)));
        }
        o.put("\n");
    }

    // One access control entry as accessEntry decodes it from the table buffer.
    struct AccessEntry {
        std::uint32_t address;
        std::uint32_t netmask;
        unsigned flags;
    };
    // n counts from 1. Entry n starts at kAccessHeaderSize + (n - 1) * kAccessEntrySize, so n = 3
    // starts two entry sizes past the header. The address sits at that offset, the netmask 4 bytes
    // on, and the flags 8 bytes on.
    AccessEntry accessEntry(const std::array<std::uint8_t, 1024>& table, int n) const {
        const std::size_t at =
            kAccessHeaderSize + kAccessEntrySize * static_cast<std::size_t>(n - 1);
        return {be32(table, at), be32(table, at + 4), le16(table, at + 8)};
    }

    // The access table of writers A to D; its netmask is always written dotted.
    void accessTableSinglePort() {
        // The table is fetched once and every entry is read from that copy. Entries 1 to
        // kAccessEntries are written, each with its own three numbered lines and a blank line.
        o.put("\n########################\n# Access Control Table #\n########################\n\n");
        accessBlocks();
        const auto table = v.fetch(kCodeAccessTable, 0);
        for (int n = 1; n <= static_cast<int>(kAccessEntries); ++n) {
            const AccessEntry e = accessEntry(table, n);
            o.print("%s%d\t%s\n", "AccessIP", n, addressText(e.address).c_str());
            o.print("%s%d\t%s\n", "AccessMask", n, dotted(e.netmask).c_str());
            o.print("%s%d\t%x\n\n", "AccessPFlag", n, e.flags);
        }
    }

    void accessBlocks() {
        o.block("D_CONF_ASPP_LINK_TABLE_ipaddr");
        o.block("D_CONF_ASPP_LINK_TABLE_netmask");
        o.block("D_CONF_ASPP_LINK_TABLE_portflags");
    }

    // The flag value of two enable-bit codes (family 211).
    unsigned bitFlags(int code1, int code2) const {
        return (v.u8(code1) != 0 ? 1u : 0u) | (v.u8(code2) != 0 ? 2u : 0u);
    }
};

// Writers A (852 bytes) and B (955 bytes) of family 211.
void write211(Writer& w, bool b) {
    Out& o = w.o;
    const View& v = w.v;
    w.header();
    w.serverConfig(b ? "D_CONF_NODE_DHCP_EX" : "D_CONF_NODE_DHCP");
    o.put("\n###########\n# OP_mode #\n###########\n\n");
    w.live("D_CONF_ASYNC_VCTYPE", "%s\t\t%s\n\n", "OPMode", hex(v.u8(kCodeOpMode)));
    o.put("\n# Host Based / Driver Mode \n#----------------\n\n");
    if (b) {
        w.live("D_CONF_DELI_FLAGS", "%s\t%s\n\n", "DeliCharFlag",
               hex(w.bitFlags(kCodeHostDelimiter1On, kCodeHostDelimiter2On)));
        w.live("D_CONF_DELI_CHAR1", "%s\t%s\n\n", "Delimiter1", hex(v.u8(kCodeDelimiterChar1)));
        w.live("D_CONF_DELI_CHAR2", "%s\t%s\n\n", "Delimiter2", hex(v.u8(kCodeDelimiterChar2)));
        w.live("D_CONF_FORCE_SEND", "%s\t%s\n\n", "ForceTran", dec(v.u16(kCodeHostForceTransmit)));
        w.live("D_CONF_ASYNC_TCPALIVE", "%s\t%s\n\n", "TCPAlive", dec(v.u8(kCodeHostAlive3)));
    }
    o.put("\n# Pair Connection (Master) \n#--------------------------\n\n");
    const char* remoteText = "Pair Connection (Master) remote ip address";
    const char* portText = "RAW Connect (TCP Server) TCP port number";
    // In B the alive copies point at the Host Based entry, which is then the live one; in A they
    // point at the Pair Connection (Master) entry.
    const char* aliveText = b ? "Host Based / Driver Mode TCP alive check time"
                              : "Pair Connection (Master) TCP alive check time";
    const char* flagsText =
        b ? "Host Based / Driver Mode Delimiter flags" : "TCP Server Delimiter flags";
    const char* char1Text =
        b ? "Host Based / Driver Mode Delimiter Char 1" : "TCP Server Delimiter Char 1";
    const char* char2Text =
        b ? "Host Based / Driver Mode Delimiter Char 2" : "TCP Server Delimiter Char 2";
    const char* forceText = b ? "Host Based / Driver Mode Force Send" : "TCP Server Force Send";

    w.live("D_CONF_NODE_REMOTEIP", "%s\t%s\n\n", "RemoteIP", v.addrText(kCodePairMasterRemoteIp));
    if (b) {
        w.copyAB("D_CONF_ASYNC_TCPALIVE", "TCPAlive", aliveText, dec(v.u8(kCodePairMasterAlive)));
    } else {
        w.live("D_CONF_ASYNC_TCPALIVE", "%s\t%s\n\n", "TCPAlive", dec(v.u8(kCodePairMasterAlive)));
    }
    o.put("\n# Pair Connection (Slave) \n#-------------------------\n\n");
    w.copyAB("D_CONF_NODE_REMOTEIP", "RemoteIP", remoteText, v.addrText(kCodePairSlaveRemoteIp));
    w.copyAB("D_CONF_ASYNC_TCPALIVE", "TCPAlive", aliveText, dec(v.u8(kCodePairSlaveAlive)));

    o.put("\n# TCP Server \n#-----------------------------\n\n");
    w.live("D_CONF_TCP_PNO", "%s\t\t%s\n\n", "TCPport", dec(v.u16(kCodeServerTcpPort)));
    w.copyAB("D_CONF_NODE_REMOTEIP", "RemoteIP", remoteText, v.addrText(kCodeServerDestIp));
    // Computed once because, depending on b, it is written either as the live DeliCharFlag line or
    // as a copy.
    const std::string serverFlags =
        hex(w.bitFlags(kCodeServerDelimiter1On, kCodeServerDelimiter2On));
    if (b) {
        w.copyAB("D_CONF_DELI_FLAGS", "DeliCharFlag", flagsText, serverFlags);
        w.copyAB("D_CONF_DELI_CHAR1", "Delimiter1", char1Text, hex(v.u8(kCodeDelimiterChar1)));
        w.copyAB("D_CONF_DELI_CHAR2", "Delimiter2", char2Text, hex(v.u8(kCodeDelimiterChar2)));
        w.copyAB("D_CONF_FORCE_SEND", "ForceTran", forceText, dec(v.u16(kCodeServerForceTransmit)));
    } else {
        w.live("D_CONF_DELI_FLAGS", "%s\t%s\n\n", "DeliCharFlag", serverFlags);
        w.live("D_CONF_DELI_CHAR1", "%s\t%s\n\n", "Delimiter1", hex(v.u8(kCodeDelimiterChar1)));
        w.live("D_CONF_DELI_CHAR2", "%s\t%s\n\n", "Delimiter2", hex(v.u8(kCodeDelimiterChar2)));
        w.live("D_CONF_FORCE_SEND", "%s\t%s\n\n", "ForceTran",
               dec(v.u16(kCodeServerForceTransmit)));
    }
    w.live("D_CONF_ASYNC_ADTIME", "%s\t%s\n\n", "InactivityT", dec(v.u16(kCodeServerInactivity)));
    w.copyAB("D_CONF_ASYNC_TCPALIVE", "TCPAlive", aliveText, dec(v.u8(kCodeServerAlive)));

    o.put("\n# TCP Client \n#----------------------------\n\n");
    w.copyAB("D_CONF_NODE_REMOTEIP", "RemoteIP", remoteText, v.addrText(kCodeClientDestIp));
    w.copyAB("D_CONF_TCP_PNO", "TCPport", portText, dec(v.u16(kCodeClientTcpPort)));
    w.live("D_CONF_TCP_MODE", "%s\t%s\n\n", "TCPConnect", dec(v.u8(kCodeClientConnectMode)));
    w.copyAB("D_CONF_DELI_FLAGS", "DeliCharFlag", flagsText,
             hex(w.bitFlags(kCodeClientDelimiter1On, kCodeClientDelimiter2On)));
    w.copyAB("D_CONF_DELI_CHAR1", "Delimiter1", char1Text, hex(v.u8(kCodeDelimiterChar1)));
    w.copyAB("D_CONF_DELI_CHAR2", "Delimiter2", char2Text, hex(v.u8(kCodeDelimiterChar2)));
    w.copyAB("D_CONF_FORCE_SEND", "ForceTran", forceText, dec(v.u16(kCodeClientForceTransmit)));
    w.copyAB("D_CONF_ASYNC_ADTIME", "InactivityT", "TCP Server Inactivity time",
             dec(v.u16(kCodeClientInactivity)));
    w.copyAB("D_CONF_ASYNC_TCPALIVE", "TCPAlive", aliveText, dec(v.u8(kCodeClientAlive)));

    o.put("\n# UDP Server/Client \n#------------------------------------\n\n");
    w.udpTablesSinglePort();
    w.live("D_CONF_UDP_PNO", "%s\t\t%s\n\n", "UDPport", dec(v.u16(kCodeUdpLocalPort)));
    w.copyAB("D_CONF_DELI_FLAGS", "DeliCharFlag", flagsText,
             hex(w.bitFlags(kCodeUdpDelimiter1On, kCodeUdpDelimiter2On)));
    w.copyAB("D_CONF_DELI_CHAR1", "Delimiter1", char1Text, hex(v.u8(kCodeDelimiterChar1)));
    w.copyAB("D_CONF_DELI_CHAR2", "Delimiter2", char2Text, hex(v.u8(kCodeDelimiterChar2)));
    w.copyAB("D_CONF_FORCE_SEND", "ForceTran", forceText, dec(v.u16(kCodeUdpForceTransmit)));

    o.put("\n# Ethernet Modem Mode \n#---------------------\n\n");
    w.copyAB("D_CONF_TCP_PNO", "TCPport", portText, dec(v.u16(kCodeModemTcpPort)));
    w.copyAB("D_CONF_NODE_REMOTEIP", "RemoteIP", remoteText, v.addrText(kCodeModemDestIp));
    w.copyAB("D_CONF_ASYNC_TCPALIVE", "TCPAlive", aliveText, dec(v.u8(kCodeModemAlive)));

    o.put("\n###############\n# Serial port #\n###############\n\n");
    w.live("D_CONF_ASYNC_BAUD", "%s\t%s\n\n", "BaudRate", dec(v.u8(kCodeBaudRate)));
    // The three byte settings are ORed into one value. For example, 03 (8 data bits), 00 (1 stop
    // bit) and 10 (even parity) give IOControl 13.
    w.live("D_CONF_ASYNC_IOCTL_211", "%s\t%s\n\n", "IOControl",
           hex(v.u8(kCodeParity) | v.u8(kCodeDataBits) | v.u8(kCodeStopBits)));
    w.live("D_CONF_ASYNC_FLOW", "%s\t%s\n\n", "FlowControl", hex(v.u8(kCodeFlowControl)));
    // Only one "\n" here, because the access table heading that follows starts with its own line
    // break.
    w.live("D_CONF_ASYNC_FIFO", "%s\t%s\n", "UARTfifo", hex(v.u8(kCodeUartFifo)));
    w.accessTableSinglePort();
    o.put("\n# ----------End of File----------\n");
}

// TCP Server and UDP entries that the 311 and the per-port files share; a port line has no
// wide gap.
constexpr Entry kTcpServerEntries[] = {
    {"D_CONF_RAW_PNO", "RAWTCPport", {Form::Word, kCodeServerTcpPort}, true},
    {"D_CONF_RAW_IP", "RAWIP", {Form::Address, kCodeServerDestIp}},
    {"D_CONF_DELI_FLAGS",
     "RAWDeliCharFlag",
     {Form::WordFlags, kCodeServerDelimiter1, kCodeServerDelimiter2}},
    {"D_CONF_RAW_DEL1", "RAWDelimiter1", {Form::Char, kCodeServerDelimiter1}},
    {"D_CONF_RAW_DEL2", "RAWDelimiter2", {Form::Char, kCodeServerDelimiter2}},
    {"D_CONF_RAW_FTX", "RAWForceTran", {Form::Word, kCodeServerForceTransmit}},
    {"D_CONF_RAW_INACT", "RAWInactT", {Form::Word, kCodeServerInactivity}},
};
// The port lines carry wideGap, which only the single-port writers use; portLines writes every
// value after a single tab.
constexpr Entry kUdpEntries[] = {
    {"D_CONF_UDP_PNO", "UDPport", {Form::Word, kCodeUdpLocalPort}, true},
    {"D_CONF_DELI_FLAGS",
     "UDPDeliCharFlag",
     {Form::WordFlags, kCodeUdpDelimiter1, kCodeUdpDelimiter2}},
    {"D_CONF_UDP_DEL1", "UDPDelimiter1", {Form::Char, kCodeUdpDelimiter1}},
    {"D_CONF_UDP_DEL2", "UDPDelimiter2", {Form::Char, kCodeUdpDelimiter2}},
    {"D_CONF_UDP_FTX", "UDPForceTran", {Form::Word, kCodeUdpForceTransmit}},
};

// Writers C (1030 bytes) and D (1139 bytes) of family 311.

constexpr Entry k311HostDelimiters[] = {
    {"D_CONF_DELI_FLAGS",
     "DeliCharFlag",
     {Form::WordFlags, kCodeHostDelimiter1, kCodeHostDelimiter2}},
    {"D_CONF_ASPP_DEL1", "ASPPDel1", {Form::Hex, kCodeHostDelimiter1}},
    {"D_CONF_ASPP_DEL2", "ASPPDel2", {Form::Hex, kCodeHostDelimiter2}},
    {"D_CONF_ASPP_FTX", "ASPPFtx", {Form::Word, kCodeHostForceTransmit}},
};
// Unlike write3xx's client table, the delimiters here use Form::Hex, reading the first byte of
// each delimiter value rather than the low byte of a word.
constexpr Entry k311TcpClient[] = {
    {"D_CONF_CLI_IP", "CLIIP", {Form::Address, kCodeClientDestIp}},
    {"D_CONF_CLI_PNO", "CLITCPport", {Form::Word, kCodeClientTcpPort}},
    {"D_CONF_TCP_MODE", "TCPConnect", {Form::Byte, kCodeClientConnectMode}},
    {"D_CONF_DELI_FLAGS",
     "CLIDeliCharFlag",
     {Form::WordFlags, kCodeClientDelimiter1, kCodeClientDelimiter2}},
    {"D_CONF_CLI_DEL1", "CLIDelimiter1", {Form::Hex, kCodeClientDelimiter1}},
    {"D_CONF_CLI_DEL2", "CLIDelimiter2", {Form::Hex, kCodeClientDelimiter2}},
    {"D_CONF_CLI_FTX", "CLIForceTran", {Form::Word, kCodeClientForceTransmit}},
    {"D_CONF_CLI_INACT", "CLIInactT", {Form::Word, kCodeClientInactivity}},
};
constexpr Entry k311Modem[] = {
    {"D_CONF_MDM_PNO", "MDMTCPport", {Form::Word, kCodeModemTcpPort}},
    {"D_CONF_MDM_IP", "MDMIP", {Form::Address, kCodeModemDestIp}},
};

// Writer for the 311 layouts, where d selects writer D, the long layout. D adds the DHCP_EX block
// and the Host Based delimiter entries, and the heading text of that section differs between the
// two. Every alive entry after the Host Based one is written as a copy of it.
void write311(Writer& w, bool d) {
    Out& o = w.o;
    const View& v = w.v;
    const char* aliveText = "Host Based / Driver Mode TCP alive check time";
    w.header();
    w.serverConfig(d ? "D_CONF_NODE_DHCP_EX" : "D_CONF_NODE_DHCP");
    o.put("\n###########\n# OP mode #\n###########\n\n");
    w.live("D_CONF_ASYNC_OPMODE", "%s\t\t%s\n\n", "OPMode", hex(v.u8(kCodeOpMode)));
    o.put(d ? "\n# Host Based / Driver Mode\n#----------------\n\n"
            : "\n# Host Based / Driver Mode Mode\n#----------------\n\n");
    w.live("D_CONF_ASYNC_TCPALIVE", "%s\t%s\n\n", "TCPAlive", dec(v.u8(kCodeHostAlive2)));
    // Only the long layout holds these Host Based delimiter settings.
    if (d) w.live(k311HostDelimiters);
    o.put("\n# Pair Connection (Master)\n#--------------------------\n\n");
    w.live("D_CONF_NODE_REMOTEIP", "%s\t%s\n\n", "RemoteIP", v.addrText(kCodePairMasterRemoteIp));
    w.copyCD("D_CONF_ASYNC_TCPALIVE", "TCPAlive", aliveText, dec(v.u8(kCodePairMasterAlive)));
    o.put("\n# Pair Connection (Slave)\n#-------------------------\n\n");
    w.copyCD("D_CONF_NODE_REMOTEIP", "RemoteIP", "Pair connection (Master) remote ip address",
             v.addrText(kCodePairSlaveRemoteIp));
    w.copyCD("D_CONF_ASYNC_TCPALIVE", "TCPAlive", aliveText, dec(v.u8(kCodePairSlaveAlive)));

    o.put("\n# TCP Server\n#-----------------------------\n\n");
    w.live(kTcpServerEntries);
    w.copyCD("D_CONF_RAW_ALIVE", "RAWTCPAlive", aliveText, dec(v.u8(kCodeServerAlive)));

    o.put("\n# RAW Connect (TCP Client)\n#-------------------------\n\n");
    w.live(k311TcpClient);
    w.copyCD("D_CONF_CLI_ALIVE", "CLITCPAlive", aliveText, dec(v.u8(kCodeClientAlive)));

    o.put("\n# UDP Server/Client\n#------------------------------------\n\n");
    w.udpTablesSinglePort();
    w.live(kUdpEntries);

    o.put("\n# Ethernet Modem Mode\n#---------------------\n\n");
    w.live(k311Modem);
    w.copyCD("D_CONF_ASYNC_TCPALIVE", "TCPAlive", aliveText, dec(v.u8(kCodeModemAlive)));

    o.put("\n###############\n# Serial port #\n###############\n\n");
    w.live("D_CONF_ASYNC_BAUD", "%s\t%s\n\n", "BaudRate", dec(v.u8(kCodeBaudRate)));
    // Flow control is ORed in with the other three, matching the flow bits in kIoctl311Lines.
    w.live("D_CONF_ASYNC_IOCTL_311", "%s\t%s\n\n", "IOControl",
           hex(v.u8(kCodeParity) | v.u8(kCodeDataBits) | v.u8(kCodeStopBits) |
               v.u8(kCodeFlowControl)));
    w.live("D_CONF_ASYNC_FIFO", "%s\t%s\n", "UARTfifo", hex(v.u8(kCodeUartFifo)));
    w.accessTableSinglePort();
    o.put("\n# ----------End of File----------\n");
}

// Writers E and F write one value per port of the server.
class PortWriter : public Writer {
public:
    // The port count is capped at the number of slots the layout holds. A record claiming 16 ports
    // on an 8-slot layout writes 8 values per line, and a record claiming 0 writes lines with a
    // key and no values.
    PortWriter(std::FILE* file, int layoutId, const ServerRecord& server)
        : Writer(file, layoutId, server),
          ports(static_cast<int>(std::min<std::uint32_t>(
              server.portCount, static_cast<std::uint32_t>(layout::info(layoutId).slots)))) {}

    const int ports;

    // The key, then a tab and a value for each port. For example, four ports give
    // "OPMode\ta\ta\t2\t2" followed by end.
    template <typename F>
    void perPort(const char* lead, const char* fileKey, F valueOf, const char* end = "\n\n") {
        o.print("%s%s", lead, fileKey);
        for (int s = 0; s < ports; ++s) o.print("\t%s", valueOf(s).c_str());
        o.put(end);
    }
    // An entry with every port's value on one line; addresses take a line per port.
    void portLines(std::span<const Entry> entries) {
        for (const Entry& e : entries) {
            o.block(e.block);
            if (e.value.form == Form::Address)
                addressLines("", e.fileKey, e.value.code);
            else
                perPort("", e.fileKey, [&](int s) { return v.valueText(e.value, s); });
        }
    }
    // Lines are numbered from 1 while the slot read is numbered from 0: port 1 reads slot 0,
    // giving "CLIIP1\t...". A blank line closes the group.
    void addressLines(const char* lead, const char* fileKey, int code) {
        for (int s = 0; s < ports; ++s) {
            o.print("%s%s%d\t%s\n", lead, fileKey, s + 1, v.addrText(code, s).c_str());
        }
        o.put("\n");
    }
    // A commented per-port copy in writers E and F.
    template <typename F>
    void copyLine(const char* blockKey, const char* text, const char* fileKey, F valueOf) {
        o.block(blockKey);
        o.print("# The flag is same to %s\n", text);
        perPort("# ", fileKey, valueOf);
    }

    // Hides Writer::header rather than overriding it, since neither is virtual. write3xx and
    // write303 call it through a PortWriter, so they get this version with the extra warning line.
    void header() {
        o.put("[Vexor Configuration File]\n# Do not modify the first line.\n\n");
        o.block("D_CONF_MODEL_NAME");
        o.print("ModelName\t%x\n", server.model);
        o.put(
            "\n#########################\n# Server Config         #\n"
            "#########################\n\n");
    }
    // A three-line heading framed by rows of "#", with a blank line before it and one after.
    void heading(const char* text) {
        o.print("\n%s\n", "#########################");
        o.print("%s\n", text);
        o.print("%s\n\n", "#########################");
    }
    // emptyLineBefore is false where the previous output already ended with a blank line, so that
    // two blank lines do not appear in a row.
    void section(const char* text, bool emptyLineBefore = true) {
        if (emptyLineBefore) o.put("\n");
        o.print("%s\n", text);
        o.print("%s\n\n", "#----------------------------------------");
    }

    // The UDP tables of every port.
    void udpTables() {
        o.block("D_CONF_UDP_TABLE_sip_begin");
        o.block("D_CONF_UDP_TABLE_sip_end");
        for (int p = 1; p <= ports; ++p) {
            for (int n = 1; n <= 4; ++n) {
                o.print("P%d%s%d", p, "SIPBeginEnd", n);
                o.print("\t%s", v.addrText(udpSourceBeginCode(n), 0, p - 1).c_str());
                o.print("\t%s\n", v.addrText(udpSourceEndCode(n), 0, p - 1).c_str());
            }
            o.put("\n");
        }
        o.block("D_CONF_UDP_TABLE_dip_begin");
        o.block("D_CONF_UDP_TABLE_dip_end");
        o.block("D_CONF_UDP_TABLE_dport_no");
        for (int p = 1; p <= ports; ++p) {
            for (int n = 1; n <= 4; ++n) {
                o.print("P%d%s%d", p, "DIPBeginEndPort", n);
                o.print("\t%s", v.addrText(udpDestBeginCode(n), 0, p - 1).c_str());
                o.print("\t%s", v.addrText(udpDestEndCode(n), 0, p - 1).c_str());
                o.print("\t%u\n", v.u16(udpDestPortCode(n), 0, p - 1));
            }
            o.put("\n");
        }
        o.put("\n");
    }

    // The access table, one line per entry, and the end line.
    void accessTableAndEnd() {
        heading("# Access Control Table  #");
        accessBlocks();
        const auto table = v.fetch(kCodeAccessTable, 0);
        for (int n = 1; n <= static_cast<int>(kAccessEntries); ++n) {
            const AccessEntry e = accessEntry(table, n);
            o.print("%s%d\t%s", "AccessIPMaskFlag", n, addressText(e.address).c_str());
            o.print("\t%s", dotted(e.netmask).c_str());
            o.print("\t%x\n", e.flags);
        }
        o.put("\n# ----------End of File----------\n");
    }
};

// Writer E, family 3xx.

constexpr Entry k3xxHost[] = {
    {"D_CONF_ASYNC_TCPALIVE", "TCPAlive", {Form::Byte, kCodeHostAlive}},
    {"D_CONF_DELI_FLAGS",
     "ASPPDeliCharFlag",
     {Form::WordFlags, kCodeHostDelimiter1, kCodeHostDelimiter2}},
    {"D_CONF_ASPP_DEL1", "ASPPDel1", {Form::Char, kCodeHostDelimiter1}},
    {"D_CONF_ASPP_DEL2", "ASPPDel2", {Form::Char, kCodeHostDelimiter2}},
    {"D_CONF_ASPP_FTX", "ASPPFtx", {Form::Word, kCodeHostForceTransmit}},
};
constexpr Entry k3xxTcpClient[] = {
    {"D_CONF_CLI_IP", "CLIIP", {Form::Address, kCodeClientDestIp}},
    {"D_CONF_CLI_PNO", "CLITCPport", {Form::Word, kCodeClientTcpPort}},
    {"D_CONF_CLI_CONNECT_3xx", "CLIConnect", {Form::Byte, kCodeClientConnectMode}},
    {"D_CONF_DELI_FLAGS",
     "CLIDeliCharFlag",
     {Form::WordFlags, kCodeClientDelimiter1, kCodeClientDelimiter2}},
    {"D_CONF_CLI_DEL1", "CLIDelimiter1", {Form::Char, kCodeClientDelimiter1}},
    {"D_CONF_CLI_DEL2", "CLIDelimiter2", {Form::Char, kCodeClientDelimiter2}},
    {"D_CONF_CLI_FTX", "CLIForceTran", {Form::Word, kCodeClientForceTransmit}},
    {"D_CONF_CLI_INACT", "CLIInactT", {Form::Word, kCodeClientInactivity}},
};
// The models after the four-port ones choose their interface.
constexpr Entry k3xxInterface[] = {
    {"D_CONF_ASYNC_IF_TYPE_3xx", "InterFace", {Form::Byte, kCodeInterfaceA}},
    {"D_CONF_ASYNC_485_MODE_3xx", "485Mode", {Form::Byte, kCodeInterfaceB}},
};
constexpr Entry k3xxSerial[] = {
    {"D_CONF_ASYNC_BAUD", "BaudRate", {Form::Byte, kCodeBaudRate}},
    {"D_CONF_ASYNC_IOCTL2_3xx", "IOControl", {Form::Hex, kCodeIoControl}},
    {"D_CONF_ASYNC_FLOW2", "FlowControl", {Form::Hex, kCodeFlowControl}},
    {"D_CONF_ASYNC_FIFO", "UARTfifo", {Form::Hex, kCodeUartFifo}},
};

// Per-port writer for family 3xx. Server settings come first as single lines; after that every
// mode section lists one value per port. Every alive copy in the TCP Server and TCP Client
// sections reads kCodeHostAlive, the Host Base Mode value.
void write3xx(PortWriter& w) {
    Out& o = w.o;
    const View& v = w.v;
    const char* aliveText = "Host Based / Driver Mode TCP alive check time";
    w.header();
    w.live("D_CONF_NODE_NAME", "%s\t%s\n\n", "ServerName", v.text(kCodeServerName));
    w.live("D_CONF_NODE_DHCP_EX", "%s\t%s\n\n", "DHCPflag", hex(v.u8(kCodeIpConfig)));
    w.live("D_CONF_NODE_IPADDR", "#%s\t%s\n\n", "IPAddress", v.addrText(kCodeIpAddress));
    w.live("D_CONF_NODE_IPMASK", "%s\t\t%s\n\n", "Netmask", v.addrText(kCodeNetmask));
    w.live("D_CONF_NODE_GATEWAY", "%s\t\t%s\n\n", "Gateway", v.addrText(kCodeGateway));
    w.live("D_CONF_PASSWORD", "%s\t%s\n\n", "Password", v.text(kCodePassword));

    w.heading("# OP_mode               #");
    o.block("D_CONF_ASYNC_VCTYPE2");
    // Ends with a single "\n" because the section that follows starts with its own blank line.
    w.perPort(
        "", "OPMode", [&](int s) { return hex(v.u8(kCodeOpMode, s)); }, "\n");

    w.section("# Host Base Mode ");
    w.portLines(k3xxHost);

    // The Pair Connection sections appear only for one-port servers, and both read the same remote
    // address and alive codes, so master and slave copies show the same values.
    if (w.ports == 1) {
        w.section("# Pair Connection (Master) ");
        w.live("D_CONF_NODE_REMOTEIP", "%s\t%s\n\n", "RemoteIP", v.addrText(kCodeRemoteIp));
        w.copyCD("D_CONF_ASYNC_TCPALIVE", "TCPAlive", aliveText, dec(v.u8(kCodeHostAlive)));
        w.section("# Pair Connection (Slave) ");
        w.copyCD("D_CONF_NODE_REMOTEIP", "RemoteIP", "Pair connection (Master) remote ip address",
                 v.addrText(kCodeRemoteIp));
        w.copyCD("D_CONF_ASYNC_TCPALIVE", "TCPAlive", aliveText, dec(v.u8(kCodeHostAlive)));
    }

    w.section("# RAW Connection (TCP Server) ");
    w.portLines(kTcpServerEntries);
    w.copyLine("D_CONF_RAW_ALIVE", aliveText, "RAWTCPAlive",
               [&](int s) { return dec(v.u8(kCodeHostAlive, s)); });

    // No blank line first, because the preceding copyLine already ended with "\n\n".
    w.section("# RAW Connection (TCP Client) ", false);
    w.portLines(k3xxTcpClient);
    w.copyLine("D_CONF_CLI_ALIVE", aliveText, "CLITCPAlive",
               [&](int s) { return dec(v.u8(kCodeHostAlive, s)); });

    w.section("# RAW Connection (UDP Server/Client) ", false);
    w.udpTables();
    w.portLines(kUdpEntries);

    w.heading("# Serial port           #");
    // The model is compared as a number: 0x308 and 0x331 get the interface lines, while 0x301 to
    // 0x304 do not.
    if (w.server.model > 0x304) w.portLines(k3xxInterface);
    w.portLines(k3xxSerial);
    w.accessTableAndEnd();
}

// Writer F, family 303.

constexpr Entry k303Host[] = {
    {"D_CONF_DELI_FLAGS", "DeliCharFlag", {Form::Hex, kCodeDelimiterBits}},
    {"D_CONF_DELI_CHAR1", "Delimiter1", {Form::Hex, kCodeDelimiterChar1}},
    {"D_CONF_DELI_CHAR2", "Delimiter2", {Form::Hex, kCodeDelimiterChar2}},
    {"D_CONF_FORCE_SEND", "ForceTran", {Form::Word, kCodeForceTransmit303}},
    {"D_CONF_TCPCHKTOUT", "TCPAlive", {Form::Byte, kCodeHostAlive}},
};
constexpr Entry k303TcpServer[] = {
    {"D_CONF_TCP_PNO", "TCPport", {Form::Word, kCodeTcpPort303}},
    {"D_CONF_DYNAMIC_DST", "DestIP", {Form::Address, kCodeDestIp303}},
};
constexpr Entry k303Inactivity[] = {
    {"D_CONF_IDLE_TIME", "InactivityT", {Form::Word, kCodeInactivity303}},
};
constexpr Entry k303Connect[] = {
    {"D_CONF_TCP_MODE", "TCPConnect", {Form::Byte, kCodeConnectMode303}},
};
constexpr Entry k303Udp[] = {
    {"D_CONF_UDP_PNO", "UDPport", {Form::Word, kCodeUdpLocalPort}},
};
constexpr Entry k303Serial[] = {
    {"D_CONF_TTY_BAUD", "BaudRate", {Form::Byte, kCodeBaudRate}},
    {"D_CONF_TTY_IOCTL", "IOControl", {Form::Hex, kCodeIoControl}},
    {"D_CONF_TTY_FLOW", "FlowControl", {Form::Hex, kCodeFlowControl}},
    {"D_CONF_PORT_FLAGS", "UARTfifo", {Form::Hex, kCodeUartFifo}},
};

// Per-port writer for family 303, whose TCP Server, TCP Client and UDP sections repeat the Host
// Base Mode delimiter and force-transmit values as copies. In this file the TCP Client section's
// destination, port and inactivity values are copies of the TCP Server ones.
void write303(PortWriter& w) {
    Out& o = w.o;
    const View& v = w.v;
    const char* hb = "Host Based / Driver Mode ";
    const std::string flagsText = std::string(hb) + "Delimiter en/disable";
    const std::string char1Text = std::string(hb) + "Delimiter 1";
    const std::string char2Text = std::string(hb) + "Delimiter 2";
    const std::string forceText = std::string(hb) + "Force transmit";
    const std::string aliveText = std::string(hb) + "TCP alive check time";
    // Each helper returns a per-port value function for one code. The inner lambda keeps v by
    // reference and code by value, so the value is read only when perPort calls it for each port.
    auto hexOf = [&](int code) { return [&v, code](int s) { return hex(v.u8(code, s)); }; };
    auto decOf = [&](int code) { return [&v, code](int s) { return dec(v.u8(code, s)); }; };
    auto wordOf = [&](int code) { return [&v, code](int s) { return dec(v.u16(code, s)); }; };
    // The Host Based entries that the TCP Server, TCP Client and UDP sections repeat as copies.
    auto hostCopies = [&](const char* flagsKey) {
        w.copyLine("D_CONF_DELI_FLAGS", flagsText.c_str(), flagsKey, hexOf(kCodeDelimiterBits));
        w.copyLine("D_CONF_DELI_CHAR1", char1Text.c_str(), "Delimiter1",
                   hexOf(kCodeDelimiterChar1));
        w.copyLine("D_CONF_DELI_CHAR2", char2Text.c_str(), "Delimiter2",
                   hexOf(kCodeDelimiterChar2));
        w.copyLine("D_CONF_FORCE_SEND", forceText.c_str(), "ForceTran",
                   wordOf(kCodeForceTransmit303));
    };

    w.header();
    w.live("D_CONF_NODE_NAME", "%s\t%s\n\n", "ServerName", v.text(kCodeServerName));
    w.live("D_CONF_NODE_IPADDR", "#%s\t%s\n\n", "IPAddress", v.addrText(kCodeIpAddress));
    w.live("D_CONF_ROUTI_NETMASK", "%s\t\t%s\n\n", "Netmask", v.addrText(kCodeNetmask));
    w.live("D_CONF_NODE_GATEWAY", "%s\t\t%s\n\n", "Gateway", v.addrText(kCodeGateway));
    // In this file DHCPflag follows the gateway, whereas the other writers put it right after the
    // server name.
    w.live("D_CONF_NODE_DHCP_EX", "%s\t%s\n\n", "DHCPflag", hex(v.u8(kCodeIpConfig)));
    w.live("D_CONF_PASSWORD", "%s\t%s\n\n", "Password", v.text(kCodePassword));

    w.heading("# OP_mode               #");
    o.block("D_CONF_TTY_VCTYPE");
    w.perPort("", "OPMode", hexOf(kCodeOpMode), "\n");

    w.section("# Host Base Mode ");
    w.portLines(k303Host);

    w.section("# RAW Connection (TCP Server) ");
    w.portLines(k303TcpServer);
    hostCopies("DeliCharFlag");
    w.portLines(k303Inactivity);
    w.copyLine("D_CONF_TCPCHKTOUT", aliveText.c_str(), "TCPAlive", decOf(kCodeHostAlive));

    w.section("# RAW Connection (TCP Client) ", false);
    // The destination addresses are repeated as commented per-port lines, so that only the TCP
    // Server section's DestIP lines stay live.
    o.block("D_CONF_DYNAMIC_DST");
    o.print("# The flag is same to %s\n", "RAW (TCP Server) Destination IP addr");
    w.addressLines("# ", "DestIP", kCodeDestIp303);
    w.copyLine("D_CONF_TCP_PNO", "RAW (TCP Server) TCP port number", "TCPport",
               wordOf(kCodeTcpPort303));
    w.portLines(k303Connect);
    hostCopies("CLIDeliCharFlag");
    w.copyLine("D_CONF_IDLE_TIME", "RAW (TCP Server) Inactivity time", "InactivityT",
               wordOf(kCodeInactivity303));
    w.copyLine("D_CONF_TCPCHKTOUT", aliveText.c_str(), "TCPAlive", decOf(kCodeHostAlive));

    w.section("# RAW Connection (UDP Server/Client) ", false);
    w.udpTables();
    w.portLines(k303Udp);
    hostCopies("UDPDeliCharFlag");

    w.heading("# Serial port           #");
    w.portLines(k303Serial);
    w.accessTableAndEnd();
}

}  // namespace

// Chooses the writer from the layout id; a null file or an unknown layout gives false without
// writing anything. The result is that of Out::finish, so a failure at any point during writing is
// reported here.
bool writeConfiguration(int layoutId, std::FILE* file, const ServerRecord& server) {
    if (file == nullptr) return false;
    switch (layoutId) {
        // The short and long layouts of a family share one writer; the bool selects the long
        // variant.
        case layout::k211Short:
        case layout::k211Long: {
            Writer w(file, layoutId, server);
            write211(w, layoutId == layout::k211Long);
            return w.o.finish();
        }
        case layout::k311Short:
        case layout::k311Long: {
            Writer w(file, layoutId, server);
            write311(w, layoutId == layout::k311Long);
            return w.o.finish();
        }
        case layout::k3xx: {
            PortWriter w(file, layoutId, server);
            write3xx(w);
            return w.o.finish();
        }
        case layout::k303: {
            PortWriter w(file, layoutId, server);
            write303(w);
            return w.o.finish();
        }
        default:
            return false;
    }
}

}  // namespace fileio

// A record without a family, or whose family has no export writer, cannot be exported and gives
// false.
bool exportConfiguration(std::FILE* file, const ServerRecord& server) {
    if (file == nullptr || server.family == nullptr || server.family->exportWriter == nullptr) {
        return false;
    }
    return server.family->exportWriter(file, server);
}

// The configuration is written into the file that FileReplacement opens, and commit runs only
// after the whole file was written without error. If writing fails, error names the path and
// commit is never called.
bool exportConfigurationFile(const std::string& path, const ServerRecord& server,
                             std::string& error) {
    FileReplacement target;
    if (!target.open(path, error)) return false;
    if (!exportConfiguration(target.file(), server)) {
        error = path + ": the configuration could not be written";
        return false;
    }
    // Whether the write counts as done is decided by commit, which reports its own failure through
    // error.
    return target.commit(error);
}

}  // namespace vexor::config
