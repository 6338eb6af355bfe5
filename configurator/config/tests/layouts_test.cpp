// The dictionary, the model family table and every family's get and set over its record layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "configurator/config/dictionary.h"
#include "configurator/config/families.h"
#include "configurator/config/tests/fixtures.h"

namespace vexor::config {
namespace {

using test::ip;
using test::Rec;

// Lookup is expected to be exact: a lower-case spelling and a prefix of a real key both miss. A
// miss, including a null key, returns kDictionarySlots, which works as the not-found value. The
// same value also bounds the slot loop further down.
TEST(Dictionary, FindsKeysExactlyAndInSlotOrder) {
    EXPECT_EQ(findItem("D_CONF_1_SUM"), 0);
    EXPECT_EQ(findItem("D_CONF_NODE_NAME"), 3);
    EXPECT_STREQ(dictionaryItem(3).fileKey, "ServerName");
    EXPECT_STREQ(dictionaryItem(3).description, "[Server Name]");
    EXPECT_EQ(findItem("D_CONF_ASPP_FTX"), 115);
    EXPECT_STREQ(dictionaryItem(115).fileKey, "ASPPFtx");
    EXPECT_EQ(findItem("d_conf_node_name"), kDictionarySlots);
    EXPECT_EQ(findItem("D_CONF_NODE"), kDictionarySlots);
    EXPECT_EQ(findItem("NoSuchKey"), kDictionarySlots);
    EXPECT_EQ(findItem(nullptr), kDictionarySlots);
    // The twelve unused slots hold empty texts.
    EXPECT_STREQ(dictionaryItem(116).key, "");
    EXPECT_STREQ(dictionaryItem(127).fileKey, "");
    // Index 200 is expected to read as empty text as well, so dictionaryItem must accept indexes
    // past the last filled slot without failing.
    EXPECT_STREQ(dictionaryItem(200).key, "");
    // Several internal keys share one file key.
    int opMode = 0;
    // Each strcmp test adds 1 for a match. Four internal keys are expected to map to the one file
    // key OPMode, so a file key cannot be turned back into a unique internal key.
    for (int slot = 0; slot < kDictionarySlots; ++slot) {
        opMode += std::strcmp(dictionaryItem(slot).fileKey, "OPMode") == 0;
    }
    EXPECT_EQ(opMode, 4);
    // A file key can be the literal text "NULL" rather than an empty string.
    EXPECT_STREQ(dictionaryItem(findItem("D_CONF_ASYNC_VCTYPE1")).fileKey, "NULL");
    EXPECT_STREQ(dictionaryItem(findItem("D_CONF_EMODEM_QUIET")).description,
                 "[Ethernet Modem QUIT]");
}

// One expected row lookup: the record size of the matching family, or 0 where findFamily must
// return null.
struct LookupCase {
    std::uint16_t model;
    std::uint32_t firmware;
    std::size_t size;  // 0: no row
};

// The cases pin the firmware thresholds. Model 0x211 gives 852 bytes below 0x01040000 and 955 from
// there on. Model 0x311 has no row below 0x02010000, 1030 bytes up to 0x02020000 and 1139 from
// 0x02030000. Model 0x303 needs 0x01240000. Models 0x8211 and 0x8311 resolve like 0x211 and 0x311,
// but 0x4311 finds nothing.
TEST(FamilyTable, LookupByModelAndFirmware) {
    const LookupCase cases[] = {
        {0x211, 0x00000000, 852},   {0x211, 0x01030000, 852},  {0x211, 0x01040000, 955},
        {0x8211, 0x01039999, 852},  {0x8211, 0x09000000, 955}, {0x311, 0x02000000, 0},
        {0x311, 0x02010000, 1030},  {0x311, 0x02020000, 1030}, {0x311, 0x02030000, 1139},
        {0x8311, 0x02050000, 1139}, {0x301, 0x02030000, 1356}, {0x334, 0x02030000, 1356},
        {0x331, 0x02020000, 0},     {0x303, 0x01230000, 0},    {0x303, 0x01240000, 11580},
        {0x308, 0x02000000, 11580}, {0x4311, 0x02030000, 0},   {0x0000, 0x00000000, 0},
    };
    for (const LookupCase& c : cases) {
        const FamilyRoutines* f = findFamily(c.model, c.firmware);
        // The model and firmware are printed in hex, so a failing row can be matched to the table
        // above.
        SCOPED_TRACE(testing::Message() << std::hex << c.model << " " << c.firmware);
        if (c.size == 0) {
            EXPECT_EQ(f, nullptr);
        } else {
            // ASSERT leaves the whole test at the first unexpected miss, rather than dereferencing
            // a null family in f->size().
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->size(), c.size);
        }
    }
    // There are sixteen rows in all. Several models resolve to the same FamilyRoutines object, as
    // the next check shows.
    EXPECT_EQ(familyTable().size(), 16u);
    // One family shares get and set across its rows; the writers differ by row group.
    EXPECT_EQ(findFamily(0x301, 0x02030000), findFamily(0x334, 0x02030000));
    // The two 0x211 rows (852 and 955 bytes) must be distinct objects even though they belong to
    // one family.
    EXPECT_NE(findFamily(0x211, 0), findFamily(0x211, 0x01040000));
    // portSlots gives the slot count of a resolved family: 1 for 211, 4 for 0x302 and 16 for
    // 0x308. It gives 0 for null, so a failed findFamily can be passed in directly.
    EXPECT_EQ(portSlots(findFamily(0x211, 0)), 1);
    EXPECT_EQ(portSlots(findFamily(0x302, 0x02030000)), 4);
    EXPECT_EQ(portSlots(findFamily(0x308, 0x01240000)), 16);
    EXPECT_EQ(portSlots(nullptr), 0);
}

TEST(FamilyTable, MinimumFirmwareForTheUpdateNotice) {
    // minimumFirmware reports the lowest firmware bound among a model's rows.
    EXPECT_EQ(minimumFirmware(0x311), 0x02010000u);
    EXPECT_EQ(minimumFirmware(0x303), 0x01240000u);
    // The 211 rows start with no lower bound, so the next row's bound is taken.
    EXPECT_EQ(minimumFirmware(0x211), 0x01040000u);
    // A model with no rows gives 0.
    EXPECT_EQ(minimumFirmware(0x1234), 0u);
}

// ---- Every setting code through set and get, from the value forms and family lists. ----

enum class Form { Byte, Word, Address, Delimiter, Text, Raw16, Access };
// Server codes hold one value. Port codes hold one element per slot and are delivered for all
// slots at once. Table codes are set per slot, but get delivers a single element at offset 0.
enum class Scope { Server, Port, Table };

// The shape a code's value is expected to take: its value form, how it is indexed by slot, and for
// texts the field length in bytes.
struct CodeForm {
    Form form;
    Scope scope;
    std::size_t textLength;
};

// Codes not listed fall through to one byte per port. Inside 38 to 57, a code is a two-byte word
// when it lies in 38 to 49 and (code - 38) % 3 == 2. For example, 43 gives 5 % 3 == 2, a word,
// while 41 gives 0, an address. Codes 50 to 57 are all addresses.
CodeForm formOf(int code) {
    switch (code) {
        case 8:
            return {Form::Access, Scope::Server, 0};
        case 9:
            return {Form::Text, Scope::Server, 30};
        case 14:
            return {Form::Text, Scope::Server, 16};
        case 81:
        case 84:
            return {Form::Text, Scope::Server, 40};
        case 82:
            return {Form::Raw16, Scope::Server, 16};
        case 11:
        case 12:
        case 13:
        case 15:
        case 17:
        case 65:
        case 69:
        case 83:
            return {Form::Address, Scope::Server, 0};
        case 20:
        case 28:
        case 74:
            return {Form::Address, Scope::Port, 0};
        case 21:
        case 23:
        case 31:
        case 33:
        case 59:
        case 61:
        case 85:
        case 86:
            return {Form::Delimiter, Scope::Port, 0};
        case 19:
        case 25:
        case 26:
        case 29:
        case 35:
        case 36:
        case 58:
        case 63:
        case 73:
        case 78:
        case 79:
        case 87:
            return {Form::Word, Scope::Port, 0};
        case 64:
            return {Form::Word, Scope::Server, 0};
        case 10:
        case 22:
        case 24:
        case 32:
        case 34:
        case 60:
        case 62:
        case 66:
        case 67:
        case 88:
        case 89:
        case 90:
            return {Form::Byte, Scope::Server, 0};
        default:
            break;
    }
    if (code >= 38 && code <= 57) {
        // The range test on 38 to 49 keeps 50 to 57 out of the every-third rule, so 52 (14 % 3 ==
        // 2) stays an address.
        const bool port = (code >= 38 && code <= 49) && (code - 38) % 3 == 2;
        return {port ? Form::Word : Form::Address, Scope::Table, 0};
    }
    return {Form::Byte, Scope::Port, 0};
}

// kGetOnly: get delivers but set stores nothing. kSetOnly: set stores but get delivers nothing.
// kZero: set stores nothing and get delivers one zero byte per slot. kNone: the code does nothing
// either way.
enum Support { kNone, kGetSet, kGetOnly, kSetOnly, kZero };

// One instantiation of the parameterised tests: the model and firmware pick the family row, slots
// is the port count the record is built with, and support classifies each code from 1 to 92.
struct LayoutCase {
    const char* name;
    std::uint16_t model;
    std::uint32_t firmware;
    int slots;
    Support (*support)(int code);
    // gtest calls PrintTo to show the parameter, so failures name the case rather than dumping its
    // bytes.
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

// Linear search of a braced list; the lists are short enough for that.
bool in(int code, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The codes that every family carries.
bool common(int code) {
    // Besides the listed codes, 1 to 14 and the whole table range 38 to 57 are carried by each of
    // the four classifiers.
    return (code >= 1 && code <= 14) || in(code, {19, 20, 21, 23, 25, 26, 27, 28, 29, 30,
                                                  31, 33, 35, 36, 37, 58, 59, 61, 63, 68}) ||
           (code >= 38 && code <= 57);
}
// These six codes are get and set on 211, get only on 311, and absent on 3xx and 303.
bool flags(int code) {
    return in(code, {22, 24, 32, 34, 60, 62});
}

// On 211, code 70 reads as zeros, and the SNMP codes 81 to 84 exist only when snmp is true, which
// the 955-byte case passes.
Support support211(int code, bool snmp) {
    if (code == 70) return kZero;
    if (common(code) || flags(code)) return kGetSet;
    if (in(code, {15, 16, 17, 18, 64, 65, 66, 76, 77, 85, 86, 87, 88, 89, 90})) return kGetSet;
    if (snmp && code >= 81 && code <= 84) return kGetSet;
    return kNone;
}
// On 311, codes 81 to 87 are get and set and 88 and 89 get only, but only in the long layout (the
// 1139-byte case).
Support support311(int code, bool longLayout) {
    if (code == 70) return kZero;
    if (flags(code)) return kGetOnly;
    if (common(code) || in(code, {15, 16, 17, 18, 64, 65, 66, 67})) return kGetSet;
    if (longLayout && in(code, {81, 82, 83, 84, 85, 86, 87})) return kGetSet;
    if (longLayout && in(code, {88, 89})) return kGetOnly;
    return kNone;
}
// 3xx is the only family where code 70 fully round-trips and where 91 and 92 exist. It has no
// get-only or set-only codes.
Support support3xx(int code) {
    if (common(code) ||
        in(code, {15, 16, 17, 18, 69, 70, 72, 81, 82, 83, 84, 85, 86, 87, 91, 92})) {
        return kGetSet;
    }
    return kNone;
}
// On 303, codes 16 and 18 store a value that get never delivers; the alive-time test below shows
// where it lands.
Support support303(int code) {
    if (code == 70) return kZero;
    if (in(code, {16, 18})) return kSetOnly;
    if (common(code) || in(code, {72, 73, 74, 75, 76, 77, 78, 79, 80, 85, 86, 87})) return kGetSet;
    return kNone;
}

// A valid value for the code in this family, different per slot so that a wrong stride shows.
std::vector<std::uint8_t> valueFor(const LayoutCase& lc, int code, int slot) {
    // The value depends on the slot, so a wrong stride returns a neighbour's value. Addresses are
    // 10.code.slot.7. A word for code 19 in slot 2 is 0x1200 + 0x130 + 2 = 0x1332, stored as
    // {0x32, 0x13}.
    const CodeForm cf = formOf(code);
    std::vector<std::uint8_t> v;
    // Low byte first, matching the little-endian reads done with le16 elsewhere.
    auto word = [&](std::uint16_t w) {
        v = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)};
    };
    // The 0x8000 variants count with their base model, and 0x308 counts with 0x303, as in the
    // family table.
    const bool f211 = lc.model == 0x211 || lc.model == 0x8211;
    const bool f311 = lc.model == 0x311 || lc.model == 0x8311;
    const bool f303 = lc.model == 0x303 || lc.model == 0x308;
    switch (cf.form) {
        case Form::Address:
            v = {10, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(slot), 7};
            return v;
        case Form::Word:
            word(static_cast<std::uint16_t>(0x1200 + 0x10 * code + slot));
            return v;
        case Form::Delimiter:
            // The high byte is 0, which the 211 and 311 tests show is the enabled form of a
            // delimiter.
            word(static_cast<std::uint16_t>(0x20 + slot));  // enabled
            return v;
        case Form::Text:
        case Form::Raw16: {
            std::string t =
                cf.form == Form::Raw16 ? "public community" : "Text" + std::to_string(code);
            v.assign(t.begin(), t.end());
            v.push_back(0);
            return v;
        }
        case Form::Access:
            v.assign(646, 0);
            // The pattern i * 7 + 1 is cut to a byte. The first six bytes stay zero because the
            // round-trip check expects fixed values there instead of the set ones.
            for (std::size_t i = 6; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 1);
            return v;
        case Form::Byte:
            break;
    }
    // 20 + slot is the fallback for byte codes with no family-specific rule.
    std::uint8_t b = static_cast<std::uint8_t>(20 + slot);  // times, ports, plain bytes
    switch (code) {
        case 1:
            // Codes 1 to 6 get values each family accepts: code 6 is 3 on 211, 0x80 on 311, 0xC0
            // on 303 and 0x20 otherwise.
            b = slot % 2 == 0 ? 0x0D : 0x0E;
            break;
        case 2:
            b = static_cast<std::uint8_t>(slot % 15);
            break;
        case 3:
            b = f311 ? 0x04 : (f303 ? 0x40 : 0x20);
            break;
        case 4:
            b = static_cast<std::uint8_t>(slot % 4);
            break;
        case 5:
            b = 0x08;
            break;
        case 6:
            b = f211 ? 3 : (f311 ? 0x80 : (f303 ? 0xC0 : 0x20));
            break;
        case 7:
        case 22:
        case 24:
        case 32:
        case 34:
        case 60:
        case 62:
        case 88:
        case 89:
        case 91:
        case 92:
        case 30:
        case 80:
            // The flag-like codes alternate 1 and 0 by slot so that neighbouring slots differ.
            // Code 7 shares the branch but is forced to 0.
            b = static_cast<std::uint8_t>(slot % 2 == 0 ? 1 : 0);
            if (code == 7) b = 0;
            break;
        case 10:
            b = 2;
            break;
        case 70:
            // Cycles through 2, 3 and 4 across slots.
            b = static_cast<std::uint8_t>(2 + slot % 3);
            break;
        case 72:
            b = static_cast<std::uint8_t>(0x0F + slot);  // no parity bits: stored as given
            break;
        case 75:
            b = static_cast<std::uint8_t>(slot % 4);
            break;
        default:
            break;
    }
    return {b};
}

// The bytes one slot's element takes in a per-port get: 2 for words and delimiters, 4 for
// addresses, 1 otherwise. Texts and the access block are compared on their own and never use this
// width.
std::size_t elementSize(const CodeForm& cf) {
    switch (cf.form) {
        case Form::Word:
        case Form::Delimiter:
            return 2;
        case Form::Address:
            return 4;
        default:
            return 1;
    }
}

// The family table under test is chosen entirely by the LayoutCase parameter.
class EveryCode : public ::testing::TestWithParam<LayoutCase> {};

// For each code: set every relevant slot, then check what set stored and what get returns,
// according to the code's support class.
TEST_P(EveryCode, SetThenGetGivesTheValueBack) {
    const LayoutCase& lc = GetParam();
    for (int code = 1; code <= 92; ++code) {
        SCOPED_TRACE(testing::Message() << lc.name << " code " << code);
        const Support s = lc.support(code);
        const CodeForm cf = formOf(code);
        // A fresh record for each code keeps an earlier code's bytes from breaking the all-zero
        // check.
        Rec r(lc.model, lc.firmware, static_cast<std::uint32_t>(lc.slots));
        ASSERT_NE(r.s->family, nullptr);
        // A server code is written once, with slot 0. Port and table codes are written once per
        // slot.
        const int slots = cf.scope == Scope::Server ? 1 : lc.slots;
        for (int slot = 0; slot < slots; ++slot) {
            const auto v = valueFor(lc, code, slot);
            r.f().set(r.bytes(), code, slot, v);
        }
        if (s == kNone || s == kGetOnly || s == kZero) {
            // Nothing stored; a fresh record is all zeros.
            EXPECT_TRUE(std::all_of(r.bytes().begin(), r.bytes().end(),
                                    [](std::uint8_t b) { return b == 0; }));
        }
        // get is called with fill 0xAB; a code it does not deliver must leave every output byte at
        // that fill.
        if (s == kNone || s == kSetOnly) {
            const auto out = r.get(code, 0, 0xAB);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) {
                return b == 0xAB;
            })) << "get delivered something";
            continue;
        }
        // Exactly one zero byte per slot: with 16 slots, out[0..15] are 0 and out[16] still holds
        // the fill.
        if (s == kZero) {
            const auto out = r.get(code, 0, 0xAB);
            const int n = lc.slots;
            for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], 0) << i;
            EXPECT_EQ(out[n], 0xAB);
            continue;
        }
        if (s == kGetOnly) continue;  // checked with the layout rules below
        const std::size_t es = elementSize(cf);
        for (int slot = 0; slot < slots; ++slot) {
            const auto want = valueFor(lc, code, slot);
            const auto out = r.get(code, slot, 0xAB);
            // Texts are compared as C strings, so padding or bytes after the terminator are not
            // compared.
            if (cf.form == Form::Text || cf.form == Form::Raw16) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())),
                          std::string(reinterpret_cast<const char*>(want.data())));
                continue;
            }
            // The access block must come back with 64 at bytes 0 and 4 and 0 at bytes 1 and 2, its
            // set payload from byte 6, and the fill still at byte 646.
            if (cf.form == Form::Access) {
                EXPECT_EQ(out[0], 64);
                EXPECT_EQ(out[1], 0);
                EXPECT_EQ(out[2], 0);
                EXPECT_EQ(out[4], 64);
                EXPECT_TRUE(std::equal(want.begin() + 6, want.end(), out.begin() + 6));
                EXPECT_EQ(out[646], 0xAB);
                continue;
            }
            // A port code's get delivers every slot, so slot 3 of a word code sits at bytes 6 and
            // 7. Server and table codes sit at offset 0.
            const std::size_t at = cf.scope == Scope::Port ? es * slot : 0;
            ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin() + at)) << "slot " << slot;
            // A per-port get fills exactly one element per slot.
            const std::size_t filled = cf.scope == Scope::Port ? es * lc.slots : es;
            // The byte just past the delivered data must still be the fill. For a 16-slot word
            // code that is out[32].
            EXPECT_EQ(out[filled], 0xAB) << "slot " << slot;
        }
    }
}

