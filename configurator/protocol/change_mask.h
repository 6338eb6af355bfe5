// The change mask: the groups of settings that an edit, an import or a merge carries, one bit a
// group. Shared by the configuration layer (which sets the bits an imported file holds), the
// console operations (which merge the selected groups) and the front ends (which name them).
// Pure data; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "configurator/protocol/setting_codes.h"

namespace vexor {

inline constexpr std::uint32_t kGroupName = 0x0001;
inline constexpr std::uint32_t kGroupIp = 0x0002;
inline constexpr std::uint32_t kGroupNetmask = 0x0004;
inline constexpr std::uint32_t kGroupGateway = 0x0008;
inline constexpr std::uint32_t kGroupIpConfig = 0x0010;
inline constexpr std::uint32_t kGroupOpMode = 0x0020;  // every port's mode and its details
inline constexpr std::uint32_t kGroupSerial = 0x0040;  // every port's serial line
inline constexpr std::uint32_t kGroupAccess = 0x0080;
inline constexpr std::uint32_t kGroupPassword = 0x0100;
inline constexpr std::uint32_t kGroupSnmpLocation = 0x1000;
inline constexpr std::uint32_t kGroupSnmpCommunity = 0x2000;
inline constexpr std::uint32_t kGroupSnmpTrapAddress = 0x4000;
inline constexpr std::uint32_t kGroupSnmpContact = 0x8000;

struct ChangeGroup {
    std::uint32_t bit;
    const char* name;            // as the front ends show it
    bool perPort;                // carried for every port, with the port selector
    std::span<const int> codes;  // in the order they are carried
};

namespace detail {
inline constexpr int kGroupCodesName[] = {kCodeServerName};
inline constexpr int kGroupCodesIp[] = {kCodeIpAddress};
inline constexpr int kGroupCodesNetmask[] = {kCodeNetmask};
inline constexpr int kGroupCodesGateway[] = {kCodeGateway};
inline constexpr int kGroupCodesIpConfig[] = {kCodeIpConfig};
inline constexpr int kGroupCodesSnmpTrapAddress[] = {kCodeSnmpTrapAddress};
inline constexpr int kGroupCodesSnmpCommunity[] = {kCodeSnmpCommunity};
inline constexpr int kGroupCodesSnmpContact[] = {kCodeSnmpContact};
inline constexpr int kGroupCodesSnmpLocation[] = {kCodeSnmpLocation};
// The mode, the Host Based details, then every mode's settings from Pair Connection (Master) to
// Ethernet Modem, which stand in one run of codes.
inline constexpr auto kGroupCodesOpMode = [] {
    constexpr int kLead[] = {kCodeOpMode,         kCodeHostDelimiter1,   kCodeHostDelimiter1On,
                             kCodeHostDelimiter2, kCodeHostDelimiter2On, kCodeHostForceTransmit,
                             kCodeHostAlive3};
    constexpr int kRun = kCodeModemAlive - kCodePairMasterRemoteIp + 1;
    std::array<int, std::size(kLead) + kRun> codes{};
    for (std::size_t i = 0; i < std::size(kLead); ++i) codes[i] = kLead[i];
    for (int i = 0; i < kRun; ++i)
        codes[std::size(kLead) + static_cast<std::size_t>(i)] = kCodePairMasterRemoteIp + i;
    return codes;
}();
inline constexpr int kGroupCodesSerial[] = {kCodeBaudRate, kCodeIoControl, kCodeParity,
                                            kCodeDataBits, kCodeStopBits,  kCodeFlowControl,
                                            kCodeUartFifo, kCodeInterface};
inline constexpr int kGroupCodesAccess[] = {kCodeAccessTable};
inline constexpr int kGroupCodesPassword[] = {kCodePassword};
}  // namespace detail

// Every group, in the order a merge carries them.
inline constexpr ChangeGroup kChangeGroups[] = {
    {kGroupName, "Server Name", false, detail::kGroupCodesName},
    {kGroupIp, "IP Address", false, detail::kGroupCodesIp},
    {kGroupNetmask, "Netmask", false, detail::kGroupCodesNetmask},
    {kGroupGateway, "Gateway", false, detail::kGroupCodesGateway},
    {kGroupIpConfig, "IP Configuration", false, detail::kGroupCodesIpConfig},
    {kGroupSnmpTrapAddress, "SNMP Trap Address", false, detail::kGroupCodesSnmpTrapAddress},
    {kGroupSnmpCommunity, "SNMP Community", false, detail::kGroupCodesSnmpCommunity},
    {kGroupSnmpContact, "SNMP Contact", false, detail::kGroupCodesSnmpContact},
    {kGroupSnmpLocation, "SNMP Location", false, detail::kGroupCodesSnmpLocation},
    {kGroupOpMode, "OP_Mode", true, detail::kGroupCodesOpMode},
    {kGroupSerial, "Serial Settings", true, detail::kGroupCodesSerial},
    {kGroupAccess, "Access Control", false, detail::kGroupCodesAccess},
    {kGroupPassword, "Password", false, detail::kGroupCodesPassword},
};

}  // namespace vexor
