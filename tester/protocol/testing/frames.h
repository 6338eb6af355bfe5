// Frames for tests, written the way the tables of cases read: hex text in and out, and the two
// check values appended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "tester/protocol/frame_checks.h"

namespace ostrel::testing {

// "01 10 EE" -> {0x01, 0x10, 0xEE}.
inline std::vector<std::uint8_t> hex(const char* text) {
    std::vector<std::uint8_t> bytes;
    unsigned value = 0;
    int consumed = 0;
    while (std::sscanf(text, " %2x%n", &value, &consumed) == 1) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        text += consumed;
    }
    return bytes;
}

// {0x01, 0x10, 0xEE} -> "01 10 EE".
inline std::string hexText(std::span<const std::uint8_t> bytes) {
    std::string text;
    char digits[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", b);
        text += digits;
    }
    return text;
}

inline std::vector<std::uint8_t> withChecksum(std::vector<std::uint8_t> frame) {
    frame.push_back(checksum(frame));
    return frame;
}

inline std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> frame) {
    const std::uint16_t crc = crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

}  // namespace ostrel::testing
