// Byte-order helpers for the simulator's wire formats and records. The datagram length and the
// console read length are big-endian; model, serial, firmware and the write and download lengths
// little-endian; addresses travel in network order. Readers never read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexorsim {

using Bytes = std::vector<std::uint8_t>;

inline std::uint8_t byteAt(std::span<const std::uint8_t> b, std::size_t i) {
    return i < b.size() ? b[i] : 0;
}
inline std::uint16_t readLe16(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>(byteAt(b, i) | byteAt(b, i + 1) << 8);
}
inline std::uint32_t readLe32(std::span<const std::uint8_t> b, std::size_t i) {
    return readLe16(b, i) | std::uint32_t{readLe16(b, i + 2)} << 16;
}
inline std::uint16_t readBe16(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>(byteAt(b, i) << 8 | byteAt(b, i + 1));
}
inline void writeLe16(std::span<std::uint8_t> b, std::size_t i, std::uint16_t v) {
    if (i + 2 > b.size()) return;
    b[i] = static_cast<std::uint8_t>(v);
    b[i + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void writeLe32(std::span<std::uint8_t> b, std::size_t i, std::uint32_t v) {
    writeLe16(b, i, static_cast<std::uint16_t>(v));
    writeLe16(b, i + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void writeBe16(std::span<std::uint8_t> b, std::size_t i, std::uint16_t v) {
    if (i + 2 > b.size()) return;
    b[i] = static_cast<std::uint8_t>(v >> 8);
    b[i + 1] = static_cast<std::uint8_t>(v);
}

// An IPv4 address as four bytes, first octet first (the order of the wire and of the records).
struct Ipv4 {
    std::uint8_t octet[4] = {0, 0, 0, 0};

    static Ipv4 fromHostOrder(std::uint32_t v) {
        return Ipv4{{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}};
    }
    std::uint32_t hostOrder() const {
        return std::uint32_t{octet[0]} << 24 | std::uint32_t{octet[1]} << 16 |
               std::uint32_t{octet[2]} << 8 | octet[3];
    }
    bool operator==(const Ipv4&) const = default;
};

}  // namespace vexorsim
