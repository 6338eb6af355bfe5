/*
 * Tests for the command catalogue: the ordered software types, each type's command list and its
 * size, the codes that set types apart, how an entry's text yields its code, and the per-type
 * port, parity and component-group answers. Most checks turn a list into a set of codes through
 * codesOf, so a change to one list shows up as a set difference naming the missing or extra code.
 */
#include "tester/protocol/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace ostrel {
namespace {

// Gathers one type's codes into a set, which drops order and duplicates; a type without a list
// gives an empty set.
std::set<int> codesOf(int type) {
    std::set<int> codes;
    for (const auto& e : commandList(type)) codes.insert(e.code);
    return codes;
}

// Type numbers skip 9, so lookup must go by number and not by position: the tenth entry is type
// 10, and findSoftwareType(9) finds nothing.
TEST(Catalogue, SoftwareTypesInFormOrder) {
    const std::pair<int, std::string> expected[] = {
        {0, "Arcus Software"},     {1, "Borea/4 Software"},
        {2, "Borea/12 Software"},  {3, "Modbus"},
        {4, "Cirra Software"},     {5, "Dalen/4"},
        {6, "Dalen/12"},           {7, "Dalen/TS"},
        {8, "(Arcus-X Software)"}, {10, "Elvan Touchscreen"}};
    auto types = softwareTypes();
    ASSERT_EQ(types.size(), std::size(expected));
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(types[i].number, expected[i].first);
        EXPECT_EQ(types[i].name, expected[i].second);
    }
    EXPECT_EQ(findSoftwareType(9), nullptr);
    ASSERT_NE(findSoftwareType(10), nullptr);
    EXPECT_EQ(findSoftwareType(10)->name, "Elvan Touchscreen");
}

TEST(Catalogue, ListSizesByType) {
    // Types 1 and 2, and types 5 and 6, have equal sizes; the next test checks that they also have
    // equal codes.
    const std::pair<int, std::size_t> sizes[] = {{0, 37}, {1, 47}, {2, 47}, {3, 5},  {4, 5},
                                                 {5, 53}, {6, 53}, {7, 52}, {10, 48}};
    for (auto [type, size] : sizes) {
        EXPECT_TRUE(hasCommandList(type)) << type;
        EXPECT_EQ(commandList(type).size(), size) << type;
    }
    // Type 8 is a listed software type yet has no list, and numbers near or far outside the listed
    // ones must give an empty list rather than fail.
    for (int type : {8, 9, -1, 11, 31, 32, 1000}) {
        EXPECT_FALSE(hasCommandList(type)) << type;
        EXPECT_TRUE(commandList(type).empty()) << type;
    }
}

TEST(Catalogue, ListsDifferWhereTheTypesDo) {
    EXPECT_EQ(codesOf(1), codesOf(2));
    EXPECT_EQ(codesOf(5), codesOf(6));
    const auto seven = codesOf(7);
    for (int code : {0x57, 0x58, 0x70}) EXPECT_FALSE(seven.count(code)) << code;
    for (int code : {0x78, 0x79}) EXPECT_TRUE(seven.count(code)) << code;
    // Among the types checked, codes 0x28 to 0x2B occur only in type 10's list.
    for (int type : {0, 1, 2, 4, 5, 6, 7})
        for (int code : {0x28, 0x29, 0x2A, 0x2B}) EXPECT_FALSE(codesOf(type).count(code));
    for (int code : {0x28, 0x29, 0x2A, 0x2B}) EXPECT_TRUE(codesOf(10).count(code));
    // Type 0 lacks the Borea additions; type 10 lacks the cycle-info and Ex commands.
    for (int code : {0x18, 0x19, 0x3E, 0x42, 0x46, 0x47, 0x53, 0x54, 0x5B, 0x5F})
        EXPECT_FALSE(codesOf(0).count(code)) << code;
    for (int code : {0x5B, 0x5E, 0x70, 0x72, 0x7B}) EXPECT_FALSE(codesOf(10).count(code)) << code;
    EXPECT_EQ(codesOf(4), (std::set<int>{0x44, 0x45, 0x4A, 0x50, 0x70}));
    EXPECT_EQ(codesOf(3), (std::set<int>{0x02, 0x03, 0x04, 0x06, 0x10}));
}

