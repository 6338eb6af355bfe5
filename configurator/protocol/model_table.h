// The model table: per model code and firmware range the port count, label and capability masks
// (their bits named here; the settings sheet model labels them); firmware version texts.
// Pure data and lookups; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "configurator/protocol/server_record.h"

namespace vexor {

// Interface mask bits.
inline constexpr std::uint32_t kInterfaceBitRs232 = 0x010;
inline constexpr std::uint32_t kInterfaceBitRs422 = 0x020;
inline constexpr std::uint32_t kInterfaceBitRs485Addc = 0x040;
inline constexpr std::uint32_t kInterfaceBitRs485Rts = 0x080;
inline constexpr std::uint32_t kInterfaceBitRs485Addc2Wire = 0x100;
inline constexpr std::uint32_t kInterfaceBitRs485Rts2Wire = 0x200;
inline constexpr std::uint32_t kInterfaceBitRs485Addc4Wire = 0x400;
inline constexpr std::uint32_t kInterfaceBitRs485Rts4Wire = 0x800;

// Operating-mode mask bits.
inline constexpr std::uint32_t kModeBitHostBased = 0x01;
inline constexpr std::uint32_t kModeBitTcpClient = 0x02;
inline constexpr std::uint32_t kModeBitTcpServer = 0x04;
inline constexpr std::uint32_t kModeBitUdp = 0x08;
inline constexpr std::uint32_t kModeBitPairMaster = 0x10;
inline constexpr std::uint32_t kModeBitPairSlave = 0x20;
inline constexpr std::uint32_t kModeBitEthernetModem = 0x40;

// Feature mask bits that the settings pages test.
inline constexpr std::uint32_t kFeatureIpConfigEditable = 0x001;  // the IP configuration drop-down
inline constexpr std::uint32_t kFeatureIpConfig = 0x040;  // static/DHCP/BootP, else DHCP on/off
inline constexpr std::uint32_t kFeatureHostMode = 0x080;  // Host Based details at all
inline constexpr std::uint32_t kFeatureHostDelimiters = 0x100;  // its delimiters, force transmit

// Searched in this order.
std::span<const ModelEntry> modelTable();

const ModelEntry* findModel(std::uint16_t model);  // first row with the code; nullptr if none
const ModelEntry* findModel(std::uint16_t model, std::uint32_t firmware);  // and firmware range

// The label of the first row with the code; "Vexor Server" for a code the table lacks.
const char* modelLabel(std::uint16_t model);
// The feature mask of the row matching the record's model and firmware has the bit.
bool hasFeature(const ServerRecord& record, std::uint32_t featureBit);
// "2.3", "1.24", "2.3.10": three parts when the third byte is neither 0 nor 0x30.
std::string versionText(std::uint32_t firmware);

}  // namespace vexor
