// Field layouts: which fields of the command form a command shows, with which labels, list items
// and initial selection. Layouts are constant data (FieldLayout rows); applyFieldLayout walks one
// row onto a reset form. The Ostrel layouts live here; the Modbus function-code layouts are rows of
// the same shape in tester/modbus (this layer does not depend on that one).
//
// Error model: nothing fails; a code without a layout leaves the reset form empty.
// Thread rules: none inside; the clock callback runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tester/protocol/catalogue.h"
#include "tester/protocol/command_form.h"

namespace ostrel {

// Where a choice takes its items from.
enum class ChoiceItems : std::uint8_t {
    Listed,      // ChoiceLayout::items
    Parameters,  // parameterList(software type)
};

struct ChoiceLayout {
    std::uint8_t choice;  // 1..15
    std::string_view label;
    std::span<const std::string_view> items;
    int selected = -1;  // item selected when applied, -1 none
    bool enabled = true;
    ChoiceItems source = ChoiceItems::Listed;
};

struct EntryLayout {
    std::uint8_t entry;  // 1..15
    std::string_view label;
};

struct AddressLayout {
    std::uint8_t address;  // 1..3
    std::string_view label;
};

// Software type sets a layout row applies to (softwareTypeBit of each type).
inline constexpr std::uint32_t kAnySoftwareType = 0xFFFFFFFFu;  // also numbers beyond the bits
inline constexpr std::uint32_t kFourComponentTypes = softwareTypeBit(1) | softwareTypeBit(5);
inline constexpr std::uint32_t kTwelveComponentTypes =
    softwareTypeBit(2) | softwareTypeBit(6) | softwareTypeBit(7);

struct FieldLayout {
    int code;
    std::uint32_t softwareTypes;  // the first row whose code and set match is the layout
    std::span<const ChoiceLayout> choices;
    std::span<const EntryLayout> entries;
    std::span<const AddressLayout> addresses = {};
    bool displayBox = false;  // shows the display box with the text last written into it
    bool fromClock = false;   // Set Date and Time: choice 1 and entries 1-6 from the local clock
};

// The local date and time as the Set Date and Time layout reads it.
struct LocalDateTime {
    int year = 0;     // e.g. 2031
    int month = 1;    // 1-12
    int day = 1;      // 1-31
    int weekday = 0;  // 0 Sunday .. 6 Saturday
    int hour = 0;
    int minute = 0;
    int second = 0;
};
using LocalClock = std::function<LocalDateTime()>;

// The computer's local clock.
LocalDateTime localNow();

// The Ostrel layout rows, in lookup order.
std::span<const FieldLayout> ostrelFieldLayouts();

// The row for a code and software type in rows, or nullptr.
const FieldLayout* findFieldLayout(std::span<const FieldLayout> rows, int code, int softwareType);

// Shows and fills the fields of one layout row on a form that has been reset.
void applyFieldLayout(CommandForm& form, const FieldLayout& layout, int softwareType,
                      const LocalClock& clock = localNow);

// Resets the form, then applies the Ostrel layout of the code for the software type (none for
// Modbus, whose function-code layouts tester/modbus applies).
void applyOstrelLayout(CommandForm& form, int commandCode, int softwareType,
                       const LocalClock& clock = localNow);

// The items of the Parameter choice for a software type; empty where the user types the text.
std::vector<std::string> parameterList(int softwareType);

// The Keypress items of Send Keystroke in list order ("0   ", "NAT ", .., "*   ").
std::span<const std::string_view> keypressItems();

}  // namespace ostrel
