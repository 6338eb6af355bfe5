/*
 * Tests the checks run before Send and the form helpers they use. checkSend returns the message of
 * the first failing check, in the order port, software type, device ID, command, and then a chosen
 * key for the keystroke command. It returns nothing when Send may go on. readNumber, deviceIdOf
 * and the FormChoice select and type calls are tested on their own.
 */
#include <gtest/gtest.h>

#include "tester/protocol/command_form.h"
#include "tester/protocol/field_layouts.h"

namespace ostrel {
namespace {

struct Case {
    const char* name;
    SendState state;
    const char* deviceId;
    std::string expected;  // empty: Send may go on
};

TEST(SendChecks, FirstFailingCheckInOrder) {
    // Every check except the device ID passes with this state, so the cases that use it vary only
    // the ID text.
    const SendState ready{true, true, 1, 0x10};
    // A closed port wins even when all else is fine, and a bad ID is reported before a missing
    // command. IDs from 1 to 255 pass, leading blanks allowed, while 0, 256, empty, non-numeric
    // and over-long texts fail.
    const Case cases[] = {
        {"nothing open, nothing chosen",
         {false, false, -1, -1},
         "0",
         "A serial port must be opened first."},
        {"no link but everything else fine",
         {false, true, 1, 0x10},
         "1",
         "A serial port must be opened first."},
        {"no software type", {true, false, -1, -1}, "0", "A software type must be selected first."},
        {"device id 0", {true, true, 1, -1}, "0", "The specified device ID is not valid!"},
        {"device id 256", ready, "256", "The specified device ID is not valid!"},
        {"device id empty", ready, "", "The specified device ID is not valid!"},
        {"device id not a number", ready, "abc", "The specified device ID is not valid!"},
        {"device id overflowing", ready, "4294967297", "The specified device ID is not valid!"},
        {"no command", {true, true, 1, -1}, "1", "A command must be selected first."},
        {"type without list keeps no command",
         {true, true, -1, -1},
         "255",
         "A command must be selected first."},
        {"all fine", ready, "255", ""},
        {"all fine, blanks before the id", ready, " 7", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandForm form;
        // Only the device ID text is set; every other form field keeps its default.
        form.deviceIdText = c.deviceId;
        const auto message = checkSend(c.state, form);
        if (c.expected.empty()) {
            EXPECT_FALSE(message.has_value());
        } else {
            ASSERT_TRUE(message.has_value());
            EXPECT_EQ(*message, (FormMessage{"Error", c.expected}));
        }
    }
}

TEST(SendChecks, KeystrokeNeedsAKey) {
    const SendState state{true, true, 2, 0x57};
    CommandForm form;
    applyOstrelLayout(form, 0x57, 2);
    // A freshly laid-out 0x57 selects no key, so Send is refused until one is chosen.
    EXPECT_EQ(checkSend(state, form), (FormMessage{"Error", "A keypress must be selected first."}));
    // The earlier checks still come first.
    form.deviceIdText = "0";
    EXPECT_EQ(checkSend(state, form)->text, "The specified device ID is not valid!");
    form.deviceIdText = "1";
    form.choice(1).type("NAT");  // not an item: the items are padded to four characters
    EXPECT_TRUE(checkSend(state, form).has_value());
    form.choice(1).type("NAT ");
    EXPECT_FALSE(checkSend(state, form).has_value());
    // Item 32 is the last key, "*   ".
    form.choice(1).select(32);
    EXPECT_FALSE(checkSend(state, form).has_value());
}

TEST(SendChecks, DeviceIdIsTheLowByte) {
    CommandForm form;
    // A fresh form reads as device 1.
    EXPECT_EQ(deviceIdOf(form), 1);
    form.deviceIdText = "255";
    EXPECT_EQ(deviceIdOf(form), 255);
}

TEST(FormNumbers, ReadNumber) {
    // readNumber skips leading blanks and tabs and stops at the first non-digit. It gives 0 for a
    // sign, for no digits, or for a value above 4294967295.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"", 0},           {"0", 0},
        {"42", 42},        {"  42", 42},
        {"\t7x", 7},       {"+5", 0},
        {"-5", 0},         {"4294967295", 4294967295u},
        {"4294967296", 0}, {"99999999999999999999", 0},
        {"12 34", 12},     {"x12", 0},
    };
    for (auto [text, value] : cases) EXPECT_EQ(readNumber(text), value) << '"' << text << '"';
}

TEST(FormChoices, SelectAndType) {
    FormChoice c;
    c.items = {"Off", "On"};
    c.select(1);
    EXPECT_EQ(c.text, "On");
    c.select(2);  // out of range clears
    EXPECT_EQ(c.selected, -1);
    EXPECT_EQ(c.text, "");
    c.type("Off");
    EXPECT_EQ(c.selected, 0);
    // Matching is case-sensitive: "off" selects nothing but is kept as the text.
    c.type("off");
    EXPECT_EQ(c.selected, -1);
    EXPECT_EQ(c.text, "off");
}

}  // namespace
}  // namespace ostrel
