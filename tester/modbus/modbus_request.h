// Modbus requests: the five function codes the tester offers, framed for RTU (slave address,
// PDU, CRC-16 low byte first) or for TCP (MBAP header, unit identifier, PDU). The builder owns the
// run-wide transaction counter of the TCP header, so a front end keeps one builder for its run.
//
// Error model: none; every input yields a frame (unreadable numbers read as 0, a Values text
// without a number sends no values).
// Thread rules: one thread at a time per builder.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tester/protocol/command_form.h"

namespace ostrel {

class ModbusRequestBuilder {
public:
    // One request. registerText is entry 1 (a register or input number counted from 1);
    // valueText is entry 2 (a count or value, or for 0x10 the white-space separated values).
    // TCP requests advance the transaction counter first (1 .. 65535, then 1 again); RTU requests
    // leave it as it is.
    std::vector<std::uint8_t> build(std::uint8_t deviceId, int functionCode,
                                    std::string_view registerText, std::string_view valueText,
                                    bool tcpOpen);

    // The same from entries 1 and 2 of the form.
    std::vector<std::uint8_t> build(std::uint8_t deviceId, int functionCode,
                                    const CommandForm& form, bool tcpOpen);

    // The identifier of the latest TCP request (0 before the first).
    std::uint16_t transactionCounter() const { return counter_; }
    void setTransactionCounter(std::uint16_t value) { counter_ = value; }

private:
    std::uint16_t nextTransactionId();

    std::uint16_t counter_ = 0;
};

// The values of a Write Multiple Holding Registers "Values" text (its first 255 characters):
// unsigned decimal numbers 0-65535 separated by white space, up to the first item that is not
// such a number.
std::vector<std::uint16_t> parseRegisterValues(std::string_view text);

// Send's request for any software type: the Modbus builder for the Modbus type, the Ostrel
// encoder otherwise.
std::vector<std::uint8_t> buildSendRequest(ModbusRequestBuilder& modbus, std::uint8_t deviceId,
                                           int commandCode, int softwareType,
                                           const CommandForm& form, bool tcpOpen);

}  // namespace ostrel
