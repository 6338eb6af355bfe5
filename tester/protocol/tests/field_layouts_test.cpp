/*
 * Tests applyOstrelLayout, which resets a CommandForm and then shows, labels and fills the
 * numbered choices, entries and address fields that one command code needs for one software type.
 * visibleOf reduces a form to the numbers of its visible fields, so each test can assert that a
 * layout shows exactly the expected fields and nothing more. A layout clears entry and choice
 * texts left by an earlier one, while address octets and the display box text survive it. Modbus
 * (type 3), and codes that have no layout, leave every field hidden.
 */
#include "tester/protocol/field_layouts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tester/protocol/catalogue.h"

namespace ostrel {
namespace {

using Strings = std::vector<std::string>;

// The numbers of the visible choices and entries, to check that a layout shows nothing else.
struct Visible {
    // Numbers are 1-based, matching form.choice(n), form.entry(n) and form.address(n).
    std::set<int> choices, entries, addresses;
    bool displayBox = false;
    // Defaulted equality lets one EXPECT_EQ compare all four parts of two Visible values at once.
    bool operator==(const Visible&) const = default;
};

Visible visibleOf(const CommandForm& form) {
    Visible v;
    // Scans every field up to the form's limits, so a layout that shows any field outside the
    // expected set is caught.
    for (int n = 1; n <= kFormChoices; ++n)
        if (form.choice(n).visible) v.choices.insert(n);
    for (int n = 1; n <= kFormEntries; ++n)
        if (form.entry(n).visible) v.entries.insert(n);
    for (int n = 1; n <= kFormAddresses; ++n)
        if (form.address(n).visible) v.addresses.insert(n);
    v.displayBox = form.displayBox.visible;
    return v;
}

// Inclusive at both ends: range(1, 4) is {1, 2, 3, 4}.
std::set<int> range(int from, int to) {
    std::set<int> s;
    for (int i = from; i <= to; ++i) s.insert(i);
    return s;
}

// Starts from a default form, so each case sees only what its own layout sets; the clock is
// replaced only in the date test.
CommandForm laidOut(int code, int type, const LocalClock& clock = localNow) {
    CommandForm form;
    applyOstrelLayout(form, code, type, clock);
    return form;
}

// One-choice layouts: label, items (first, last, count), default selection, and entries shown.
struct ChoiceCase {
    int code;
    int type;
    std::string label;
    std::size_t items;
    std::string first, last;
    // Index of the default item, or -1 when the layout selects nothing and the choice text stays
    // empty.
    int selected;
    // Entry numbers shown beside the choice; entry1 is checked only when this set is not empty.
    std::set<int> entries;
    std::string entry1;
};

TEST(FieldLayouts, SingleChoiceLayouts) {
    // 0x46 offers three instructions for types 1 and 2 but two for types 5 and 6, each with an
    // entry for the value.
    const ChoiceCase cases[] = {
        {0x19, 1, "Option", 2, "Resume", "Pause", 1, {}, ""},
        {0x1B, 0, "Abort Flag", 2, "Abort Cycle", "Abort Retry", -1, {}, ""},
        {0x28, 10, "Option", 3, "Load Factory Settings", "Restore User Settings", 0, {}, ""},
        {0x29, 10, "Option", 3, "Get Empty/Full Status", "End with bin Full", 0, {}, ""},
        {0x2A, 10, "Option", 3, "Get Dump Status", "Dump Twice", 0, {}, ""},
        {0x2B, 10, "Option", 14, "Precision Ratio Off", "Precision Ratio Status", 0, {}, ""},
        {0x37, 0, "Status Flag", 3, "Mode Status", "Soft Start", -1, {}, ""},
        {0x3E, 1, "IP Mode ", 2, "DHCP", "STATIC IP", 0, {}, ""},
        {0x42, 2, "Mix Motor", 2, "Off", "On", 0, {}, ""},
        {0x46, 1, "*Instruction", 3, "*52 - DD Weigh Bin", "*72 - ADD Option", -1, {1}, "* Value"},
        {0x46, 2, "*Instruction", 3, "*52 - DD Weigh Bin", "*72 - ADD Option", -1, {1}, "* Value"},
        {0x46, 5, "*Instruction", 2, "*52 - DD Weigh Bin", "*82 - Prec. Ratio", -1, {1}, "* Value"},
        {0x46, 6, "*Instruction", 2, "*52 - DD Weigh Bin", "*82 - Prec. Ratio", -1, {1}, "* Value"},
        {0x53, 1, "Flag", 3, "No Batch", "Alarm and Continue", -1, {1}, "Batch Weight"},
        {0x56, 0, "Weight Units", 4, "Pounds", "Kilos", 0, {}, ""},
        {0x57, 0, "Keypress", 33, "0   ", "*   ", -1, {}, ""},
        {0x58, 0, "Remote Keypad", 2, "Off", "On", 0, {}, ""},
        {0x5A, 0, "Tag", 3, "Operator", "Work Order", 1, {1}, "Value"},
        {0x76, 5, "Select", 12, "Component 1", "Component C", 0, {1}, "Name"},
        {0x77, 6, "Select", 12, "Component 1", "Component C", 0, {}, ""},
    };
    for (const auto& c : cases) {
        // Prints the code in hex and the type in decimal, so a failing case is named the way the
        // table writes it.
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " type " << std::dec << c.type);
        const CommandForm form = laidOut(c.code, c.type);
        const auto& choice = form.choice(1);
        EXPECT_TRUE(choice.visible);
        EXPECT_TRUE(choice.enabled);
        EXPECT_EQ(choice.label, c.label);
        ASSERT_EQ(choice.items.size(), c.items);
        EXPECT_EQ(choice.items.front(), c.first);
        EXPECT_EQ(choice.items.back(), c.last);
        EXPECT_EQ(choice.selected, c.selected);
        // The choice text must be the default item, such as item 1 "Pause" for 0x19, or empty when
        // nothing is selected.
        EXPECT_EQ(choice.text, c.selected < 0 ? "" : choice.items[c.selected]);
        const Visible v = visibleOf(form);
        EXPECT_EQ(v.choices, std::set<int>{1});
        EXPECT_EQ(v.entries, c.entries);
        if (!c.entries.empty()) {
            EXPECT_EQ(form.entry(1).label, c.entry1);
        }
    }
}

TEST(FieldLayouts, GeneratedItemTexts) {
    // Items 1 to 12 name hoppers 1 to 12, between "Precision Ratio Off" at 0 and "Precision Ratio
    // Status" at 13, which makes the 14 items in the table.
    const auto ratio = laidOut(0x2B, 10).choice(1).items;
    EXPECT_EQ(ratio[1], "Precision On: Hopper 1");
    EXPECT_EQ(ratio[12], "Precision On: Hopper 12");
    // Key names are padded with spaces to four characters, so typed text must include the padding
    // to match an item.
    EXPECT_EQ(laidOut(0x57, 0).choice(1).items,
              (Strings{"0   ", "1   ", "2   ", "3   ", "4   ", "5   ", "6   ", "7   ", "8   ",
                       "9   ", "NAT ", "COL ", "ADD ", "DUMP", "EXIT", "FULL", "MIX ", "BTCH",
                       "FAST", "PARA", "CAL ", "HOLD", "OPER", "VIEW", "REG ", "SET ", "TIME",
                       "CE  ", "ZERO", "TAG ", "RECP", "ALRM", "*   "}));
}

TEST(FieldLayouts, EntryOnlyLayouts) {
    const std::tuple<int, int, std::string> cases[] = {
        {0x1E, 0, "Target Thruput"}, {0x21, 0, "Yield"},       {0x3A, 0, "New DS Rate"},
        {0x3B, 0, "New Voltage"},    {0x41, 0, "Steady Rate"}, {0x60, 4, "Record Number"},
    };
    for (const auto& [code, type, label] : cases) {
        const CommandForm form = laidOut(code, type);
        // These layouts show entry 1 alone, with no choice, no address and no display box, and
        // leave its text empty.
        EXPECT_EQ(visibleOf(form), (Visible{{}, {1}, {}, false})) << code;
        EXPECT_EQ(form.entry(1).label, label);
        EXPECT_EQ(form.entry(1).text, "");
    }
}

TEST(FieldLayouts, CommandsWithoutLayoutShowNothing) {
    // 0x99 is in no list; none of these codes has a layout for type 6.
    for (int code : {0x10, 0x11, 0x14, 0x16, 0x31, 0x47, 0x4A, 0x50, 0x5B, 0x79, 0x7B, 0x99}) {
        CommandForm form;
        // The form is dirtied first, so the test proves that a code without a layout still hides
        // choice 3 and empties entry 9.
        form.choice(3).visible = true;
        form.entry(9).text = "stale";
        applyOstrelLayout(form, code, 6);
        EXPECT_EQ(visibleOf(form), Visible{}) << code;
        EXPECT_EQ(form.entry(9).text, "");
    }
}

TEST(FieldLayouts, SetSettingsByComponentGroup) {
    const CommandForm four = laidOut(0x13, 5);
    // The four-component types 1 and 5 show choices 1-4 and entries 1-4 for the components, plus
    // entries 13-15 for recipe, work order and operator.
    EXPECT_EQ(visibleOf(four), (Visible{range(1, 4), {1, 2, 3, 4, 13, 14, 15}, {}, false}));
    const char* fixed[] = {"Regrind", "Natural", "Color", "Additive"};
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(four.choice(n).label, "Comp. Type");
        // Each component's kind is fixed by its position and the choice is disabled, so choice n
        // shows fixed[n-1] and cannot be changed.
        EXPECT_FALSE(four.choice(n).enabled) << n;
        EXPECT_EQ(four.choice(n).text, fixed[n - 1]);
        EXPECT_EQ(four.choice(n).items, (Strings{"Regrind", "Natural", "Color", "Additive"}));
        EXPECT_EQ(four.entry(n).label, "Comp. Setting");
    }
    EXPECT_EQ(four.entry(13).label, "Recipe");
    EXPECT_EQ(four.entry(14).label, "Work Order");
    EXPECT_EQ(four.entry(15).label, "Operator");

