/*
 * Builds a factory-style configuration record for a model. It finds the family routines for the
 * model and firmware, allocates a zero-filled record of the family's size, and writes each setting
 * through family->set. Three helpers shape the input that set receives: numbers as 4 little-endian
 * bytes, addresses as 4 big-endian bytes, and texts as their bytes plus the terminating NUL. The
 * global settings come first, then the per-port settings for every port slot of the family.
 */
#include "configurator/config/default_record.h"

#include <array>
#include <cstring>

#include "configurator/config/families.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/protocol/byte_order.h"

namespace vexor::config {

std::vector<std::uint8_t> makeDefaultRecord(std::uint16_t model, std::uint32_t firmware,
                                            const DefaultRecordOptions& options) {
    const FamilyRoutines* family = findFamily(model, firmware);
    if (family == nullptr) return {};
    std::vector<std::uint8_t> record(family->size(), 0);

    auto setNumber = [&](int code, int port, std::uint32_t v) {
        std::array<std::uint8_t, 4> in{};
        putLe32(in, 0, v);
        family->set(record, code, port, in);
    };
    auto setAddress = [&](int code, int port, std::uint32_t a) {
        std::array<std::uint8_t, 4> in{};
        putBe32(in, 0, a);
        family->set(record, code, port, in);
    };
    auto setText = [&](int code, const char* text) {
        // A null text is written as an empty string, which is one NUL byte long.
        const char* t = text != nullptr ? text : "";
        family->set(record, code, 0,
                    std::span(reinterpret_cast<const std::uint8_t*>(t), std::strlen(t) + 1));
    };

    setText(kCodeServerName, options.name);
    setText(kCodePassword, options.password);
    setAddress(kCodeIpAddress, 0, options.address);
    setAddress(kCodeNetmask, 0, options.netmask);
    setAddress(kCodeGateway, 0, options.gateway);
    setNumber(kCodeIpConfig, 0, options.ipConfig);
    setAddress(kCodePairMasterRemoteIp, 0, kNoAddress);
    setAddress(kCodeRemoteIp, 0, kNoAddress);
    setAddress(kCodeModemDestIp, 0, kNoAddress);
    setNumber(kCodeModemTcpPort, 0, options.firstTcpPort);
    setText(kCodeSnmpLocation, "");
    setText(kCodeSnmpCommunity, "public");
    setAddress(kCodeSnmpTrapAddress, 0, kNoAddress);
    setText(kCodeSnmpContact, "");

    // Only offsets 0 and 4 are set, both to kAccessEntries. The entries stay zero, so their port
    // flags are 0 and AccessList::load keeps none of them.
    std::array<std::uint8_t, kAccessTableSize> access{};
    putLe16(access, 0, kAccessEntries);
    putLe16(access, 4, kAccessEntries);
    family->set(record, kCodeAccessTable, 0, access);

    for (int p = 0; p < portSlots(family); ++p) {
        setNumber(kCodeOpMode, p, kModeTcpServer);
        setNumber(kCodeBaudRate, p, 9);  // 9600
        setNumber(kCodeDataBits, p, 3);  // 8 bits
        setNumber(kCodeStopBits, p, 0);
        setNumber(kCodeParity, p, 0);
        setNumber(kCodeFlowControl, p, 0);
        setNumber(kCodeUartFifo, p, 1);
        setNumber(kCodeInterface, p, kInterfaceRs422);  // only family 3xx keeps it
        // Each slot listens on its own port: with the default 4001, slot 0 gets 4001 and slot 3
        // gets 4004. The client and UDP local ports are numbered the same way.
        setNumber(kCodeServerTcpPort, p, options.firstTcpPort + p);
        setAddress(kCodeServerDestIp, p, kNoAddress);
        setAddress(kCodeClientDestIp, p, kNoAddress);
        setNumber(kCodeClientTcpPort, p, options.firstTcpPort + p);
        setNumber(kCodeClientConnectMode, p, 0);
        setNumber(kCodeHostAlive, p, 7);
        for (int code : {kCodeServerDelimiter1, kCodeServerDelimiter2, kCodeClientDelimiter1,
                         kCodeClientDelimiter2, kCodeUdpDelimiter1, kCodeUdpDelimiter2,
                         kCodeHostDelimiter1, kCodeHostDelimiter2}) {
            setNumber(code, p, kDelimiterOff);
        }
        for (int code : {kCodeServerForceTransmit, kCodeClientForceTransmit, kCodeUdpForceTransmit,
                         kCodeHostForceTransmit, kCodeServerInactivity, kCodeClientInactivity}) {
            setNumber(code, p, 0);
        }
        setNumber(kCodeUdpLocalPort, p, options.firstTcpPort + p);
        // Each port has four UDP destination ranges and four source ranges, numbered 1 to 4. All
        // of them are left unset, with destination port 0.
        for (int n = 1; n <= 4; ++n) {
            setAddress(udpDestBeginCode(n), p, kNoAddress);
            setAddress(udpDestEndCode(n), p, kNoAddress);
            setNumber(udpDestPortCode(n), p, 0);
            setAddress(udpSourceBeginCode(n), p, kNoAddress);
            setAddress(udpSourceEndCode(n), p, kNoAddress);
        }
    }
    return record;
}

}  // namespace vexor::config
