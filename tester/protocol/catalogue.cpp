/*
 * Constant tables list the software types, the commands each firmware family offers, and the
 * Modbus function codes. The Ostrel commands carry a bit set of the types that list them.
 * commandList picks the Modbus table for type 3, the Cirra table for type 4, and otherwise filters
 * the Ostrel table by the type's bit, then sorts the result by text. commandCodeOf reads the hex
 * code back out of that text after a fixed prefix. Nothing here holds mutable state.
 */
#include "tester/protocol/catalogue.h"

#include <algorithm>

#include "tester/protocol/transaction.h"

namespace ostrel {
namespace {

// Number 9 is absent, and 8 is listed but has no command list, since no table names it.
constexpr SoftwareType kSoftwareTypes[] = {
    {0, "Arcus Software"},     {1, "Borea/4 Software"},
    {2, "Borea/12 Software"},  {3, "Modbus"},
    {4, "Cirra Software"},     {5, "Dalen/4"},
    {6, "Dalen/12"},           {7, "Dalen/TS"},
    {8, "(Arcus-X Software)"}, {10, "Elvan Touchscreen"},
};

// Which of the Ostrel-command types list an entry.
constexpr std::uint32_t bit(int type) {
    // Goes through softwareTypeBit, so a number outside 0-31 gives the empty set and matches no
    // entry.
    return softwareTypeBit(type);
}
constexpr std::uint32_t kT0 = bit(0), kT1 = bit(1), kT2 = bit(2), kT5 = bit(5), kT6 = bit(6),
                        kT7 = bit(7), kT10 = bit(10);
// Types 3 (Modbus), 4 (Cirra) and 8 are left out; they take the other branches of commandList or
// have no list.
constexpr std::uint32_t kAll = kT0 | kT1 | kT2 | kT5 | kT6 | kT7 | kT10;
constexpr std::uint32_t kAllBut0 = kAll & ~kT0;
constexpr std::uint32_t kDalen = kT5 | kT6 | kT7;
// hasCommandList tests a type against this set.
constexpr std::uint32_t kOstrelListTypes = kAll;

struct OstrelCommand {
    CommandEntry entry;
    std::uint32_t types;
};

// Codes run in ascending order. The masks narrow some entries to Elvan (10) or the Dalen types (5,
// 6, 7).
constexpr OstrelCommand kOstrelCommands[] = {
    {{0x10, "Cmd 10 - Get Totals"}, kAll},
    {{0x11, "Cmd 11 - Peek Totals"}, kAll},
    {{0x13, "Cmd 13 - Set Settings"}, kAll},
    {{0x14, "Cmd 14 - Get Settings"}, kAll},
    {{0x16, "Cmd 16 - Get All Parameters"}, kAll},
    {{0x18, "Cmd 18 - Clear Totals"}, kAllBut0},
    {{0x19, "Cmd 19 - Remote Pause"}, kAllBut0},
    {{0x1B, "Cmd 1B - Stop Cycle/Stop Retry"}, kAll},
    {{0x1C, "Cmd 1C - Clear Totals Immediately"}, kAll},
    {{0x1D, "Cmd 1D - Get Target Throughput"}, kAll},
    {{0x1E, "Cmd 1E - Set Target Throughput"}, kAll},
    {{0x1F, "Cmd 1F - Get Yield *NEW COMMAND*"}, kAll},
    {{0x21, "Cmd 21 - Set Yield"}, kAll},
    {{0x28, "Cmd 28 - (*TS*) Save/Restore Settings"}, kT10},
    {{0x29, "Cmd 29 - (*TS*) End Empty/End Full"}, kT10},
    {{0x2A, "Cmd 2A - (*TS*) Extra Bin Dump"}, kT10},
    {{0x2B, "Cmd 2B - (*TS*) Precision Ratio"}, kT10},
    {{0x31, "Cmd 31 - Get Controller Type"}, kAll},
    {{0x32, "Cmd 32 - Get Cycle Weight and Time"}, kAll},
    {{0x35, "Cmd 35 - Get Status"}, kAll},
    {{0x36, "Cmd 36 - Get Address"}, kAll},
    {{0x37, "Cmd 37 - Start/Stop/Status"}, kAll},
    {{0x38, "Cmd 38 - Get Display"}, kT0 | kT1 | kT2 | kT10},
    {{0x39, "Cmd 39 - Get Rate and CPL"}, kAll},
    {{0x3A, "Cmd 3A - Set Downstream Rate"}, kAll},
    {{0x3B, "Cmd 3B - Set Downstream Voltage"}, kAll},
    {{0x3C, "Cmd 3C - Get Extrusion Mode"}, kAll},
    {{0x3D, "Cmd 3D - Get Target PTR"}, kAll},
    {{0x3E, "Cmd 3E - Set IP mode"}, kAllBut0},
    {{0x40, "Cmd 40 - Get Steady State Rate"}, kAll},
    {{0x41, "Cmd 41 - Set Steady State Rate"}, kAll},
    {{0x42, "Cmd 42 - Mixer Motor Control"}, kAllBut0},
    {{0x44, "Cmd 44 - Set Parameter"}, kAll},
    {{0x45, "Cmd 45 - Get Parameter"}, kAll},
    {{0x46, "Cmd 46 - Set (*) Function Value"}, kAllBut0},
    {{0x47, "Cmd 47 - Get (*) Function Value"}, kAllBut0},
    {{0x4F, "Cmd 4F - Get Cycle Weight and Time Ex"}, kAll},
    {{0x50, "Cmd 50 - Get Software Version"}, kAll},
    {{0x51, "Cmd 51 - Set Date and Time"}, kAll},
    {{0x52, "Cmd 52 - Silence Alarm"}, kAll},
    {{0x53, "Cmd 53 - Set Batch Weight"}, kAllBut0},
    {{0x54, "Cmd 54 - Get Batch Info"}, kAllBut0},
    {{0x55, "Cmd 55 - Get Weight Units"}, kAll},
    {{0x56, "Cmd 56 - Set Weight Units"}, kAll},
    {{0x57, "Cmd 57 - Send Keystroke"}, kAll & ~kT7},
    {{0x58, "Cmd 58 - Enable/Disable Remote Keypad"}, kAll & ~kT7},
    {{0x5A, "Cmd 5A - Set Tag Info"}, kAll},
    {{0x5B, "Cmd 5B - Get Cycle Info"}, kT1 | kT2 | kDalen},
    {{0x5E, "Cmd 5E - Get Serial Number"}, kAll & ~kT10},
    {{0x5F, "Cmd 5F - Set Totals"}, kAllBut0},
    {{0x70, "Cmd 70 - Get Extended Display"}, kT0 | kT1 | kT2 | kT5 | kT6},
    {{0x72, "Cmd 72 - Get Totals Ex"}, kDalen},
    {{0x73, "Cmd 73 - Peek Totals Ex"}, kDalen},
    {{0x74, "Cmd 74 - Set Parameter Ex"}, kDalen},
    {{0x75, "Cmd 75 - Get Parameter Ex"}, kDalen},
    {{0x76, "Cmd 76 - Set Name"}, kDalen},
    {{0x77, "Cmd 77 - Get Name"}, kDalen},
    {{0x78, "Cmd 78 - Set Dispense Order"}, kT7},
    {{0x79, "Cmd 79 - Get Dispense Order"}, kT7},
    {{0x7B, "Cmd 7B - Get Cycle Info Ex"}, kDalen},
};

constexpr int kCirraType = 4;
// Cirra keeps its own list: 0x4A and 0x70 carry texts that differ from the Ostrel table.
constexpr CommandEntry kCirraCommands[] = {
    {0x44, "Cmd 44 - Set Parameter"}, {0x45, "Cmd 45 - Get Parameter"},
    {0x4A, "Cmd 4A - Get Status"},    {0x50, "Cmd 50 - Get Software Version"},
    {0x70, "Cmd 70 - Get Display"},
};

constexpr CommandEntry kModbusCommands[] = {
    {0x02, "Function Code 02 - Read Discrete Inputs"},
    {0x03, "Function Code 03 - Read Holding Registers"},
    {0x04, "Function Code 04 - Read Input Registers"},
    {0x06, "Function Code 06 - Write Single Holding Register"},
    {0x10, "Function Code 10 - Write Multiple Holding Registers"},
};

// Returns -1 for any non-hex character, which ends the number in commandCodeOf.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Views the static table, so the span stays valid for the whole program.
std::span<const SoftwareType> softwareTypes() {
    return kSoftwareTypes;
}

// Linear search over ten entries; 9 or any unlisted number gives nullptr.
const SoftwareType* findSoftwareType(int number) {
    for (const auto& t : kSoftwareTypes)
        if (t.number == number) return &t;
    return nullptr;
}

// Example: 8 is neither Modbus nor Cirra, and bit(8) is not in kAll, so it gives false.
bool hasCommandList(int softwareType) {
    return softwareType == kSoftwareTypeModbus || softwareType == kCirraType ||
           (kOstrelListTypes & softwareTypeBit(softwareType)) != 0;
}

// For type 8, an unknown number or a negative one, the else branch matches no mask and the list
// stays empty.
std::vector<CommandEntry> commandList(int softwareType) {
    std::vector<CommandEntry> list;
    if (softwareType == kSoftwareTypeModbus) {
        list.assign(std::begin(kModbusCommands), std::end(kModbusCommands));
    } else if (softwareType == kCirraType) {
        list.assign(std::begin(kCirraCommands), std::end(kCirraCommands));
    } else {
        for (const auto& c : kOstrelCommands)
            if (c.types & softwareTypeBit(softwareType)) list.push_back(c.entry);
    }
    // The list control sorts by text; keep that rule rather than rely on table order.
    std::stable_sort(list.begin(), list.end(),
                     [](const CommandEntry& a, const CommandEntry& b) { return a.text < b.text; });
    return list;
}

// Example: "Cmd 1F - Get Yield" starts reading at index 4, takes '1' and 'F', and stops at the
// blank, giving 0x1F. A text shorter than the prefix gives 0.
int commandCodeOf(std::string_view entryText, int softwareType) {
    if (entryText.empty()) return kNoCommand;
    const std::size_t start = softwareType == kSoftwareTypeModbus ? 14 : 4;
    long long code = 0;
    for (std::size_t i = start; i < entryText.size(); ++i) {
        const int digit = hexValue(entryText[i]);
        if (digit < 0) break;
        // The clamp keeps a long run of hex digits from overflowing the int return value.
        code = std::min<long long>(code * 16 + digit, 0x7FFFFFFF);
    }
    return static_cast<int>(code);
}

std::string_view defaultPortText(int softwareType) {
    // Both are string literals, so the returned views never dangle.
    return softwareType == kSoftwareTypeModbus ? "502" : "9999";
}

bool usesEvenParity(int softwareType) {
    return softwareType == kSoftwareTypeModbus;
}

bool isFourComponentType(int softwareType) {
    return softwareType == 1 || softwareType == 5;
}

bool isTwelveComponentType(int softwareType) {
    return softwareType == 2 || softwareType == 6 || softwareType == 7;
}

}  // namespace ostrel