    for (int type : {2, 6, 7}) {
        const CommandForm twelve = laidOut(0x13, type);
        // The twelve-component types 2, 6 and 7 show twelve enabled choices that default to "OFF",
        // and entries 1-15, where 1-12 hold the settings.
        EXPECT_EQ(visibleOf(twelve), (Visible{range(1, 12), range(1, 15), {}, false})) << type;
        for (int n = 1; n <= 12; ++n) {
            EXPECT_TRUE(twelve.choice(n).enabled);
            EXPECT_EQ(twelve.choice(n).items, (Strings{"OFF", "Regrind", "Natural", "Additive"}));
            EXPECT_EQ(twelve.choice(n).text, "OFF");
            EXPECT_EQ(twelve.entry(n).label, "Comp. Setting");
        }
    }
    for (int type : {0, 4, 10})
        EXPECT_EQ(visibleOf(laidOut(0x13, type)), (Visible{{}, {13, 14, 15}, {}, false})) << type;
}

TEST(FieldLayouts, SetTotalsByComponentGroup) {
    const CommandForm four = laidOut(0x5F, 1);
    // Entry 1 holds the cycle count and entries 2-5 the four totals; the labels keep their leading
    // blanks.
    EXPECT_EQ(visibleOf(four), (Visible{{}, range(1, 5), {}, false}));
    Strings labels;
    for (int n = 1; n <= 5; ++n) labels.push_back(four.entry(n).label);
    EXPECT_EQ(labels, (Strings{"Cycle Count", " Regrind Total", " Natural Total", "   Color Total",
                               "Additive Total"}));

    const CommandForm twelve = laidOut(0x5F, 7);
    EXPECT_EQ(visibleOf(twelve), (Visible{{}, range(1, 13), {}, false}));
    // Component n's total is entry n+1, and components 10 to 12 are named A to C, so entry 11 is
    // "Comp A Total".
    EXPECT_EQ(twelve.entry(2).label, "Comp 1 Total");
    EXPECT_EQ(twelve.entry(10).label, "Comp 9 Total");
    EXPECT_EQ(twelve.entry(11).label, "Comp A Total");
    EXPECT_EQ(twelve.entry(13).label, "Comp C Total");

    // Type 10 shows only the cycle-count entry.
    EXPECT_EQ(visibleOf(laidOut(0x5F, 10)), (Visible{{}, {1}, {}, false}));
}

