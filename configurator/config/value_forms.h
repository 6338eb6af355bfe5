// The value form of every setting code as get and set carry it: its scope and the width of one
// element. Pure data; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "configurator/protocol/setting_codes.h"

namespace vexor::config {

// Besides marking codes that are not settings, None is what codeForm gives for any code outside
// the setting range.
enum class CodeScope : std::uint8_t {
    None,    // no setting
    Server,  // one value
    Port,    // one element per port slot in the layouts that keep several slots
    Table,   // one value, the port selector names the slot
};

struct CodeForm {
    CodeScope scope;
    std::uint8_t width;  // bytes of one element; 0 for texts and the access-table block
};

namespace detail {
inline constexpr CodeForm kNone{CodeScope::None, 0};
inline constexpr CodeForm kServerByte{CodeScope::Server, 1};
inline constexpr CodeForm kServerWord{CodeScope::Server, 2};
inline constexpr CodeForm kServerAddress{CodeScope::Server, 4};
// Texts and the access-table block use width 0, so their length does not follow from the form.
inline constexpr CodeForm kServerBlock{CodeScope::Server, 0};
inline constexpr CodeForm kPortByte{CodeScope::Port, 1};
inline constexpr CodeForm kPortWord{CodeScope::Port, 2};  // words and delimiter words
inline constexpr CodeForm kPortAddress{CodeScope::Port, 4};
inline constexpr CodeForm kTableWord{CodeScope::Table, 2};
inline constexpr CodeForm kTableAddress{CodeScope::Table, 4};

// Every entry starts as kNone, so any code not listed below reads as no setting. A code listed
// twice takes the form of the later assignment.
constexpr std::array<CodeForm, kLastSettingCode + 1> buildForms() {
    // Sized so that a code indexes the table directly. Entries below kFirstSettingCode stay kNone.
    std::array<CodeForm, kLastSettingCode + 1> f{};
    for (auto& x : f) x = kNone;
    // kForms is built at compile time, so a listed code past kLastSettingCode stops the build
    // instead of writing out of bounds.
    for (int c : {kCodeOpMode,         kCodeBaudRate,          kCodeParity,
                  kCodeDataBits,       kCodeStopBits,          kCodeFlowControl,
                  kCodeUartFifo,       kCodePairMasterAlive,   kCodePairSlaveAlive,
                  kCodeServerAlive,    kCodeClientConnectMode, kCodeClientAlive,
                  kCodeHostAlive,      kCodeInterface,         kCodeIoControl,
                  kCodeDelimiterBits,  kCodeDelimiterChar1,    kCodeDelimiterChar2,
                  kCodeConnectMode303, kCodeInterfaceA,        kCodeInterfaceB})
        f[c] = kPortByte;
    for (int c : {kCodeServerTcpPort,       kCodeServerDelimiter1, kCodeServerDelimiter2,
                  kCodeServerForceTransmit, kCodeServerInactivity, kCodeClientTcpPort,
                  kCodeClientDelimiter1,    kCodeClientDelimiter2, kCodeClientForceTransmit,
                  kCodeClientInactivity,    kCodeUdpLocalPort,     kCodeUdpDelimiter1,
                  kCodeUdpDelimiter2,       kCodeUdpForceTransmit, kCodeTcpPort303,
                  kCodeForceTransmit303,    kCodeInactivity303,    kCodeHostDelimiter1,
                  kCodeHostDelimiter2,      kCodeHostForceTransmit})
        f[c] = kPortWord;
    for (int c : {kCodeServerDestIp, kCodeClientDestIp, kCodeDestIp303}) f[c] = kPortAddress;
    for (int c :
         {kCodeIpConfig, kCodeServerDelimiter1On, kCodeServerDelimiter2On, kCodeClientDelimiter1On,
          kCodeClientDelimiter2On, kCodeUdpDelimiter1On, kCodeUdpDelimiter2On, kCodeModemAlive,
          kCodeHostAlive2, kCodeHostDelimiter1On, kCodeHostDelimiter2On, kCodeHostAlive3})
        f[c] = kServerByte;
    f[kCodeModemTcpPort] = kServerWord;
    for (int c : {kCodeIpAddress, kCodeNetmask, kCodeGateway, kCodePairMasterRemoteIp,
                  kCodePairSlaveRemoteIp, kCodeModemDestIp, kCodeRemoteIp, kCodeSnmpTrapAddress})
        f[c] = kServerAddress;
    for (int c : {kCodeAccessTable, kCodeServerName, kCodePassword, kCodeSnmpLocation,
                  kCodeSnmpCommunity, kCodeSnmpContact})
        f[c] = kServerBlock;
    // Rows 1 to 4 of the UDP destination and source tables. The begin and end codes of each row
    // are 4-byte addresses and the destination port code is a 2-byte word, all in Table scope,
    // where the port selector names the slot.
    for (int n = 1; n <= 4; ++n) {
        f[udpDestBeginCode(n)] = kTableAddress;
        f[udpDestEndCode(n)] = kTableAddress;
        f[udpDestPortCode(n)] = kTableWord;
        f[udpSourceBeginCode(n)] = kTableAddress;
        f[udpSourceEndCode(n)] = kTableAddress;
    }
    return f;
}
// Built once during compilation; inline constexpr gives every translation unit the same table.
inline constexpr std::array<CodeForm, kLastSettingCode + 1> kForms = buildForms();
}  // namespace detail

// The range check guards the array index. A negative code, one below kFirstSettingCode or one
// above kLastSettingCode gives kNone, the same form as an unlisted code.
constexpr CodeForm codeForm(int code) {
    return code >= kFirstSettingCode && code <= kLastSettingCode
               ? detail::kForms[static_cast<std::size_t>(code)]
               : detail::kNone;
}

}  // namespace vexor::config