TEST_P(EveryCode, GetThenSetOfTheSameValueChangesNothing) {
    // Starting from a plausible record, writing back what get delivers must not disturb any other
    // byte: the property sheet and the merge do exactly this for the groups they carry.
    const LayoutCase& lc = GetParam();
    // The record starts with values a real device could hold, so get returns the stored forms
    // rather than those of an all-zero record.
    Rec r(lc.model, lc.firmware, static_cast<std::uint32_t>(lc.slots));
    r.text(kCodeServerName, "Before").num(kCodeIpConfig, 1).addr(kCodeIpAddress, "10.0.0.2");
    // Texts are space-padded on the server; a zero-filled field would come back padded.
    r.text(kCodePassword, "pw").text(kCodeSnmpLocation, "here").text(kCodeSnmpContact, "me");
    r.text(kCodeSnmpCommunity, "public");
    for (int p = 0; p < lc.slots; ++p) {
        r.num(kCodeOpMode, kModeTcpServer, p).num(kCodeHostAlive, 3, p);
        // Delimiter 0x000D has a zero high byte, so it is the enabled form, and parity 0x30 is set
        // on every port.
        r.num(kCodeServerDelimiter1, 0x000D, p).num(kCodeParity, 0x30, p);
    }
    // The reference copy of the record; every write-back must leave it byte for byte equal.
    const std::vector<std::uint8_t> before(r.bytes().begin(), r.bytes().end());
    for (int code = 1; code <= 92; ++code) {
        // Only codes that both get and set can round-trip. Get-only codes would store nothing and
        // prove nothing.
        if (lc.support(code) != kGetSet) continue;
        const CodeForm cf = formOf(code);
        const int slots = cf.scope == Scope::Server ? 1 : lc.slots;
        for (int slot = 0; slot < slots; ++slot) {
            const auto all = r.get(code, slot);
            const std::size_t es = elementSize(cf);
            std::vector<std::uint8_t> one;
            // A per-port get returns all slots, so the slot's own element is cut out before it is
            // passed to set.
            if (cf.scope == Scope::Port) {
                one.assign(all.begin() + es * slot, all.begin() + es * (slot + 1));
            } else {
                one = all;
            }
            r.f().set(r.bytes(), code, slot, one);
            // ASSERT stops at the first disturbing code and slot, which the message names.
            ASSERT_TRUE(std::equal(before.begin(), before.end(), r.bytes().begin()))
                << lc.name << " code " << code << " slot " << slot;
        }
    }
}