TEST(FieldLayouts, ParameterChoiceBySoftwareType) {
    const std::pair<int, std::size_t> sizes[] = {
        {0, 27}, {1, 93}, {5, 93}, {2, 51 + 168}, {6, 52 + 168}, {7, 53 + 192}, {4, 40}, {10, 0}};
    for (auto [type, size] : sizes) {
        for (int code : {0x44, 0x45, 0x74, 0x75}) {
            const CommandForm form = laidOut(code, type);
            EXPECT_EQ(form.choice(1).label, "Parameter");
            EXPECT_TRUE(form.choice(1).visible);
            EXPECT_TRUE(form.choice(1).editable);
            EXPECT_EQ(form.choice(1).items.size(), size) << type;
            EXPECT_EQ(form.choice(1).selected, -1);
            // Of the four codes, only 0x44 and 0x74 show an entry beside the parameter.
            EXPECT_EQ(form.entry(1).visible, code == 0x44 || code == 0x74);
        }
    }
    const Strings seven = parameterList(7);
    // In type 7 the per-component items start at 53 with 16 per component, so C-2TY sits at 53+16
    // and the list ends with component C's last item.
    EXPECT_EQ(seven[51], "PAR");
    EXPECT_EQ(seven[52], "PTA");
    EXPECT_EQ(seven[53], "C-1TY");
    EXPECT_EQ(seven[53 + 14], "C-1N1");
    EXPECT_EQ(seven[53 + 16], "C-2TY");
    EXPECT_EQ(seven.back(), "C-CN2");

    const Strings two = parameterList(2);
    EXPECT_EQ(two[14], " TH");
    EXPECT_EQ(two[50], "ROA");
    // Type 2's component blocks start at 51 with 14 items each, so C-1PO at 51+13 closes component
    // 1.
    EXPECT_EQ(two[51], "C-1TY");
    EXPECT_EQ(two[51 + 13], "C-1PO");
    EXPECT_EQ(two[51 + 14], "C-2TY");
    EXPECT_EQ(two.back(), "C-CPO");

    // The same three letters are " TH" at index 14 in type 2 but "TH " in types 6 and 1, at
    // different indexes.
    EXPECT_EQ(parameterList(6)[15], "TH ");
    EXPECT_EQ(parameterList(1)[26], "TH ");
    EXPECT_EQ(parameterList(1).back(), "SBO");
    EXPECT_EQ(parameterList(0).back(), "XOD");
    EXPECT_EQ(parameterList(4).back(), "V2F");
    EXPECT_TRUE(parameterList(3).empty());
    EXPECT_TRUE(parameterList(-1).empty());
    // Every type 1 item is exactly three characters long.
    for (const auto& item : parameterList(1)) EXPECT_EQ(item.size(), 3u) << item;
}

