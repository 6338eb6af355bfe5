// pcapng blocks for captures that Wireshark opens: a section header, one interface description per
// link, and one enhanced packet block per frame, all little-endian with microsecond timestamps.
//
// Packets use the exported-PDU link type (LINKTYPE_WIRESHARK_UPPER_PDU): each starts with tags
// that name the dissector to run ("ostrel", "mbtcp", "mbrtu"), then the frame's own bytes.
//
// Error model: building blocks never fails.
// Thread rules: none (pure functions).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::capture {

inline constexpr std::uint16_t kLinkTypeUpperPdu = 252;

// Exported-PDU tag numbers as Wireshark reads them.
enum ExportedPduTag : std::uint16_t {
    kTagEnd = 0,
    kTagProtoName = 12,
    kTagIpv4Source = 20,
    kTagIpv4Destination = 21,
    kTagPortType = 24,
    kTagSourcePort = 25,
    kTagDestinationPort = 26,
    kTagTableValue = 32,  // "value to use when calling dissector table": our software type
    kTagP2pDirection = 35,
};
inline constexpr std::uint32_t kPortTypeTcp = 2;

enum class Direction : std::uint8_t { Inbound = 1, Outbound = 2 };  // the EPB flags' bits 0-1

std::vector<std::uint8_t> sectionHeaderBlock(std::string_view application);
// linktype kLinkTypeUpperPdu, no snap length limit, if_tsresol 6 (microseconds).
std::vector<std::uint8_t> interfaceBlock(std::string_view name, std::string_view description);
std::vector<std::uint8_t> enhancedPacketBlock(std::uint32_t interfaceId,
                                              std::uint64_t microsecondsSinceEpoch,
                                              std::span<const std::uint8_t> data,
                                              Direction direction);

// Builds the tag list of one exported PDU; finish() appends the end tag and the frame.
class ExportedPdu {
public:
    ExportedPdu& protoName(std::string_view name);
    ExportedPdu& u32(ExportedPduTag tag, std::uint32_t value);
    // Four octets in network order, as an address is held (a.b.c.d gives a, b, c, d).
    ExportedPdu& ipv4(ExportedPduTag tag, std::uint32_t networkOrder);
    std::vector<std::uint8_t> finish(std::span<const std::uint8_t> frame) &&;

private:
    void tag(ExportedPduTag tag, std::span<const std::uint8_t> value);
    std::vector<std::uint8_t> bytes_;
};

}  // namespace ostrel::capture