// Every entry reads back its own code, and the list is in text order, which is code order.
TEST(Catalogue, EntryTextsYieldTheirCodesInAscendingOrder) {
    for (const auto& type : softwareTypes()) {
        // Type 8 is the only listed type for which hasCommandList is false.
        EXPECT_EQ(hasCommandList(type.number), type.number != 8);
        // Starts below every code, so a first entry with code 0 still passes the strictly-greater
        // check.
        int previous = -1;
        for (const auto& e : commandList(type.number)) {
            EXPECT_EQ(commandCodeOf(e.text, type.number), e.code) << e.text;
            EXPECT_GT(e.code, previous) << e.text;
            previous = e.code;
            const std::string prefix = type.number == 3 ? "Function Code " : "Cmd ";
            char digits[3];
            // Formats the code as two uppercase hex digits; for example, 0x1F gives "1F", the
            // digits the entry text must carry.
            std::snprintf(digits, sizeof digits, "%02X", e.code);
            // The five characters after the prefix are the two digits and " - ", so an entry with
            // code 0x1F must begin with the nine characters "Cmd 1F - ".
            EXPECT_EQ(std::string(e.text.substr(0, prefix.size() + 5)), prefix + digits + " - ");
        }
    }
}

TEST(Catalogue, CommandCodeFromText) {
    EXPECT_EQ(commandCodeOf("Cmd 1F - Get Yield *NEW COMMAND*", 1), 0x1F);
    // Modbus digits are read as hex as well: "10" gives 16.
    EXPECT_EQ(commandCodeOf("Function Code 10 - Write Multiple Holding Registers", 3), 16);
    EXPECT_EQ(commandCodeOf("Cmd 70 - Get Display", 4), 0x70);
    EXPECT_EQ(commandCodeOf("Cmd 70 - Get Extended Display", 0), 0x70);
    // Lowercase digits parse, and reading stops at the first non-hex character, so "7b-x" gives
    // 0x7B.
    EXPECT_EQ(commandCodeOf("Cmd 7b-x", 0), 0x7B);
    // An empty text gives kNoCommand, while a bare prefix or non-hex digits give 0.
    EXPECT_EQ(commandCodeOf("", 0), kNoCommand);
    EXPECT_EQ(commandCodeOf("", 3), kNoCommand);
    EXPECT_EQ(commandCodeOf("Cmd ", 0), 0);
    EXPECT_EQ(commandCodeOf("Cmd xx", 0), 0);
    // Too many digits saturate at 0x7FFFFFFF instead of wrapping.
    EXPECT_EQ(commandCodeOf("Cmd FFFFFFFFFFFF", 0), 0x7FFFFFFF);
}

TEST(Catalogue, SameCodeDifferentTexts) {
    // Yields the text of the type's 0x70 entry, or an empty string when its list has none.
    auto find70 = [](int type) {
        for (const auto& e : commandList(type))
            if (e.code == 0x70) return std::string(e.text);
        return std::string();
    };
    EXPECT_EQ(find70(0), "Cmd 70 - Get Extended Display");
    EXPECT_EQ(find70(4), "Cmd 70 - Get Display");
}

TEST(Catalogue, PortAndParityByType) {
    for (const auto& type : softwareTypes()) {
        const bool modbus = type.number == 3;
        // Modbus (type 3) alone gets port 502 and even parity; each other listed type gets 9999
        // and no even parity.
        EXPECT_EQ(defaultPortText(type.number), modbus ? "502" : "9999") << type.number;
        EXPECT_EQ(usesEvenParity(type.number), modbus) << type.number;
    }
}

TEST(Catalogue, ComponentGroups) {
    // Runs one past each end of the type numbers, so -1 and 11 must answer false for both groups.
    for (int t = -1; t <= 11; ++t) {
        EXPECT_EQ(isFourComponentType(t), t == 1 || t == 5) << t;
        EXPECT_EQ(isTwelveComponentType(t), t == 2 || t == 6 || t == 7) << t;
    }
}

}  // namespace
}  // namespace ostrel
