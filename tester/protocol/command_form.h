// The command form: the fields that a command's layout shows and labels, and from which the request
// encoders read their values. Front ends (the Qt window, the command-line client) own one form,
// render it and write the user's edits back into it; the layouts and encoders work on it alone.
//
// Texts are UTF-8. Where the wire takes "at most N characters" of a text, the encoders count
// UTF-16 units, as the window's controls do.
//
// Error model: nothing fails; an unreadable number reads as 0, no selection as -1.
// Thread rules: none inside; the owner serialises access.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr int kFormChoices = 15;
inline constexpr int kFormEntries = 15;
inline constexpr int kFormAddresses = 3;

// A drop-down list whose text can also be typed.
struct FormChoice {
    bool visible = false;
    std::string label;
    std::vector<std::string> items;
    int selected = -1;     // index into items, -1 none
    bool editable = true;  // the text can be typed (true for every choice of this form)
    bool enabled = true;   // false: shown but not changeable
    std::string text;      // the text standing in the choice: the selected item, or typed text

    // Selects an item (-1 clears) and shows its text.
    void select(int index);
    // Puts typed text; the selection follows it: the item with exactly that text, else none.
    void type(std::string_view typed);
};

struct FormEntry {
    bool visible = false;
    std::string label;
    std::string text;
    bool enabled = true;
};

// An IPv4 address field. It lies over the row of choice (n + 1) and shows its label there.
struct FormAddress {
    bool visible = false;
    std::string label;
    std::array<std::uint8_t, 4> octets{};  // in written order: a.b.c.d is {a, b, c, d}
    bool blank = true;                     // nothing typed yet: shown empty, reads as 0.0.0.0
    bool enabled = true;

    void set(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
};

// Two read-only lines over the rows of choices 1 and 2; no label.
struct FormDisplayBox {
    bool visible = false;
    std::string text;  // kept across form resets; replaced by display replies
};

struct CommandForm {
    std::string deviceIdText = "1";  // the Address field of the Controller group
    std::array<FormChoice, kFormChoices> choices;
    std::array<FormEntry, kFormEntries> entries;
    std::array<FormAddress, kFormAddresses> addresses;
    FormDisplayBox displayBox;

    // Fields by their 1-based numbers, as the layouts name them. Out of range is a programming
    // error (asserted).
    FormChoice& choice(int n);
    const FormChoice& choice(int n) const;
    FormEntry& entry(int n);
    const FormEntry& entry(int n) const;
    FormAddress& address(int n);
    const FormAddress& address(int n) const;
};

// Hides every field and label, empties every choice (items, selection, text) and every entry,
// enables every field; address entries and the display box keep their contents (the display box
// is hidden).
void resetCommandForm(CommandForm& form);

// An unsigned decimal number from a text field: leading blanks skipped, then the leading digits;
// empty text, no leading digit, or a value above 4294967295 reads as 0.
std::uint32_t readNumber(std::string_view text);

// The number of a hidden or absent field reads as 0 (the reset emptied it).
inline std::uint32_t entryNumber(const CommandForm& form, int n) {
    return readNumber(form.entry(n).text);
}

// A modal box that a check asks the front end to show (OK button, no icon).
struct FormMessage {
    std::string caption;
    std::string text;
    bool operator==(const FormMessage&) const = default;
};

inline constexpr std::string_view kSendKeystrokeNoKeyText = "A keypress must be selected first.";

// What Send needs besides the form. linkOpen: either medium; softwareTypeSelected: the Firmware
// list has a selection (even "(Arcus-X Software)", which sets no type).
struct SendState {
    bool linkOpen = false;
    bool softwareTypeSelected = false;
    int softwareType = -1;  // the current software type
    int commandCode = -1;   // the current command code
};

// The Send checks in order; the first that fails gives its box, nullopt when Send may go on.
// A failed check must leave the request buffer and the log untouched.
std::optional<FormMessage> checkSend(const SendState& state, const CommandForm& form);

// The device id that Send uses once checkSend passed: the low byte of the Address field's number.
std::uint8_t deviceIdOf(const CommandForm& form);

}  // namespace ostrel
