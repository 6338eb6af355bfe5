// Software types and the command catalogue: which commands each controller firmware family offers,
// the default TCP port and serial parity of each type, and the command code read back from the
// text of a chosen command.
//
// Error model: pure lookups on constant tables; nothing fails, unknown numbers give "no list".
// Thread rules: none (no state).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr int kNoSoftwareType = -1;
inline constexpr int kNoCommand = -1;

// Sets of software types in the tables: one bit per type number (0 for numbers outside 0-31).
constexpr std::uint32_t softwareTypeBit(int type) {
    return type >= 0 && type < 32 ? std::uint32_t{1} << type : 0;
}

struct SoftwareType {
    int number;
    std::string_view name;  // as the Firmware list shows it
};

// Every software type in the order the Firmware list offers them, "(Arcus-X Software)" included.
std::span<const SoftwareType> softwareTypes();

// The type with that number, or nullptr.
const SoftwareType* findSoftwareType(int number);

struct CommandEntry {
    std::uint8_t code;
    std::string_view text;  // "Cmd 1F - Get Yield *NEW COMMAND*", "Function Code 03 - ..."
};

// Whether a software type has a command list. Choosing a type without one ("(Arcus-X Software)")
// must leave the current type, the command list and the port number field as they were.
bool hasCommandList(int softwareType);

// The command list of a software type sorted by text (which is ascending code order); empty for a
// type without a list.
std::vector<CommandEntry> commandList(int softwareType);

// The code of a command read back from its text: the hexadecimal number at character index 4
// ("Cmd ") or, for Modbus, index 14 ("Function Code "), ending at the first non-hex character;
// 0 when no hex digit stands there. Empty text (nothing chosen) gives kNoCommand.
int commandCodeOf(std::string_view entryText, int softwareType);

// "502" for Modbus, "9999" for every other type.
std::string_view defaultPortText(int softwareType);

// Modbus RTU runs with even parity; every other type with none.
bool usesEvenParity(int softwareType);

// Component groups of the payloads and layouts: 4-component types 1 and 5, 12-component types
// 2, 6 and 7; every other type belongs to neither.
bool isFourComponentType(int softwareType);
bool isTwelveComponentType(int softwareType);

}  // namespace ostrel
