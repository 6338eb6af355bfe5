// The simulated controller's Modbus side: a register bank and the answers to function codes 02,
// 03, 04, 06 and 0x10. Framing (RTU address and CRC, or the MBAP header) is the server's business;
// this class sees protocol data units only.
//
// Not thread-safe. Never throws; a request it cannot serve gets a Modbus exception reply.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ostrelsim {

class ModbusSlave {
public:
    // Addresses 0 .. kBankSize-1 exist in each of the three tables.
    static constexpr std::size_t kBankSize = 10000;
    // Holding registers 44 .. 63 (addresses 43 .. 62) hold the two 20-character display lines,
    // two characters per register, the first in the high byte.
    static constexpr std::size_t kDisplayAddress = 43;

    ModbusSlave(std::string_view line1, std::string_view line2);

    // `pdu` is a function code and its data. Appends the reply PDU to `out`. Returns false when
    // nothing is to be answered (a broadcast request), true otherwise.
    bool answer(std::span<const std::uint8_t> pdu, bool broadcast, std::vector<std::uint8_t>& out);

    std::uint16_t holding(std::size_t address) const { return holding_[address]; }
    std::uint16_t input(std::size_t address) const { return input_[address]; }
    bool discrete(std::size_t address) const;

private:
    std::array<std::uint16_t, kBankSize> holding_{};
    std::array<std::uint16_t, kBankSize> input_{};
};

}  // namespace ostrelsim