// Six parameter rows cover the families. Each row's name becomes the test-name suffix through the
// last lambda.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EveryCode,
    ::testing::Values(
        LayoutCase{"f211_852", 0x211, 0x01030000, 1, [](int c) { return support211(c, false); }},
        LayoutCase{"f211_955", 0x8211, 0x01040000, 1, [](int c) { return support211(c, true); }},
        LayoutCase{"f311_1030", 0x311, 0x02020000, 1, [](int c) { return support311(c, false); }},
        LayoutCase{"f311_1139", 0x8311, 0x02030000, 1, [](int c) { return support311(c, true); }},
        LayoutCase{"f3xx", 0x334, 0x02030000, 4, &support3xx},
        LayoutCase{"f303", 0x303, 0x01240000, 16, &support303}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The layout rules that bite. ----

TEST(Layout211, OneDelimiterServesEveryMode) {
    // 211 keeps one delimiter character at 0x32D, with the enable flags in 0x32C. Codes 21, 59 and
    // 85 read back what the client delimiter code set, and bit 0 of 0x32C is on.
    Rec r(0x211, 0x01040000, 1);
    r.num(kCodeClientDelimiter1, 0x003A);
    for (int code : {21, 59, 85}) EXPECT_EQ(r.u16(code), 0x003Au) << code;
    EXPECT_EQ(r.u8(kCodeDelimiterChar1), 0x3Au);
    EXPECT_EQ(r.u8(kCodeServerDelimiter1On), 1u);
    EXPECT_EQ(r.bytes()[0x32D], 0x3A);
    EXPECT_EQ(r.bytes()[0x32C] & 0x01, 0x01);
    // A high byte other than 0 disables it and keeps the character.
    r.num(kCodeServerDelimiter1, 0xFF3A);
    // The high byte comes back as 0xFF, so a disabled delimiter reads as 0xFF plus the kept
    // character.
    EXPECT_EQ(r.u16(kCodeUdpDelimiter1), 0xFF3Au);
    EXPECT_EQ(r.bytes()[0x32C] & 0x01, 0);
    EXPECT_EQ(r.bytes()[0x32D], 0x3A);
    // The flag codes reach the bit alone.
    r.num(kCodeHostDelimiter2On, 1);
    // Bit 0 was cleared by the disabled write above, so setting only the second flag leaves 0x32C
    // at exactly 0x02. The second delimiter then reads with high byte 0.
    EXPECT_EQ(r.bytes()[0x32C], 0x02);
    EXPECT_EQ(r.u16(kCodeServerDelimiter2) >> 8, 0u);
}

TEST(Layout211, IoControlBitsAndSharedFields) {
    Rec r(0x211, 0x01030000, 1);
    // Bit 7 must survive the three writes below.
    r.bytes()[0x56] = 0x80;  // a bit no code owns
    r.num(kCodeDataBits, 3).num(kCodeStopBits, 0x04).num(kCodeParity, 0x40);
    // 3 | 0x04 | 0x40 = 0x47, and with bit 7 kept this is 0xC7.
    EXPECT_EQ(r.bytes()[0x56], 0xC7);
    EXPECT_EQ(r.u8(kCodeParity), 0x40u);
    // A value with bits outside the setting's own changes only the setting's bits.
    r.num(kCodeDataBits, 0xFC);
    // 0xFC & 0x03 = 0, so only the two data-bit bits change and 0xC7 becomes 0xC4.
    EXPECT_EQ(r.bytes()[0x56], 0xC4);
    r.addr(kCodeModemDestIp, "1.2.3.4");
    // Codes 15, 17, 20 and 28 share one stored address.
    for (int code : {15, 17, 20, 28}) EXPECT_EQ(r.address(code), ip("1.2.3.4")) << code;
    r.num(kCodeHostAlive3, 42);
    // These six codes share one stored byte.
    for (int code : {16, 18, 27, 37, 66, 68}) EXPECT_EQ(r.u8(code), 42u) << code;
    // The 852-byte layout has no SNMP fields and nothing is written past it.
    r.text(kCodeSnmpLocation, "nowhere");
    // configRecord is read at 0x355, past the 852-byte layout, and must stay zero after the SNMP
    // write.
    EXPECT_EQ(r.s->configRecord[0x355], 0);
}

TEST(LayoutTexts, NamePaddingAndTrimming) {
    // The server name is a 30-byte field at offset 5. Byte 0x23 (5 + 30) follows it and is written
    // as 0 even for a full-length name.
    Rec r(0x311, 0x02030000, 1);
    r.bytes()[0x23] = 0x55;
    r.text(kCodeServerName, "abcdefghijklmnopqrstuvwxyz0123");  // exactly 30
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.bytes()[5]), 30),
              "abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_EQ(r.bytes()[0x23], 0);
    // Input past 30 characters is cut. Shorter input is padded with blanks, which str trims on
    // read.
    r.text(kCodeServerName, "abcdefghijklmnopqrstuvwxyz0123456");  // cut at 30
    EXPECT_EQ(r.str(kCodeServerName), "abcdefghijklmnopqrstuvwxyz0123");
    r.text(kCodeServerName, "ab c");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.bytes()[5]), 30),
              "ab c" + std::string(26, ' '));
    EXPECT_EQ(r.str(kCodeServerName), "ab c");
    // The password field has no terminator behind it.
    r.bytes()[0x34] = 0x99;
    // Writing an empty password leaves byte 0x34 alone.
    r.text(kCodePassword, "");
    EXPECT_EQ(r.str(kCodePassword), "");
    EXPECT_EQ(r.bytes()[0x34], 0x99);
    // The community is delivered raw, blanks included.
    r.text(kCodeSnmpCommunity, "pub");
    // The 16-byte community is returned with its padding: "pub" plus 13 blanks.
    EXPECT_EQ(r.str(kCodeSnmpCommunity), "pub" + std::string(13, ' '));
    r.text(kCodeSnmpContact, "ops");
    // Writing the contact is expected to leave byte 0x46C at 0.
    EXPECT_EQ(r.bytes()[0x46C], 0);
}

