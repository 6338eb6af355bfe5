/*
 * Implements the command form: one-based field accessors, syncing a choice's selection with its
 * text, resetting the fields before a new layout, and reading decimal numbers from text fields.
 * checkSend runs the Send checks in a fixed order, link first, then type, device id, command and
 * keystroke key, and returns the first failure's box. deviceIdOf then takes the low byte of the
 * same readNumber value.
 */
#include "tester/protocol/command_form.h"

#include <cassert>

#include "tester/protocol/transaction.h"

namespace ostrel {

namespace {
// The Send Keystroke command, which catalogue.cpp lists as "Cmd 57".
constexpr std::uint8_t kSendKeystroke = 0x57;
}

// Any index outside items, -1 included, clears both the selection and the text.
void FormChoice::select(int index) {
    if (index < 0 || index >= static_cast<int>(items.size())) {
        selected = -1;
        text.clear();
        return;
    }
    selected = index;
    text = items[static_cast<std::size_t>(index)];
}

// With duplicate items, the first index whose text matches exactly is selected.
void FormChoice::type(std::string_view typed) {
    text = typed;
    selected = -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == typed) {
            selected = static_cast<int>(i);
            break;
        }
    }
}

void FormAddress::set(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    octets = {a, b, c, d};
    blank = false;
}

// The accessors map 1-based numbers to array slots; the assert is compiled out under NDEBUG,
// leaving no check.
FormChoice& CommandForm::choice(int n) {
    assert(n >= 1 && n <= kFormChoices);
    return choices[static_cast<std::size_t>(n - 1)];
}
const FormChoice& CommandForm::choice(int n) const {
    assert(n >= 1 && n <= kFormChoices);
    return choices[static_cast<std::size_t>(n - 1)];
}
FormEntry& CommandForm::entry(int n) {
    assert(n >= 1 && n <= kFormEntries);
    return entries[static_cast<std::size_t>(n - 1)];
}
const FormEntry& CommandForm::entry(int n) const {
    assert(n >= 1 && n <= kFormEntries);
    return entries[static_cast<std::size_t>(n - 1)];
}
FormAddress& CommandForm::address(int n) {
    assert(n >= 1 && n <= kFormAddresses);
    return addresses[static_cast<std::size_t>(n - 1)];
}
const FormAddress& CommandForm::address(int n) const {
    assert(n >= 1 && n <= kFormAddresses);
    return addresses[static_cast<std::size_t>(n - 1)];
}

// Addresses keep their octets and blank flag, and the display box keeps its text.
void resetCommandForm(CommandForm& form) {
    for (auto& c : form.choices) {
        c.visible = false;
        c.label.clear();
        c.items.clear();
        c.selected = -1;
        c.text.clear();
        c.editable = true;
        c.enabled = true;
    }
    for (auto& e : form.entries) {
        e.visible = false;
        e.label.clear();
        e.text.clear();
        e.enabled = true;
    }
    for (auto& a : form.addresses) {
        a.visible = false;
        a.label.clear();
        a.enabled = true;
    }
    form.displayBox.visible = false;
}

// Examples: "  42abc" gives 42, "-1" gives 0, " 4294967296" gives 0. Only blanks and tabs are
// skipped before the digits.
std::uint32_t readNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::uint64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checking after each digit keeps value times 10 plus 9 within 64 bits.
        if (value > 0xFFFFFFFFu) return 0;
    }
    return any ? static_cast<std::uint32_t>(value) : 0;
}

std::optional<FormMessage> checkSend(const SendState& state, const CommandForm& form) {
    if (!state.linkOpen) return FormMessage{"Error", "A serial port must be opened first."};
    if (!state.softwareTypeSelected)
        return FormMessage{"Error", "A software type must be selected first."};
    const std::uint32_t deviceId = readNumber(form.deviceIdText);
    // "0", "256" and unreadable text all fail here, since they read as 0 or above 255.
    if (deviceId < 1 || deviceId > 255)
        return FormMessage{"Error", "The specified device ID is not valid!"};
    // -1 is kNoCommand, the code of an empty command choice.
    if (state.commandCode == -1) return FormMessage{"Error", "A command must be selected first."};
    // The key code table has no entry for "no key": refuse rather than send a made-up byte.
    if (state.softwareType != kSoftwareTypeModbus && state.commandCode == kSendKeystroke &&
        form.choice(1).selected < 0)
        return FormMessage{"Error", std::string(kSendKeystrokeNoKeyText)};
    return std::nullopt;
}

// Once checkSend has passed, the number lies in 1-255, so the cast keeps it whole.
std::uint8_t deviceIdOf(const CommandForm& form) {
    return static_cast<std::uint8_t>(readNumber(form.deviceIdText));
}

}  // namespace ostrel