TEST(FieldLayouts, TypedParameterText) {
    CommandForm form = laidOut(0x45, 10);
    // With no items to match, type() keeps the typed text and selects nothing.
    form.choice(1).type("XYZ");
    EXPECT_EQ(form.choice(1).text, "XYZ");
    EXPECT_EQ(form.choice(1).selected, -1);
    form = laidOut(0x45, 0);
    form.choice(1).type("FUL");  // the text of an item selects it
    EXPECT_EQ(form.choice(1).selected, 1);
}

TEST(FieldLayouts, DateAndTimeFromTheClock) {
    // The fourth value, 5, selects "Friday", and 9, 4 and 0 fill hour, minute and second.
    const LocalClock clock = [] { return LocalDateTime{2031, 3, 7, 5, 9, 4, 0}; };
    const CommandForm form = laidOut(0x51, 1, clock);
    EXPECT_EQ(visibleOf(form), (Visible{{1}, range(1, 6), {}, false}));
    EXPECT_EQ(form.choice(1).label, "Day of Week");
    EXPECT_EQ(form.choice(1).items.size(), 7u);
    EXPECT_EQ(form.choice(1).text, "Friday");
    Strings labels, texts;
    for (int n = 1; n <= 6; ++n) {
        labels.push_back(form.entry(n).label);
        texts.push_back(form.entry(n).text);
    }
    EXPECT_EQ(labels, (Strings{"Year", "Month", "Day", "Hour", "Minute", "Second"}));
    // The year shows only its last two digits, without padding: 2031 gives "31" and 2000 gives
    // "0".
    EXPECT_EQ(texts, (Strings{"31", "3", "7", "9", "4", "0"}));

    const CommandForm sunday =
        laidOut(0x51, 0, [] { return LocalDateTime{2000, 12, 31, 0, 23, 59, 59}; });
    // A day-of-week value of 0 selects the first item.
    EXPECT_EQ(sunday.choice(1).selected, 0);
    EXPECT_EQ(sunday.entry(1).text, "0");
    EXPECT_EQ(sunday.entry(2).text, "12");
}

TEST(FieldLayouts, SetDispenseOrderSlots) {
    const CommandForm form = laidOut(0x78, 7);
    // Twelve slot choices, each with "OFF" first and then Component 1 to 12, so 13 items apiece.
    EXPECT_EQ(visibleOf(form), (Visible{range(1, 12), {}, {}, false}));
    for (int n = 1; n <= 12; ++n) {
        EXPECT_EQ(form.choice(n).label, "Slot " + std::to_string(n));
        EXPECT_EQ(form.choice(n).items.size(), 13u);
        EXPECT_EQ(form.choice(n).text, "OFF");
    }
    EXPECT_EQ(form.choice(12).items.back(), "Component 12");
}