TEST(Layout311, StoredFormsOfModeIoAndDelimiters) {
    Rec r(0x311, 0x02030000, 1);
    // On 311 a stored 0 reads as kModePairSlave, and setting that mode writes 0 back to byte 0x52.
    EXPECT_EQ(r.u8(kCodeOpMode), kModePairSlave);  // stored 0
    r.num(kCodeOpMode, kModePairSlave);
    EXPECT_EQ(r.bytes()[0x52], 0);
    r.num(kCodeOpMode, kModeTcpClient);
    EXPECT_EQ(r.bytes()[0x52], kModeTcpClient);

    r.bytes()[0x62] = 0xF3;
    // The parity bits replaced here are 0x3C: 0xF3 & ~0x3C = 0xC3, and 0xC3 | 0x04 = 0xC7. The
    // flow bits 0xC0 are left alone, and code 6 reads them back.
    r.num(kCodeParity, 0x04);
    EXPECT_EQ(r.bytes()[0x62], 0xC7);
    EXPECT_EQ(r.u8(kCodeParity), 0x04u);
    EXPECT_EQ(r.u8(kCodeFlowControl), 0xC0u);
    r.num(kCodeFlowControl, 0x40);
    // A flow write replaces only 0xC0: 0xC7 becomes 0x47.
    EXPECT_EQ(r.bytes()[0x62], 0x47);

    r.num(kCodeServerDelimiter1, 0xFF3A);
    // Unlike 211, a disabled delimiter is stored as 0xFFFF, so the character 0x3A is not kept.
    EXPECT_EQ(le16(r.bytes(), 0x39D), 0xFFFFu);
    EXPECT_EQ(r.u8(kCodeServerDelimiter1On), 0u);
    r.num(kCodeServerDelimiter1, 0x003A);
    EXPECT_EQ(r.u8(kCodeServerDelimiter1On), 1u);
    // The flag codes read the word but cannot be set.
    r.num(kCodeServerDelimiter1On, 0);
    // The flag write leaves the word as the last delimiter write stored it.
    EXPECT_EQ(le16(r.bytes(), 0x39D), 0x003Au);
}

