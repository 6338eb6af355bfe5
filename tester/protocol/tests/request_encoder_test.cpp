/*
 * Tests check that the request encoder turns a filled command form into a device frame. Each table
 * case lays out a form for its command code and software type, using a fixed clock. It then
 * applies its Fill, encodes with device id 0x21, and compares the bytes between the code byte and
 * the checksum with an expected hex string. Further tests cover whole frames with their checksum,
 * and the three codes that encode to address and code only. Another checks that every catalogue
 * command of each listed software type is in the table and gives a checked frame. The
 * parameter-code and key-code helpers are tested directly.
 */
#include "tester/protocol/request_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tester/protocol/catalogue.h"
#include "tester/protocol/field_layouts.h"
#include "tester/protocol/frame_checks.h"
#include "tester/protocol/testing/frames.h"

namespace ostrel {
namespace {

using testing::hexText;

// Joins n copies of unit with single spaces, matching the spacing of hexText. For example,
// repeat("00", 3) gives "00 00 00". An n of zero or less, or an empty unit, gives "".
std::string repeat(const std::string& unit, int n) {
    std::string s;
    // The separator is skipped before the first copy, and a multi-byte unit such as kBillion is
    // repeated as a whole group.
    for (int i = 0; i < n; ++i) s += (s.empty() || unit.empty() ? "" : " ") + unit;
    return s;
}

// A form as the window holds it after choosing the command: its layout applied, then filled.
using Fill = std::function<void(CommandForm&)>;

// One table row. The name only labels failures through SCOPED_TRACE.
struct Case {
    const char* name;
    // Software type number, passed both to the layout and to the encoder.
    int type;
    // Command code, expected back as the frame's second byte.
    int code;
    Fill fill;
    std::string payload;  // hex, without device id, command code and checksum
};

// A fixed clock, so layouts that prefill the date are deterministic. The "from the clock" case
// expects 00 30 20 10 03 14 05 24. These are the clock's values in reverse order, with 2024 sent
// as 24 and the 2 sent as 03.
const LocalClock kClock = [] { return LocalDateTime{2024, 5, 14, 2, 10, 20, 30}; };

// Overwrites the text of each numbered entry in list order, so a later pair for the same entry
// wins.
Fill entries(std::initializer_list<std::pair<int, const char*>> values) {
    return [values](CommandForm& f) {
        for (auto [n, text] : values) f.entry(n).text = text;
    };
}
// Selects item index on the given choice. The table passes -1 to leave a choice unselected.
Fill pick(int choice, int index) {
    return [=](CommandForm& f) { f.choice(choice).select(index); };
}
// Runs a and then b, so b wins wherever both touch the same control.
Fill both(Fill a, Fill b) {
    return [=](CommandForm& f) {
        a(f);
        b(f);
    };
}
// Leaves the form exactly as the layout made it, so the expected payload shows the layout's
// defaults.
const Fill kAsLaidOut = [](CommandForm&) {};

// 1000000000 written as four big-endian bytes. In the 12-component totals case, twelve such
// entries sum to 12000000000. Modulo 2^32 that is 3410065408, which is 0xCB417800, the case's last
// four bytes. In the 4-component case only entries 2 to 5 count: 1+2+3+4 = 0x0A.
const std::string kBillion = "3B 9A CA 00";

// Payloads depend on the type as well as the code. Over-range date fields show the rule: an hour
// of 25 becomes 23, 60 minutes and 75 seconds become 59, and a year of 150 becomes 99. A month of
// 40 becomes 08 and a day of 70 becomes 06, while blank or non-numeric text reads as 00.
std::vector<Case> cases() {
    // Worked numbers from the rows: 16777221 is 0x1000005, so only 00 00 05 is sent. 70000 is
    // 0x11170 and keeps 11 70. 4294967296 is one past the 32-bit maximum and encodes as zero. "
    // 12abc" reads as 12 and "-5" as 0.
    return {
        {"get totals", 0, 0x10, kAsLaidOut, ""},
        {"settings arcus: recipe, work order low 24 bits, operator", 0, 0x13,
         entries({{13, "1"}, {14, "16777221"}, {15, "7"}}), "00 01 00 00 05 00 07"},
        {"settings elvan", 10, 0x13, entries({{13, "258"}, {14, "65536"}, {15, "65535"}}),
         "01 02 01 00 00 FF FF"},
        {"settings 4 components", 5, 0x13,
         entries({{1, "100"}, {2, "200"}, {3, "300"}, {4, "400"}, {13, "1"}, {14, "2"}, {15, "3"}}),
         "01 00 64 02 00 C8 03 01 2C 03 01 90 " + repeat("00", 24) + " 00 01 00 00 02 00 03"},
        {"settings 4 components, borea", 1, 0x13, kAsLaidOut,
         "01 00 00 02 00 00 03 00 00 03 00 00 " + repeat("00", 24) + " " + repeat("00", 7)},
        {"settings 12 components", 6, 0x13,
         both(both(pick(1, 1), pick(3, -1)), entries({{1, "10"}, {12, "65538"}, {15, "9"}})),
         "01 00 0A 00 00 00 FF 00 00 " + repeat("00 00 00", 8) + " 00 00 02 00 00 00 00 00 00 09"},
        {"settings 12 components, additive", 2, 0x13, both(pick(12, 3), entries({{12, "1"}})),
         repeat("00 00 00", 11) + " 03 00 01 " + repeat("00", 7)},
        {"remote pause default", 1, 0x19, kAsLaidOut, "01"},
        {"remote pause resume", 2, 0x19, pick(1, 0), "00"},
        {"stop cycle nothing selected", 0, 0x1B, kAsLaidOut, "01"},
        {"stop cycle abort cycle", 0, 0x1B, pick(1, 0), "01"},
        {"stop cycle abort retry", 7, 0x1B, pick(1, 1), "02"},
        {"target thruput max", 0, 0x1E, entries({{1, "4294967295"}}), "FF FF FF FF"},
        {"target thruput overflow reads 0", 0, 0x1E, entries({{1, "4294967296"}}), "00 00 00 00"},
        {"target thruput leading blanks and trailing text", 0, 0x1E, entries({{1, "  12abc"}}),
         "00 00 00 0C"},
        {"target thruput no digits", 0, 0x1E, entries({{1, "-5"}}), "00 00 00 00"},
        {"get target throughput", 0, 0x1D, kAsLaidOut, ""},
        {"get yield", 0, 0x1F, kAsLaidOut, ""},
        {"set yield", 6, 0x21, entries({{1, "1000"}}), "00 00 03 E8"},
        {"save/restore default", 10, 0x28, kAsLaidOut, "00"},
        {"save/restore restore", 10, 0x28, pick(1, 2), "02"},
        {"end empty", 10, 0x29, pick(1, 1), "01"},
        {"extra bin dump", 10, 0x2A, pick(1, 2), "02"},
        {"precision ratio hopper 12", 10, 0x2B, pick(1, 12), "0C"},
        {"precision ratio status", 10, 0x2B, pick(1, 13), "0E"},
        {"precision ratio nothing", 10, 0x2B, pick(1, -1), "0E"},
        {"precision ratio off", 10, 0x2B, kAsLaidOut, "00"},
        {"controller type", 0, 0x31, kAsLaidOut, ""},
        {"cycle weight and time", 0, 0x32, kAsLaidOut, ""},
        {"status", 0, 0x35, kAsLaidOut, ""},
        {"address", 0, 0x36, kAsLaidOut, ""},
        {"start/stop nothing selected", 0, 0x37, kAsLaidOut, "FF"},
        {"start/stop soft start", 0, 0x37, pick(1, 2), "02"},
        {"get display", 0, 0x38, kAsLaidOut, ""},
        {"rate and cpl", 0, 0x39, kAsLaidOut, ""},
        {"downstream rate low 16 bits", 0, 0x3A, entries({{1, "70000"}}), "11 70"},
        {"downstream voltage", 0, 0x3B, entries({{1, "500"}}), "01 F4"},
        {"extrusion mode", 0, 0x3C, kAsLaidOut, ""},
        {"target ptr", 0, 0x3D, kAsLaidOut, ""},
        {"ip mode static", 1, 0x3E,
         [](CommandForm& f) {
             f.choice(1).select(1);
             f.address(1).set(192, 168, 1, 50);
             f.address(2).set(255, 255, 255, 0);
             f.address(3).set(192, 168, 1, 1);
         },
         "00 00 C0 A8 01 32 FF FF FF 00 C0 A8 01 01"},
        {"ip mode dhcp, blank addresses", 5, 0x3E, kAsLaidOut,
         "00 01 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"steady state rate get", 0, 0x40, kAsLaidOut, ""},
        {"steady state rate set", 0, 0x41, entries({{1, "123456"}}), "00 01 E2 40"},
        {"mixer on", 1, 0x42, pick(1, 1), "01"},
        {"mixer default off", 1, 0x42, kAsLaidOut, "00"},
        {"set parameter component text, 12 components", 6, 0x44,
         [](CommandForm& f) {
             // On type 6, "C-" followed by a hex digit becomes one component byte plus the next
             // two characters: B gives 0B 50 4F. The value 300 follows as the two bytes 01 2C.
             f.choice(1).type("C-BPO");
             f.entry(1).text = "300";
         },
         "0B 50 4F 01 2C"},
        {"set parameter component text, 4 components", 1, 0x44,
         [](CommandForm& f) {
             // On type 1 the same text is not rewritten, and its first three characters go out as
             // 43 2D 42.
             f.choice(1).type("C-BPO");
             f.entry(1).text = "300";
         },
         "43 2D 42 01 2C"},
        {"set parameter listed item", 1, 0x44, both(pick(1, 26), entries({{1, "65537"}})),
         "54 48 20 00 01"},
        {"get parameter", 0, 0x45, pick(1, 0), "46 4C 47 00 00"},
        {"get parameter component item", 2, 0x45, [](CommandForm& f) { f.choice(1).type("C-ATY"); },
         "0A 54 59 00 00"},
        {"get parameter lower-case hex digit", 7, 0x45,
         [](CommandForm& f) { f.choice(1).type("C-cN2"); }, "0C 4E 32 00 00"},
        {"get parameter short typed text", 10, 0x45, [](CommandForm& f) { f.choice(1).type("A"); },
         "41 00 00 00 00"},
        {"get parameter nothing", 10, 0x45, kAsLaidOut, "00 00 00 00 00"},
        {"cirra get parameter", 4, 0x45, pick(1, 39), "56 32 46 00 00"},
        {"cirra set parameter", 4, 0x44, both(pick(1, 0), entries({{1, "7"}})), "44 52 59 00 07"},
        {"function value weigh bin", 1, 0x46, both(pick(1, 0), entries({{1, "3"}})), "52 01"},
        {"function value prec ratio", 5, 0x46, both(pick(1, 1), entries({{1, "31"}})), "82 0F"},
        {"function value add option", 2, 0x46, both(pick(1, 2), entries({{1, "18"}})), "72 02"},
        {"function value nothing", 1, 0x46, entries({{1, "18"}}), ""},
        {"get function value", 1, 0x47, kAsLaidOut, ""},
        {"cirra get status", 4, 0x4A, kAsLaidOut, ""},
        {"cycle weight and time ex", 0, 0x4F, kAsLaidOut, ""},
        {"software version", 4, 0x50, kAsLaidOut, ""},
        {"date and time from the clock", 0, 0x51, kAsLaidOut, "00 30 20 10 03 14 05 24"},
        {"date and time clamps and masks", 0, 0x51,
         both(pick(1, 6),
              entries({{1, "31"}, {2, "13"}, {3, "45"}, {4, "25"}, {5, "60"}, {6, "75"}})),
         "00 59 59 23 07 45 13 31"},
        {"date and time masks wrap, weekday none", 1, 0x51,
         both(pick(1, -1),
              entries({{1, "150"}, {2, "40"}, {3, "70"}, {4, ""}, {5, "x"}, {6, "0"}})),
         "00 00 00 00 00 06 08 99"},
        {"silence alarm", 0, 0x52, kAsLaidOut, ""},
        {"batch weight, flag none", 1, 0x53, entries({{1, "500"}}), "01 F4 FF"},
        {"batch weight, alarm and continue", 1, 0x53, both(pick(1, 2), entries({{1, "1"}})),
         "00 01 02"},
        {"batch info", 1, 0x54, kAsLaidOut, ""},
        {"get weight units", 0, 0x55, kAsLaidOut, ""},
        {"weight units pounds", 0, 0x56, kAsLaidOut, "00"},
        {"weight units ounces", 0, 0x56, pick(1, 1), "01"},
        {"weight units grams", 0, 0x56, pick(1, 2), "02"},
        {"weight units kilos", 0, 0x56, pick(1, 3), "04"},
        {"weight units nothing", 0, 0x56, pick(1, -1), "FF"},
        {"keystroke 0", 0, 0x57, pick(1, 0), "30"},
        {"keystroke NAT", 1, 0x57, pick(1, 10), "41"},
        {"keystroke FAST", 2, 0x57, pick(1, 18), "49"},
        {"keystroke OPER", 5, 0x57, pick(1, 22), "4F"},
        {"keystroke TAG", 6, 0x57, pick(1, 29), "65"},
        {"keystroke ALRM", 10, 0x57, pick(1, 31), "6B"},
        {"keystroke *", 0, 0x57, pick(1, 32), "2A"},
        {"keystroke none: no key byte (Send refuses it first)", 0, 0x57, kAsLaidOut, ""},
        {"remote keypad on", 0, 0x58, pick(1, 1), "01"},
        {"tag recipe default", 0, 0x5A, entries({{1, "5"}}), "52 43 00 00 00 05"},
        {"tag operator", 0, 0x5A, both(pick(1, 0), entries({{1, "16909060"}})),
         "4F 50 01 02 03 04"},
        {"tag work order", 7, 0x5A, pick(1, 2), "57 4F 00 00 00 00"},
        {"tag nothing", 7, 0x5A, pick(1, -1), "00 00 00 00 00 00"},
        {"serial number", 0, 0x5E, kAsLaidOut, ""},
        {"totals, 12 components, sum wraps", 2, 0x5F,
         entries({{1, "7"},
                  {2, "1000000000"},
                  {3, "1000000000"},
                  {4, "1000000000"},
                  {5, "1000000000"},
                  {6, "1000000000"},
                  {7, "1000000000"},
                  {8, "1000000000"},
                  {9, "1000000000"},
                  {10, "1000000000"},
                  {11, "1000000000"},
                  {12, "1000000000"},
                  {13, "1000000000"}}),
         "00 07 " + repeat(kBillion, 12) + " CB 41 78 00"},
        {"totals, 4 components, hidden entries read 0", 1, 0x5F,
         entries({{1, "65535"}, {2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}}),
         "FF FF 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 " + repeat("00 00 00 00", 8) +
             " 00 00 00 0A"},
        {"totals, cycle count only", 10, 0x5F, entries({{1, "3"}}),
         "00 03 " + repeat("00 00 00 00", 13)},
        {"alarm log record", 4, 0x60, entries({{1, "300"}}), "2C"},
        {"extended display", 0, 0x70, kAsLaidOut, ""},
        {"cirra display", 4, 0x70, kAsLaidOut, ""},
        {"totals ex", 5, 0x72, kAsLaidOut, ""},
        {"peek totals ex", 5, 0x73, kAsLaidOut, ""},
        {"peek totals", 5, 0x11, kAsLaidOut, ""},
        {"get settings", 5, 0x14, kAsLaidOut, ""},
        {"clear totals", 5, 0x18, kAsLaidOut, ""},
        {"clear totals immediately", 5, 0x1C, kAsLaidOut, ""},
        {"set parameter ex", 7, 0x74, both(pick(1, 52), entries({{1, "70000"}})),
         "50 54 41 00 01 11 70"},
        {"get parameter ex: four zero bytes", 7, 0x75, pick(1, 52), "50 54 41 00 00 00 00"},
        {"get parameter ex component", 6, 0x75, pick(1, 52 + 14 * 11 + 13), "0C 50 4F 00 00 00 00"},
        {"set name empty", 5, 0x76, pick(1, 11), "0C " + repeat("00", 64)},
        {"set name 31 letters", 6, 0x76, entries({{1, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"}}),
         "01 " +
             repeat("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A",
                    1) +
             " 41 42 43 44 45 " + repeat("00", 33)},
        {"set name cut to 31 characters", 7, 0x76,
         entries({{1, "abcdefghijklmnopqrstuvwxyz0123456789"}}),
         "01 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 75 76 77 78 79 7A 30 31 "
         "32 "
         "33 34 " +
             repeat("00", 33)},
        {"set name 21 three-byte characters fit", 5, 0x76,
         [](CommandForm& f) {
             // 21 three-byte characters take 63 bytes, leaving one zero to fill the 64-byte name
             // field after the slot byte.
             for (int i = 0; i < 21; ++i) f.entry(1).text += "\xE2\x82\xAC";
         },
         "01 " + repeat("E2 82 AC", 21) + " 00"},
        {"set name 22 three-byte characters are not cut", 5, 0x76,
         [](CommandForm& f) {
             // 22 such characters need 66 bytes. The expected payload is the slot byte and 64
             // zeros, so the text is dropped whole rather than cut inside a character. In the
             // surrogate case, the cut at 31 UTF-16 units splits the pair, and the lone half goes
             // out as EF BF BD.
             for (int i = 0; i < 22; ++i) f.entry(1).text += "\xE2\x82\xAC";
         },
         "01 " + repeat("00", 64)},
        {"set name surrogate pair split by the limit", 5, 0x76,
         entries({{1, "abcdefghijklmnopqrstuvwxyz0123\xF0\x9F\x98\x80"}}),
         "01 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 75 76 77 78 79 7A 30 31 "
         "32 "
         "33 EF BF BD " +
             repeat("00", 31)},
        {"get name", 6, 0x77, pick(1, 9), "0A"},
        {"get name default", 6, 0x77, kAsLaidOut, "01"},
        {"dispense order", 7, 0x78, both(pick(1, 12), pick(12, 5)),
         "0C " + repeat("00", 10) + " 05 00 00 00 00"},
        {"dispense order slot unselected", 7, 0x78, pick(2, -1),
         "00 FF " + repeat("00", 10) + " 00 00 00 00"},
        {"get dispense order", 7, 0x79, kAsLaidOut, ""},
    };
}

// The order matters: layout, then fill, then encode. This mirrors how the form is built before
// sending.
TEST(RequestEncoder, PayloadsFromFormValues) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        CommandForm form;
        applyOstrelLayout(form, c.code, c.type, kClock);
        c.fill(form);
        const auto frame = encodeRequest(0x21, c.code, c.type, form);
        // The frame needs a device id, a code and a checksum. Being an ASSERT, a failure here ends
        // the whole test, not just this case.
        ASSERT_GE(frame.size(), 3u);
        EXPECT_EQ(frame[0], 0x21);
        EXPECT_EQ(frame[1], c.code);
        EXPECT_TRUE(checksumMatches(frame));
        // Drops the id, the code and the trailing checksum, leaving only the payload to compare.
        EXPECT_EQ(hexText(std::span(frame).subspan(2, frame.size() - 3)), c.payload);
    }
}

// Each frame shown sums to 0xFF modulo 256, checksum included. For example, 01+10+EE = FF, and
// FF+52+AE = 1FF. An empty, unlaid form gives no payload for these codes.
TEST(RequestEncoder, WholeFrames) {
    CommandForm form;
    EXPECT_EQ(hexText(encodeRequest(1, 0x10, 0, form)), "01 10 EE");
    EXPECT_EQ(hexText(encodeRequest(255, 0x52, 6, form)), "FF 52 AE");
    // The layout is applied here without a clock argument, and the default for code 0x19 on type 1
    // sends 01.
    applyOstrelLayout(form, 0x19, 1);
    EXPECT_EQ(hexText(encodeRequest(1, 0x19, 1, form)), "01 19 01 E4");
}

// These three codes encode to the address and code alone, with no payload and no checksum byte.
TEST(RequestEncoder, SequencesWriteOnlyAddressAndCode) {
    CommandForm form;
    for (int code : {0x16, 0x5B, 0x7B}) {
        EXPECT_EQ(encodeRequest(7, code, 5, form),
                  (std::vector<std::uint8_t>{7, static_cast<std::uint8_t>(code)}));
    }
}

// Every command of every software type, laid out as the window lays it out, gives a checked frame
// whose payload is one of the forms the table above covers.
TEST(RequestEncoder, EveryCatalogueCommandIsCovered) {
    // Pairs record which codes the table tests under which exact type. The code set records which
    // codes it tests under any type.
    std::set<std::pair<int, int>> covered;
    std::set<int> coveredCodes;
    for (const auto& c : cases()) {
        covered.insert({c.type, c.code});
        coveredCodes.insert(c.code);
    }
    for (const auto& type : softwareTypes()) {
        // Type 3, and any type without a command list, is skipped.
        if (type.number == 3 || !hasCommandList(type.number)) continue;
        const auto list = commandList(type.number);
        bool typeCovered = false;
        for (const auto& e : list) {
            SCOPED_TRACE(std::string(e.text) + " on " + std::string(type.name));
            // Every listed code must appear somewhere in the table, except the three codes that
            // encode to two bytes.
            EXPECT_TRUE(coveredCodes.count(e.code) || e.code == 0x16 || e.code == 0x5B ||
                        e.code == 0x7B);
            // A type passes only if at least one of its own commands appears in the table under
            // that same type number.
            typeCovered = typeCovered || covered.count({type.number, e.code});
            CommandForm form;
            applyOstrelLayout(form, e.code, type.number, kClock);
            const auto frame = encodeRequest(3, e.code, type.number, form);
            // Only frame shape is checked here. Payload bytes are pinned by the table, not by this
            // loop.
            if (e.code == 0x16 || e.code == 0x5B || e.code == 0x7B) {
                EXPECT_EQ(frame.size(), 2u);
            } else {
                EXPECT_TRUE(checksumMatches(frame));
                EXPECT_EQ(frame[1], e.code);
            }
        }
        EXPECT_TRUE(typeCovered) << type.name;
    }
}

// Each code is three bytes. "C-" plus a hex digit becomes a component byte only for some types:
// type 2 gives 0A, while type 5 keeps the raw "C-A". Missing characters read as 0.
TEST(RequestEncoder, ParameterCodes) {
    using Code = std::array<std::uint8_t, 3>;
    EXPECT_EQ(parameterCode("FLG", 0), (Code{0x46, 0x4C, 0x47}));
    EXPECT_EQ(parameterCode("C-ATY", 2), (Code{0x0A, 0x54, 0x59}));
    EXPECT_EQ(parameterCode("C-ATY", 5), (Code{0x43, 0x2D, 0x41}));
    EXPECT_EQ(parameterCode("C-9", 6), (Code{0x09, 0x00, 0x00}));
    EXPECT_EQ(parameterCode("", 6), (Code{0, 0, 0}));
    // A leading space is kept as 0x20 rather than trimmed.
    EXPECT_EQ(parameterCode(" TH", 2), (Code{0x20, 0x54, 0x48}));
    // Each UTF-16 unit goes out as its low byte: U+0141 is 0x41.
    EXPECT_EQ(parameterCode("\xC5\x81"
                            "BC",
                            0),
              (Code{0x41, 0x42, 0x43}));
}

// Index i of the keypress list maps to the i-th character of keys. For example, index 18 is 'I'
// (0x49) and index 32 is '*'.
TEST(RequestEncoder, KeyCodes) {
    const std::string keys = "0123456789ABCDEFGHIKLMOQRSTXZehk*";
    ASSERT_EQ(keypressItems().size(), keys.size());
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) EXPECT_EQ(keyCodeOf(i), keys[i]);
    // Both one below the first index and one past the last index (33) give -1.
    EXPECT_EQ(keyCodeOf(-1), -1);
    EXPECT_EQ(keyCodeOf(33), -1);
}

}  // namespace
}  // namespace ostrel
