/*
 * Answers Modbus protocol data units against two 10000-word register tables and a discrete-input
 * pattern computed from the address. `answer` checks a request in a fixed order: a known function
 * code, then the length shape, then the quantity against the per-function limit, then the address
 * range. Each failed check appends an exception reply, except for a broadcast, which gets nothing.
 * Reads append the function code, a byte count and the data. Writes change the holding table and
 * echo the request or its header. The constructor fills the tables with recognisable values and
 * packs the two display lines into holding registers from kDisplayAddress.
 */
#include "sim/controller/modbus_slave.h"

#include <algorithm>

namespace ostrelsim {
namespace {

// Modbus exception codes. 01 is used for a code absent from kFunctions, 02 for a range past the
// bank, and 03 for a wrong length, quantity or byte count.
enum Exception : std::uint8_t {
    kIllegalFunction = 0x01,
    kIllegalAddress = 0x02,
    kIllegalValue = 0x03,
};

// The limits of the Modbus application protocol for one request.
struct FunctionLimits {
    std::uint8_t code;
    std::uint16_t maxQuantity;
};
// `answer` looks codes up here by linear search. For 0x02 the quantity counts bits; for the others
// it counts registers. For 0x06 the quantity is always 1.
constexpr std::array<FunctionLimits, 5> kFunctions{{
    {0x02, 2000},
    {0x03, 125},
    {0x04, 125},
    {0x06, 1},
    {0x10, 123},
}};

// Big-endian read. For example, bytes 0x00 0x2B give 43. The caller must ensure that at+1 is in
// range; `answer` checks the length before any call.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Always returns true, so callers can write `!broadcast && exception(...)`: for a broadcast this
// short-circuits, appends nothing and yields false. For example, 0x03 with a bad range appends
// 0x83 0x02.
bool exception(std::uint8_t function, Exception code, std::vector<std::uint8_t>& out) {
    out.push_back(static_cast<std::uint8_t>(function | 0x80));
    out.push_back(code);
    return true;
}

}  // namespace

ModbusSlave::ModbusSlave(std::string_view line1, std::string_view line2) {
    // Every holding register starts at its own register number, every input register at 1000
    // above its address: values a reader can check without a table.
    for (std::size_t a = 0; a < kBankSize; ++a) {
        holding_[a] = static_cast<std::uint16_t>(a + 1);
        input_[a] = static_cast<std::uint16_t>(1000 + a);
    }
    char text[40] = {};
    std::copy_n(line1.begin(), std::min<std::size_t>(line1.size(), 20), text);
    std::copy_n(line2.begin(), std::min<std::size_t>(line2.size(), 20), text + 20);
    for (std::size_t i = 0; i < 20; ++i) {
        holding_[kDisplayAddress + i] =
            static_cast<std::uint16_t>(static_cast<std::uint8_t>(text[2 * i]) << 8 |
                                       static_cast<std::uint8_t>(text[2 * i + 1]));
    }
}

// Every third address reads as on (0, 3, 6, ...). Nothing stores these values, so no write can
// change them.
bool ModbusSlave::discrete(std::size_t address) const {
    return address % 3 == 0;
}

bool ModbusSlave::answer(std::span<const std::uint8_t> pdu, bool broadcast,
                         std::vector<std::uint8_t>& out) {
    // An empty PDU appends nothing and returns false, the same result as a broadcast.
    if (pdu.empty()) return false;
    const std::uint8_t function = pdu[0];
    const auto limits = std::find_if(kFunctions.begin(), kFunctions.end(),
                                     [&](const FunctionLimits& f) { return f.code == function; });
    if (limits == kFunctions.end()) return !broadcast && exception(function, kIllegalFunction, out);

    // Reads carry address and quantity, 06 address and value, 0x10 address, quantity, byte count
    // and the values.
    const bool multiple = function == 0x10;
    // For example, writing two registers with 0x10 takes 1+2+2+1+4 = 10 bytes with pdu[5] = 4.
    // Every other function needs exactly 5 bytes.
    if (pdu.size() < 5 || (multiple && (pdu.size() < 6 || pdu.size() != 6u + pdu[5])) ||
        (!multiple && pdu.size() != 5)) {
        return !broadcast && exception(function, kIllegalValue, out);
    }
    const std::size_t address = be16(pdu, 1);
    // For 0x06, bytes 3..4 are the value to write, not a quantity.
    const std::size_t quantity = function == 0x06 ? 1 : be16(pdu, 3);
    // This check runs before the range check, so a request that is bad in both ways gets exception
    // 03.
    if (quantity < 1 || quantity > limits->maxQuantity || (multiple && pdu[5] != 2 * quantity)) {
        return !broadcast && exception(function, kIllegalValue, out);
    }
    // The sum is size_t and cannot wrap. For example, address 9999 with quantity 2 gives 10001 >
    // 10000, so the reply is exception 02.
    if (address + quantity > kBankSize) {
        return !broadcast && exception(function, kIllegalAddress, out);
    }

    switch (function) {
        case 0x02: {
            if (broadcast) return false;  // reads are never broadcast
            out.push_back(function);
            // The byte count is quantity/8 rounded up; for example, 10 inputs take 2 bytes. The
            // first input goes in bit 0, and unused high bits of the last byte stay 0.
            out.push_back(static_cast<std::uint8_t>((quantity + 7) / 8));
            for (std::size_t i = 0; i < quantity; i += 8) {
                std::uint8_t bits = 0;
                for (std::size_t b = 0; b < 8 && i + b < quantity; ++b) {
                    if (discrete(address + i + b)) bits |= static_cast<std::uint8_t>(1u << b);
                }
                out.push_back(bits);
            }
            return true;
        }
        case 0x03:
        case 0x04: {
            if (broadcast) return false;
            const auto& table = function == 0x03 ? holding_ : input_;
            out.push_back(function);
            // The count fits in a byte because quantity is at most 125, giving 250.
            out.push_back(static_cast<std::uint8_t>(2 * quantity));
            for (std::size_t i = 0; i < quantity; ++i) put16(out, table[address + i]);
            return true;
        }
        case 0x06:
            // The write comes before the broadcast test, so a broadcast write takes effect but
            // gets no reply.
            holding_[address] = be16(pdu, 3);
            if (broadcast) return false;
            out.insert(out.end(), pdu.begin(), pdu.end());  // the echo
            return true;
        default:  // 0x10
            for (std::size_t i = 0; i < quantity; ++i) holding_[address + i] = be16(pdu, 6 + 2 * i);
            if (broadcast) return false;
            // The 0x10 reply is function, address and quantity: the first five request bytes.
            out.insert(out.end(), pdu.begin(), pdu.begin() + 5);
            return true;
    }
}

}  // namespace ostrelsim