TEST(Layout3xx, ModeInterfaceAndPortSelector) {
    // 3xx with four slots keeps mode bytes at 0x2FD + slot.
    Rec r(0x304, 0x02030000, 4);
    // A stored 0 reads as Pair Connection (Slave) in the first slot only.
    auto modes = r.get(kCodeOpMode);
    EXPECT_EQ(modes[0], kModePairSlave);
    EXPECT_EQ(modes[1], 0);
    r.num(kCodeOpMode, kModePairSlave, 2);
    EXPECT_EQ(r.bytes()[0x2FD + 2], 0);

    // The interface is stored in two bytes per slot, at 0x56 + slot and 0x5A + slot. Slot 1 gets 1
    // in both, and slot 2 gets 1 and 0. Slot 0, still zero in both, reads as kInterfaceRs422.
    r.num(kCodeInterface, kInterfaceRs485Rts, 1).num(kCodeInterface, kInterfaceRs485Addc, 2);
    EXPECT_EQ(r.bytes()[0x57], 1);
    EXPECT_EQ(r.bytes()[0x5B], 1);
    EXPECT_EQ(r.bytes()[0x58], 1);
    EXPECT_EQ(r.bytes()[0x5C], 0);
    const auto ifs = r.get(kCodeInterface);
    EXPECT_EQ(ifs[0], kInterfaceRs422);
    EXPECT_EQ(ifs[1], kInterfaceRs485Rts);
    EXPECT_EQ(ifs[2], kInterfaceRs485Addc);
    const std::vector<std::uint8_t> before(r.bytes().begin(), r.bytes().end());
    // Interface values 0, 1, 5 and 6 are rejected, and the record must stay byte for byte
    // unchanged.
    for (int bad : {0, 1, 5, 6}) r.num(kCodeInterface, bad, 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), r.bytes().begin()));

    // Codes 22 and friends do not exist here; a port beyond the slots changes nothing.
    EXPECT_EQ(r.get(kCodeServerDelimiter1On, 0, 0x5A)[0], 0x5A);
    // With four slots, port 4 and port -1 are out of range, as is slot 9 for the table code; none
    // of the three writes may touch the record.
    r.num(kCodeBaudRate, 7, 4).num(kCodeBaudRate, 7, -1).addr(udpDestBeginCode(1), "1.1.1.1", 9);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), r.bytes().begin()));
    EXPECT_EQ(r.get(udpDestBeginCode(1), 4, 0x5A)[0], 0x5A);

    // Code 72 is the whole IO byte; codes 3 to 5 its parts.
    r.num(kCodeIoControl, 0x5F, 3);
    // The whole IO byte 0x5F reads back through code 5 as 0x50 and through code 4 as 0x0C.
    EXPECT_EQ(r.u8(kCodeParity, 3), 0x50u);
    EXPECT_EQ(r.u8(kCodeStopBits, 3), 0x0Cu);
}

