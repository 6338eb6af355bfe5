// Cuts a fuzz input into datagrams: each is a two-byte big-endian length and that many bytes, the
// part missing at the end of the input zero-filled, so that a few input bytes can stand for an
// oversized datagram.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexor::fuzzing {

inline constexpr std::size_t kLargestDatagram = 9000;  // well past the receive buffer

inline std::vector<std::vector<std::uint8_t>> splitDatagrams(std::span<const std::uint8_t> in,
                                                             std::size_t most) {
    std::vector<std::vector<std::uint8_t>> out;
    while (in.size() >= 2 && out.size() < most) {
        const std::size_t length = std::min<std::size_t>(in[0] << 8 | in[1], kLargestDatagram);
        in = in.subspan(2);
        const std::size_t present = std::min(length, in.size());
        std::vector<std::uint8_t> datagram(in.begin(), in.begin() + present);
        datagram.resize(length, 0);
        out.push_back(std::move(datagram));
        in = in.subspan(present);
    }
    return out;
}

}  // namespace vexor::fuzzing
