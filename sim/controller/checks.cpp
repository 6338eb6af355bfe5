/*
 * Computes the Ostrel frame checksum and the Modbus RTU CRC, and checks received frames against
 * them; each match function splits off or includes the trailing check bytes itself.
 */
#include "sim/controller/checks.h"

namespace ostrelsim {

std::uint8_t checksum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return static_cast<std::uint8_t>(~sum);
}

bool checksumMatches(std::span<const std::uint8_t> frame) {
    if (frame.empty()) return false;
    return checksum(frame.first(frame.size() - 1)) == frame.back();
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

bool crcMatches(std::span<const std::uint8_t> frame) {
    // Running the CRC over the data followed by its own CRC, low byte first, leaves a zero
    // register, so the whole frame is checked at once.
    return frame.size() >= 3 && crc16(frame) == 0;
}

}  // namespace ostrelsim