TEST(Layout303, ParityMarkSpaceAndFlow) {
    Rec r(0x303, 0x01240000, 16);
    // 303 keeps an IO byte per port at 0x15 + slot and a port-flag byte at 0x1A36 + slot. Parity
    // bits 0x30 with flag bit 4 clear read as 0x40.
    r.bytes()[0x15 + 2] = 0x30;              // slot 2: both parity bits, port-flag bit 4 clear
    EXPECT_EQ(r.u8(kCodeParity, 2), 0x40u);  // space
    EXPECT_EQ(r.u8(kCodeIoControl, 2), 0x40u);
    // Writing 0x30 sets flag bit 4, and writing 0x40 clears it again while keeping 0x30 in the IO
    // byte. Writing 0x10 stores 0x10 plainly.
    r.num(kCodeParity, 0x30, 2);
    EXPECT_EQ(r.bytes()[0x1A36 + 2] & 0x10, 0x10);
    EXPECT_EQ(r.u8(kCodeParity, 2), 0x30u);
    r.num(kCodeParity, 0x40, 2);
    EXPECT_EQ(r.bytes()[0x1A36 + 2] & 0x10, 0);
    EXPECT_EQ(r.bytes()[0x15 + 2], 0x30);
    r.num(kCodeParity, 0x10, 2);
    EXPECT_EQ(r.bytes()[0x15 + 2], 0x10);

    // Flow control lives in the IO byte's top two bits, 0xC0.
    r.num(kCodeFlowControl, 0x40, 5);
    EXPECT_EQ(r.u8(kCodeFlowControl, 5), 0x40u);
    r.num(kCodeFlowControl, 0x00, 5);
    EXPECT_EQ(r.bytes()[0x15 + 5] & 0xC0, 0);
    r.num(kCodeFlowControl, 0xC0, 5);

    // Code 72: space is stored as both parity bits with the mark bit clear; the flow bits
    // belong to code 6 and stay.
    r.num(kCodeIoControl, 0x43, 5);
    // 0x43 with flow 0xC0 kept gives 0xF3: the parity bits 0x30 come from the space encoding and
    // the low bits 0x03 come from the value.
    EXPECT_EQ(r.bytes()[0x15 + 5], 0xF3);
    EXPECT_EQ(r.bytes()[0x1A36 + 5] & 0x10, 0);
    EXPECT_EQ(r.u8(kCodeIoControl, 5), 0x43u);
    r.num(kCodeIoControl, 0x37, 5);
    // 0x37 gives 0xF7 and sets flag bit 4, and the flow bits still read 0xC0.
    EXPECT_EQ(r.bytes()[0x15 + 5], 0xF7);
    EXPECT_EQ(r.bytes()[0x1A36 + 5] & 0x10, 0x10);
    EXPECT_EQ(r.u8(kCodeFlowControl, 5), 0xC0u);
}

