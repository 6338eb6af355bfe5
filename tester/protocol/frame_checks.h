// The two check values an exchanged frame carries: the Ostrel frame checksum (one byte, the one's
// complement of the byte sum) and the Modbus RTU frame CRC (CRC-16/MODBUS, low byte first).
#pragma once

#include <cstdint>
#include <span>

namespace ostrel {

// One's complement of the byte sum modulo 256; 0xFF for no bytes.
std::uint8_t checksum(std::span<const std::uint8_t> bytes);

// True when the last byte is the checksum of the bytes before it. False for an empty frame.
bool checksumMatches(std::span<const std::uint8_t> frame);

// CRC-16/MODBUS register over the bytes (0xFFFF for no bytes).
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// True when the CRC over the whole frame, its two trailing CRC bytes included, is 0.
bool crcMatches(std::span<const std::uint8_t> frame);

}  // namespace ostrel
