// Big- and little-endian readers and writers for the tester's frames. Readers never read outside
// the buffer: a byte past the end reads as 0, as the decoders require.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel {

inline std::uint8_t byteAt(std::span<const std::uint8_t> b, std::size_t i) { return i < b.size() ? b[i] : 0; }
inline std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>(byteAt(b, i) << 8 | byteAt(b, i + 1));
}
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t i) {
    return std::uint32_t{be16(b, i)} << 16 | be16(b, i + 2);
}
inline void putBe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    putBe16(out, static_cast<std::uint16_t>(v >> 16));
    putBe16(out, static_cast<std::uint16_t>(v));
}

}  // namespace ostrel