TEST(Layout303, AliveTimeDrivesEveryPortFlag) {
    Rec r(0x308, 0x01240000, 8);
    // The record is built with 8 ports, but the 0x308 family has 16 slots, and alive times are
    // written for all 16 at 0x1A46 + slot.
    for (int p = 0; p < 16; ++p) r.num(kCodeServerAlive, p % 3 == 0 ? 0 : 5, p);
    r.num(kCodeServerAlive, 9, 5);
    // Slot 7's flag disagrees with its time; the next set puts every slot right.
    r.bytes()[0x1A36 + 7] |= 0x01;
    r.bytes()[0x1A46 + 7] = 0;
    // Server and client share the alive time, so slot 5's 9 becomes 0. The write also recomputes
    // bit 0 of every slot's flag byte from its time, correcting slot 7.
    r.num(kCodeClientAlive, 0, 5);
    for (int p = 0; p < 16; ++p) {
        const bool on = r.bytes()[0x1A46 + p] != 0;
        EXPECT_EQ(r.bytes()[0x1A36 + p] & 0x01, on ? 1 : 0) << p;
    }
    EXPECT_EQ(r.bytes()[0x1A36 + 5] & 0x01, 0);
    // Codes 16 and 18 store but deliver nothing.
    r.num(kCodePairMasterAlive, 33, 4);
    // Code 16 stores into the byte the host alive code reads, yet code 18 delivers nothing.
    EXPECT_EQ(r.u8(kCodeHostAlive, 4), 33u);
    EXPECT_EQ(r.get(kCodePairSlaveAlive, 0, 0x5A)[0], 0x5A);
}