TEST(FieldLayouts, SwitchingCommandsResetsTheForm) {
    CommandForm form;
    applyOstrelLayout(form, 0x5F, 2);
    // Entries 1 to 13 get 100 to 1300, so any text the switch failed to clear would show.
    for (int n = 1; n <= 13; ++n) form.entry(n).text = std::to_string(n * 100);
    applyOstrelLayout(form, 0x19, 2);
    EXPECT_EQ(visibleOf(form), (Visible{{1}, {}, {}, false}));
    for (const auto& e : form.entries) {
        EXPECT_EQ(e.text, "");
        EXPECT_EQ(e.label, "");
    }
    // The reset does not stop 0x19 from selecting its default item, "Pause".
    EXPECT_EQ(form.choice(1).text, "Pause");

    // Disabled choices come back enabled, their items gone.
    applyOstrelLayout(form, 0x13, 1);
    // Laying out 0x10 after 0x13 must re-enable the choices that 0x13 disabled for type 1, and
    // must drop their items.
    applyOstrelLayout(form, 0x10, 1);
    for (const auto& c : form.choices) {
        EXPECT_TRUE(c.enabled);
        EXPECT_TRUE(c.items.empty());
        EXPECT_EQ(c.selected, -1);
        EXPECT_EQ(c.text, "");
    }
}

TEST(FieldLayouts, AddressesAndDisplayTextSurviveTheReset) {
    CommandForm form;
    applyOstrelLayout(form, 0x3E, 1);
    EXPECT_EQ(visibleOf(form), (Visible{{1}, {}, {1, 2, 3}, false}));
    EXPECT_EQ(form.address(1).label, "Static IP ADDR");
    EXPECT_EQ(form.address(2).label, "MASK");
    EXPECT_EQ(form.address(3).label, "Default Gateway");
    // Only addresses 1 and 3 get octets, so address 2 stays blank through both layouts.
    form.address(1).set(192, 168, 1, 50);
    form.address(3).set(192, 168, 1, 1);
    form.displayBox.text = "LINE ONE\r\nLINE TWO";

    applyOstrelLayout(form, 0x70, 1);
    // 0x70 shows the display box alone and keeps its text.
    EXPECT_EQ(visibleOf(form), (Visible{{}, {}, {}, true}));
    EXPECT_EQ(form.displayBox.text, "LINE ONE\r\nLINE TWO");

    applyOstrelLayout(form, 0x3E, 1);
    // Going back hides the display box again but keeps its text and the octets set earlier.
    EXPECT_FALSE(form.displayBox.visible);
    EXPECT_EQ(form.displayBox.text, "LINE ONE\r\nLINE TWO");
    EXPECT_EQ(form.address(1).octets, (std::array<std::uint8_t, 4>{192, 168, 1, 50}));
    EXPECT_TRUE(form.address(2).blank);
    EXPECT_EQ(form.address(3).octets, (std::array<std::uint8_t, 4>{192, 168, 1, 1}));
}

TEST(FieldLayouts, ModbusTypeGetsNoOstrelLayout) {
    // Codes that lay out for other types, and the Modbus function codes 0x02 and 0x03, show
    // nothing for type 3.
    for (int code : {0x13, 0x44, 0x51, 0x02, 0x03})
        EXPECT_EQ(visibleOf(laidOut(code, 3)), Visible{}) << code;
}

// Every command that a list offers has either no layout or one whose fields exist on the form.
TEST(FieldLayouts, EveryCatalogueCommandLaysOut) {
    for (const auto& type : softwareTypes()) {
        // Modbus and the types without a list are skipped, because no layout applies to them.
        if (type.number == 3 || !hasCommandList(type.number)) continue;
        const auto list = commandList(type.number);
        for (const auto& e : list) {
            CommandForm form;
            applyOstrelLayout(form, e.code, type.number);
            for (const auto& c : form.choices) {
                if (!c.visible) continue;
                EXPECT_FALSE(c.label.empty()) << e.text;
                // A selected choice must show the item it selects; an unselected one is not
                // checked.
                if (c.selected >= 0) {
                    EXPECT_EQ(c.text, c.items[c.selected]);
                }
            }
            for (const auto& en : form.entries) {
                if (en.visible) {
                    EXPECT_FALSE(en.label.empty()) << e.text;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ostrel
