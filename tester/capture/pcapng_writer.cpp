/*
 * Serializes pcapng blocks and exported-PDU payloads into byte vectors. Small appenders write
 * little-endian integers and options padded to four bytes into a body, and block() wraps each body
 * with its type and a total length that appears both before and after it. sectionHeaderBlock,
 * interfaceBlock and enhancedPacketBlock each build a body and pass it to block(). A caller
 * concatenates the results in that order to get a readable file. ExportedPdu collects big-endian
 * tags in bytes_, and its finish() closes the tag list and appends the frame, giving the data an
 * enhanced packet block carries.
 */
#include "tester/capture/pcapng_writer.h"

#include <cstdio>
#include <cstring>

namespace ostrel::capture {
namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kShbUserApplication = 4;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfDescription = 3;
constexpr std::uint16_t kIfTsResolution = 9;
constexpr std::uint16_t kEpbFlags = 2;

void le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    le16(out, static_cast<std::uint16_t>(v));
    le16(out, static_cast<std::uint16_t>(v >> 16));
}
// Aligns relative to the start of the vector being built. Every body begins at block offset 8, so
// alignment within a body is also alignment within the file.
void pad4(std::vector<std::uint8_t>& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}
// The length field records the unpadded size, and pad4 then adds the filler. A 10-byte name is
// written as 2 + 2 + 10 bytes, then padded to 16.
void option(std::vector<std::uint8_t>& out, std::uint16_t code, std::span<const std::uint8_t> v) {
    le16(out, code);
    le16(out, static_cast<std::uint16_t>(v.size()));
    out.insert(out.end(), v.begin(), v.end());
    pad4(out);
}
void option(std::vector<std::uint8_t>& out, std::uint16_t code, std::string_view text) {
    option(out, code, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
void endOfOptions(std::vector<std::uint8_t>& out) {
    le16(out, kOptEnd);
    le16(out, 0);
}

// Type, total length, body, total length again.
std::vector<std::uint8_t> block(std::uint32_t type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    // 12 is the type, the leading length and the trailing length, 4 bytes each; the body's own
    // padding is already counted in body.size().
    const auto total = static_cast<std::uint32_t>(12 + body.size());
    le32(out, type);
    le32(out, total);
    out.insert(out.end(), body.begin(), body.end());
    le32(out, total);
    return out;
}

void be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

std::vector<std::uint8_t> sectionHeaderBlock(std::string_view application) {
    std::vector<std::uint8_t> body;
    le32(body, kByteOrderMagic);
    le16(body, 1);  // version 1.0
    le16(body, 0);
    le32(body, 0xFFFFFFFF);  // section length not given
    le32(body, 0xFFFFFFFF);
    option(body, kShbUserApplication, application);
    endOfOptions(body);
    return block(kSectionHeader, body);
}

std::vector<std::uint8_t> interfaceBlock(std::string_view name, std::string_view description) {
    std::vector<std::uint8_t> body;
    le16(body, kLinkTypeUpperPdu);
    le16(body, 0);
    le32(body, 0);  // no snap length limit
    option(body, kIfName, name);
    option(body, kIfDescription, description);
    const std::uint8_t microseconds = 6;
    option(body, kIfTsResolution, std::span(&microseconds, 1));
    endOfOptions(body);
    return block(kInterfaceDescription, body);
}

std::vector<std::uint8_t> enhancedPacketBlock(std::uint32_t interfaceId,
                                              std::uint64_t microsecondsSinceEpoch,
                                              std::span<const std::uint8_t> data,
                                              Direction direction) {
    std::vector<std::uint8_t> body;
    le32(body, interfaceId);
    // The 64-bit timestamp is split into a high and a low 32-bit word, in that order, each
    // little-endian.
    le32(body, static_cast<std::uint32_t>(microsecondsSinceEpoch >> 32));
    le32(body, static_cast<std::uint32_t>(microsecondsSinceEpoch));
    // The captured and original lengths are equal because nothing is ever cut short.
    le32(body, static_cast<std::uint32_t>(data.size()));
    le32(body, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    // Packet data must end on a 4-byte boundary before the options begin; for example, 3 bytes of
    // data get 1 zero byte.
    pad4(body);
    std::vector<std::uint8_t> flags;
    // The flags option value is a little-endian u32; Direction's value (1 inbound, 2 outbound)
    // lands in bits 0-1.
    le32(flags, static_cast<std::uint32_t>(direction));
    option(body, kEpbFlags, flags);
    endOfOptions(body);
    return block(kEnhancedPacket, body);
}

// Tags are big-endian: a 16-bit number, a 16-bit length, the value padded to four bytes (the
// length counts the padding, as Wireshark's own exporter writes it).
void ExportedPdu::tag(ExportedPduTag tag, std::span<const std::uint8_t> value) {
    // Rounds up to a multiple of four: 7 gives 8, 4 stays 4, 0 stays 0.
    const std::size_t padded = (value.size() + 3) / 4 * 4;
    be16(bytes_, tag);
    be16(bytes_, static_cast<std::uint16_t>(padded));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    // Zero filler after the value. The length written above already includes it, unlike pcapng
    // options.
    bytes_.insert(bytes_.end(), padded - value.size(), 0);
}

ExportedPdu& ExportedPdu::protoName(std::string_view name) {
    // The name is read as a NUL-terminated string: always leave room for one.
    std::vector<std::uint8_t> value(name.begin(), name.end());
    // "ostrel" becomes 7 bytes with its NUL and is stored padded to 8, as "ostrel\0\0".
    value.push_back(0);
    tag(kTagProtoName, value);
    return *this;
}

ExportedPdu& ExportedPdu::u32(ExportedPduTag t, std::uint32_t v) {
    // Most significant byte first, so 6 is stored as 0, 0, 0, 6.
    const std::uint8_t value[] = {static_cast<std::uint8_t>(v >> 24),
                                  static_cast<std::uint8_t>(v >> 16),
                                  static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    tag(t, value);
    return *this;
}

ExportedPdu& ExportedPdu::ipv4(ExportedPduTag t, std::uint32_t networkOrder) {
    std::uint8_t value[4];
    // Copies the bytes as they sit in memory, so a value already in network order goes out
    // unchanged on any host.
    std::memcpy(value, &networkOrder, 4);
    tag(t, value);
    return *this;
}

std::vector<std::uint8_t> ExportedPdu::finish(std::span<const std::uint8_t> frame) && {
    // An end tag with zero length. The frame follows unpadded and runs to the end of the packet
    // data.
    be16(bytes_, kTagEnd);
    be16(bytes_, 0);
    bytes_.insert(bytes_.end(), frame.begin(), frame.end());
    // The && qualifier means finish() runs only on a temporary or a std::move'd builder, whose
    // bytes are moved out.
    return std::move(bytes_);
}

}  // namespace ostrel::capture
