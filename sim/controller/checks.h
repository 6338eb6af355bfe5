// The two check values a controller puts on its replies: the Ostrel frame checksum and the Modbus
// RTU CRC. Written here on purpose rather than borrowed from the tester, so that the simulator is
// an independent check of the tester's own computation.
#pragma once

#include <cstdint>
#include <span>

namespace ostrelsim {

// One's complement of the byte sum modulo 256 (0xFF for no bytes).
std::uint8_t checksum(std::span<const std::uint8_t> bytes);

// True when the frame's last byte is the checksum of the bytes before it.
bool checksumMatches(std::span<const std::uint8_t> frame);

// CRC-16/MODBUS register (preset 0xFFFF, reflected polynomial 0xA001, no final XOR).
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// True when the frame ends in its CRC, low-order byte first.
bool crcMatches(std::span<const std::uint8_t> frame);

}  // namespace ostrelsim
