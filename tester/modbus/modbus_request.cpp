/*
 * Builds Modbus request frames from two text entries. build writes, for TCP, a transaction
 * identifier, a zero protocol identifier and a zero length placeholder, then the unit byte, the
 * function code and that function's fields. It finishes by either patching the length in or
 * appending the CRC. parseRegisterValues turns the Values text of function 0x10 into 16-bit
 * numbers after cutting it with prefixOfUnits. buildSendRequest chooses this builder or the Ostrel
 * encoder by software type.
 */
#include "tester/modbus/modbus_request.h"

#include <algorithm>

#include "tester/protocol/bytes.h"
#include "tester/protocol/frame_checks.h"
#include "tester/protocol/request_encoder.h"
#include "tester/protocol/transaction.h"

namespace ostrel {
namespace {

constexpr int kReadDiscreteInputs = 0x02;
constexpr int kReadHoldingRegisters = 0x03;
constexpr int kReadInputRegisters = 0x04;
constexpr int kWriteSingleRegister = 0x06;
constexpr int kWriteMultipleRegisters = 0x10;

constexpr std::size_t kMbapLengthOffset = 4;
constexpr std::size_t kMbapLengthCovers = 6;  // the bytes before the unit identifier
constexpr std::size_t kValuesTextLimit = 255;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Counts UTF-16 units of UTF-8 text, to cut it where the window's 255-character read would.
std::size_t prefixOfUnits(std::string_view text, std::size_t units) {
    std::size_t i = 0, n = 0;
    while (i < text.size() && n < units) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length; a stray continuation byte counts as one byte and
        // one unit. Four-byte sequences count as two UTF-16 units. Example: with 254 ASCII
        // characters followed by a four-byte character, the cut falls before that character.
        const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        const std::size_t width = len == 4 ? 2 : 1;
        if (n + width > units) break;
        n += width;
        i += len;
    }
    // A sequence cut short at the end of the text can push i past size, and min keeps the result
    // inside the text.
    return std::min(i, text.size());
}

}  // namespace

std::vector<std::uint16_t> parseRegisterValues(std::string_view text) {
    text = text.substr(0, prefixOfUnits(text, kValuesTextLimit));
    std::vector<std::uint16_t> values;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i == text.size()) break;
        std::size_t end = i;
        while (end < text.size() && !isSpace(text[end])) ++end;
        std::uint32_t value = 0;
        bool number = true;
        for (std::size_t k = i; k < end && number; ++k) {
            if (text[k] < '0' || text[k] > '9') {
                number = false;
            } else {
                value = value * 10 + static_cast<std::uint32_t>(text[k] - '0');
                // Checking after each digit keeps value at or below 65535 before the next
                // multiply, so value * 10 + 9 never overflows 32 bits. "65536" ends the list.
                if (value > 0xFFFF) number = false;
            }
        }
        // The first item that is not a number ends parsing and keeps the values before it. "1 2 x
        // 3" gives {1, 2}.
        if (!number) break;
        values.push_back(static_cast<std::uint16_t>(value));
        i = end;
    }
    return values;
}

std::uint16_t ModbusRequestBuilder::nextTransactionId() {
    ++counter_;
    // Zero is skipped on wrap: 65535 is followed by 1.
    if (counter_ == 0) counter_ = 1;
    return counter_;
}

std::vector<std::uint8_t> ModbusRequestBuilder::build(std::uint8_t deviceId, int functionCode,
                                                      std::string_view registerText,
                                                      std::string_view valueText, bool tcpOpen) {
    std::vector<std::uint8_t> frame;
    // Register numbers are counted from 1 in the form; 0 wraps to address 0xFFFF.
    const auto address = static_cast<std::uint16_t>(readNumber(registerText) - 1);
    // Bytes 4–5 hold zero until the frame is complete, when the real length is written over them.
    if (tcpOpen) {
        putBe16(frame, nextTransactionId());
        putBe16(frame, 0);  // protocol identifier
        putBe16(frame, 0);  // length, written below
    }
    frame.push_back(deviceId);
    frame.push_back(static_cast<std::uint8_t>(functionCode));
    switch (functionCode) {
        case kReadDiscreteInputs:
        case kReadHoldingRegisters:
        case kReadInputRegisters:
        case kWriteSingleRegister:
            putBe16(frame, address);
            // For the reads this is the quantity; for 0x06 it is the value. A number above 65535
            // keeps only its low 16 bits.
            putBe16(frame, static_cast<std::uint16_t>(readNumber(valueText)));
            break;
        case kWriteMultipleRegisters: {
            putBe16(frame, address);
            const auto values = parseRegisterValues(valueText);
            putBe16(frame, static_cast<std::uint16_t>(values.size()));
            frame.push_back(static_cast<std::uint8_t>(2 * values.size()));
            for (auto v : values) putBe16(frame, v);
            break;
        }
        // Any other code sends only the unit and the function code, plus the length or CRC.
        default:
            break;
    }
    if (tcpOpen) {
        // The length counts from the unit byte. A 12-byte read frame gives 12 - 6 = 6.
        const auto length = static_cast<std::uint16_t>(frame.size() - kMbapLengthCovers);
        frame[kMbapLengthOffset] = static_cast<std::uint8_t>(length >> 8);
        frame[kMbapLengthOffset + 1] = static_cast<std::uint8_t>(length);
    } else {
        // The CRC covers the slave address through the last data byte and is appended low byte
        // first.
        const std::uint16_t crc = crc16(frame);
        frame.push_back(static_cast<std::uint8_t>(crc));
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    return frame;
}

std::vector<std::uint8_t> ModbusRequestBuilder::build(std::uint8_t deviceId, int functionCode,
                                                      const CommandForm& form, bool tcpOpen) {
    return build(deviceId, functionCode, form.entry(1).text, form.entry(2).text, tcpOpen);
}

std::vector<std::uint8_t> buildSendRequest(ModbusRequestBuilder& modbus, std::uint8_t deviceId,
                                           int commandCode, int softwareType,
                                           const CommandForm& form, bool tcpOpen) {
    if (softwareType == kSoftwareTypeModbus)
        return modbus.build(deviceId, commandCode, form, tcpOpen);
    return encodeRequest(deviceId, commandCode, softwareType, form);
}

}  // namespace ostrel
