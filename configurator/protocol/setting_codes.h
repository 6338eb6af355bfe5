// Setting codes: the numbers by which get and set reach the settings of a device configuration
// record, and the values that some of them take. The one place these numbers stand: the console
// merge, the record layouts, the configuration files and the front ends all use the names. Pure
// constants; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexor {

enum SettingCode : int {
    kCodeOpMode = 1,
    kCodeBaudRate = 2,
    kCodeParity = 3,
    kCodeDataBits = 4,
    kCodeStopBits = 5,
    kCodeFlowControl = 6,
    kCodeUartFifo = 7,
    kCodeAccessTable = 8,
    kCodeServerName = 9,
    kCodeIpConfig = 10,
    kCodeIpAddress = 11,
    kCodeNetmask = 12,
    kCodeGateway = 13,
    kCodePassword = 14,
    kCodePairMasterRemoteIp = 15,
    kCodePairMasterAlive = 16,
    kCodePairSlaveRemoteIp = 17,
    kCodePairSlaveAlive = 18,
    kCodeServerTcpPort = 19,
    kCodeServerDestIp = 20,
    kCodeServerDelimiter1 = 21,
    kCodeServerDelimiter1On = 22,
    kCodeServerDelimiter2 = 23,
    kCodeServerDelimiter2On = 24,
    kCodeServerForceTransmit = 25,
    kCodeServerInactivity = 26,
    kCodeServerAlive = 27,
    kCodeClientDestIp = 28,
    kCodeClientTcpPort = 29,
    kCodeClientConnectMode = 30,
    kCodeClientDelimiter1 = 31,
    kCodeClientDelimiter1On = 32,
    kCodeClientDelimiter2 = 33,
    kCodeClientDelimiter2On = 34,
    kCodeClientForceTransmit = 35,
    kCodeClientInactivity = 36,
    kCodeClientAlive = 37,
    kCodeUdpDestBegin1 = 38,    // entry n: begin 35 + 3n, end 36 + 3n, port 37 + 3n
    kCodeUdpSourceBegin1 = 50,  // entry n: begin 48 + 2n, end 49 + 2n
    kCodeUdpLocalPort = 58,
    kCodeUdpDelimiter1 = 59,
    kCodeUdpDelimiter1On = 60,
    kCodeUdpDelimiter2 = 61,
    kCodeUdpDelimiter2On = 62,
    kCodeUdpForceTransmit = 63,
    kCodeModemTcpPort = 64,
    kCodeModemDestIp = 65,
    kCodeModemAlive = 66,
    kCodeHostAlive2 = 67,
    kCodeHostAlive = 68,
    kCodeRemoteIp = 69,
    kCodeInterface = 70,
    kCodeIoControl = 72,
    kCodeTcpPort303 = 73,
    kCodeDestIp303 = 74,
    kCodeDelimiterBits = 75,
    kCodeDelimiterChar1 = 76,
    kCodeDelimiterChar2 = 77,
    kCodeForceTransmit303 = 78,
    kCodeInactivity303 = 79,
    kCodeConnectMode303 = 80,
    kCodeSnmpLocation = 81,
    kCodeSnmpCommunity = 82,
    kCodeSnmpTrapAddress = 83,
    kCodeSnmpContact = 84,
    kCodeHostDelimiter1 = 85,
    kCodeHostDelimiter2 = 86,
    kCodeHostForceTransmit = 87,
    kCodeHostDelimiter1On = 88,
    kCodeHostDelimiter2On = 89,
    kCodeHostAlive3 = 90,
    kCodeInterfaceA = 91,
    kCodeInterfaceB = 92,
};

inline constexpr int kFirstSettingCode = 1;
inline constexpr int kLastSettingCode = 92;

constexpr int udpDestBeginCode(int entry) {
    return 35 + 3 * entry;
}  // entry 1 to 4
constexpr int udpDestEndCode(int entry) {
    return 36 + 3 * entry;
}
constexpr int udpDestPortCode(int entry) {
    return 37 + 3 * entry;
}
constexpr int udpSourceBeginCode(int entry) {
    return 48 + 2 * entry;
}
constexpr int udpSourceEndCode(int entry) {
    return 49 + 2 * entry;
}

// Operating modes as get and set carry them in every family (code 1).
inline constexpr std::uint8_t kModePairMaster = 0x01;
inline constexpr std::uint8_t kModeHostBased = 0x02;
inline constexpr std::uint8_t kModePairSlave = 0x08;
inline constexpr std::uint8_t kModeTcpServer = 0x0A;
inline constexpr std::uint8_t kModeEthernetModem = 0x0C;
inline constexpr std::uint8_t kModeTcpClient = 0x0D;
inline constexpr std::uint8_t kModeUdp = 0x0E;

// Interface values of code 70.
inline constexpr std::uint8_t kInterfaceRs232 = 1;
inline constexpr std::uint8_t kInterfaceRs422 = 2;
inline constexpr std::uint8_t kInterfaceRs485Addc = 3;
inline constexpr std::uint8_t kInterfaceRs485Rts = 4;
inline constexpr std::uint8_t kInterfaceRs485Addc4Wire = 5;
inline constexpr std::uint8_t kInterfaceRs485Rts4Wire = 6;

// A delimiter word: the character in the low byte, high byte 0 when enabled.
constexpr std::uint16_t delimiterWord(std::uint8_t character, bool enabled) {
    return static_cast<std::uint16_t>(enabled ? character : 0xFF00 | character);
}
inline constexpr std::uint16_t kDelimiterOff = 0xFFFF;

// The access-table value of code 8: a header of three 16-bit numbers (64, 0, 64), then 64
// entries of address, netmask (network order) and 16-bit port flags (little-endian).
inline constexpr std::size_t kAccessHeaderSize = 6;
inline constexpr std::size_t kAccessEntries = 64;
inline constexpr std::size_t kAccessEntrySize = 10;

}  // namespace vexor