TEST(Layout303, PasswordFifoModeAndDelimiters) {
    // The 303 password is written as 16 copies, 17 bytes apart from 0x265, each padded with blanks
    // to 16 characters.
    Rec r(0x303, 0x01240000, 16);
    r.text(kCodePassword, "secret");
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(r.bytes()[0x265 + 17 * k], k < 6 ? "secret"[k] : ' ') << k;
    }
    EXPECT_EQ(r.str(kCodePassword), "secret");
    r.text(kCodePassword, "two words");
    // Reading stops at the first blank, and input past 16 characters is cut.
    EXPECT_EQ(r.str(kCodePassword), "two");  // a blank ends it
    r.text(kCodePassword, "0123456789abcdefXYZ");
    EXPECT_EQ(r.str(kCodePassword), "0123456789abcdef");

    // The FIFO is bit 1 of the port-flag byte, inverted: clear reads 1, writing 0 sets the bit
    // (0x02), and writing 7 clears it.
    EXPECT_EQ(r.u8(kCodeUartFifo, 3), 1u);  // bit 1 clear
    r.num(kCodeUartFifo, 0, 3);
    EXPECT_EQ(r.bytes()[0x1A36 + 3], 0x02);
    r.num(kCodeUartFifo, 7, 3);
    EXPECT_EQ(r.bytes()[0x1A36 + 3], 0x00);

    r.num(kCodeOpMode, kModeUdp, 15);
    // UDP mode is stored in slot 15 as 0x8E and reads back as kModeUdp.
    EXPECT_EQ(r.bytes()[0x368 + 15], 0x8E);
    EXPECT_EQ(r.u8(kCodeOpMode, 15), kModeUdp);

    r.num(kCodeClientDelimiter2, 0x000A, 6);
    // The second delimiter character sits at 0x283A + slot, and its enable shows as 0x02 in the
    // delimiter bits. Clearing those bits makes the word read 0xFF0A.
    EXPECT_EQ(r.bytes()[0x283A + 6], 0x0A);
    EXPECT_EQ(r.u8(kCodeDelimiterBits, 6), 0x02u);
    EXPECT_EQ(r.u16(kCodeUdpDelimiter2, 6), 0x000Au);
    r.num(kCodeDelimiterBits, 0, 6);
    EXPECT_EQ(r.u16(kCodeHostDelimiter2, 6), 0xFF0Au);
    // Server and client share port, address, force transmit and inactivity.
    r.num(kCodeClientTcpPort, 4321, 9).addr(kCodeServerDestIp, "9.9.9.9", 9);
    EXPECT_EQ(r.u16(kCodeTcpPort303, 9), 4321u);
    EXPECT_EQ(r.address(kCodeDestIp303, 9), ip("9.9.9.9"));
}

TEST(FamilyRoutinesGetPort, OneSlotsElementAndUntouchedOutputForMissingCodes) {
    // getPort writes only the asked slot's element at the start of the output: a little-endian
    // port, a big-endian address or a single byte.
    Rec r(0x303, 0x01240000, 16);
    r.num(kCodeTcpPort303, 4321, 9).addr(kCodeDestIp303, "9.9.9.9", 9).num(kCodeBaudRate, 7, 9);
    const auto element = [&](int code, int port, std::uint8_t fill) {
        std::vector<std::uint8_t> out(8, fill);
        r.f().getPort(r.bytes(), code, port, out);
        return out;
    };
    EXPECT_EQ(le16(element(kCodeTcpPort303, 9, 0), 0), 4321u);
    EXPECT_EQ(be32(element(kCodeDestIp303, 9, 0), 0), ip("9.9.9.9"));
    EXPECT_EQ(element(kCodeBaudRate, 9, 0)[0], 7);
    // Codes this family does not deliver (16 is set only here, 91 belongs to family 3xx) leave
    // the output as it was, whichever port is asked for.
    for (int code : {kCodePairMasterAlive, kCodeInterfaceA}) {
        for (int port : {0, 5, 15}) {
            EXPECT_EQ(element(code, port, 0x5A), std::vector<std::uint8_t>(8, 0x5A))
                << code << " " << port;
        }
    }
}

TEST(LayoutBytes, BytesNoCodeReachesAreCarried) {
    // Untouched regions named by each layout; everything else is written by the default record.
    struct Region {
        std::uint16_t model;
        std::uint32_t firmware;
        std::uint32_t ports;
        std::size_t from, to;  // inclusive
    };
    const Region regions[] = {
        {0x211, 0x01030000, 1, 0x000, 0x004},  {0x211, 0x01030000, 1, 0x334, 0x353},
        {0x211, 0x01040000, 1, 0x334, 0x354},  {0x311, 0x02020000, 1, 0x000, 0x004},
        {0x311, 0x02020000, 1, 0x302, 0x383},  {0x311, 0x02030000, 1, 0x406, 0x406},
        {0x334, 0x02030000, 4, 0x000, 0x004},  {0x334, 0x02030000, 4, 0x046, 0x055},
        {0x303, 0x01240000, 16, 0x025, 0x0A4}, {0x303, 0x01240000, 16, 0x0F1, 0x264},
    };
    for (const Region& g : regions) {
        SCOPED_TRACE(testing::Message() << std::hex << g.model << " " << g.from);
        Rec r(g.model, g.firmware, g.ports);
        // Filling the record with 0xA5 makes any write inside a region show.
        for (std::size_t i = 0; i < r.bytes().size(); ++i) r.bytes()[i] = 0xA5;
        r.text(kCodeServerName, "n").text(kCodePassword, "p").text(kCodeSnmpLocation, "l");
        // Every code is written with 0x0101 on every port. The checks need only that no write
        // lands in a region, whether or not the family accepts that value.
        for (int code = 1; code <= 92; ++code) {
            for (int p = 0; p < static_cast<int>(g.ports); ++p) r.num(code, 0x0101, p);
        }
        for (std::size_t i = g.from; i <= g.to; ++i) EXPECT_EQ(r.bytes()[i], 0xA5) << i;
    }
}

}  // namespace
}  // namespace vexor::config
