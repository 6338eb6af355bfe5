// Byte-order readers and writers for the configurator's wire formats and records, which mix orders
// (datagram length big-endian; model, serial and firmware in replies little-endian; addresses in
// network order). Readers never read outside the buffer: missing bytes read as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vexor {

inline std::uint8_t byteAt(std::span<const std::uint8_t> b, std::size_t i) { return i < b.size() ? b[i] : 0; }
inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>(byteAt(b, i) | byteAt(b, i + 1) << 8);
}
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t i) {
    return le16(b, i) | std::uint32_t{le16(b, i + 2)} << 16;
}
inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>(byteAt(b, i) << 8 | byteAt(b, i + 1));
}
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t i) {
    return std::uint32_t{be16(b, i)} << 16 | be16(b, i + 2);
}
// Writers into a buffer; bytes past its end are dropped.
inline void putByte(std::span<std::uint8_t> b, std::size_t i, std::uint8_t v) {
    if (i < b.size()) b[i] = v;
}
inline void putLe16(std::span<std::uint8_t> b, std::size_t i, std::uint16_t v) {
    putByte(b, i, static_cast<std::uint8_t>(v));
    putByte(b, i + 1, static_cast<std::uint8_t>(v >> 8));
}
inline void putLe32(std::span<std::uint8_t> b, std::size_t i, std::uint32_t v) {
    putLe16(b, i, static_cast<std::uint16_t>(v));
    putLe16(b, i + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void putBe16(std::span<std::uint8_t> b, std::size_t i, std::uint16_t v) {
    putByte(b, i, static_cast<std::uint8_t>(v >> 8));
    putByte(b, i + 1, static_cast<std::uint8_t>(v));
}
inline void putBe32(std::span<std::uint8_t> b, std::size_t i, std::uint32_t v) {
    putBe16(b, i, static_cast<std::uint16_t>(v >> 16));
    putBe16(b, i + 2, static_cast<std::uint16_t>(v));
}

}  // namespace vexor
