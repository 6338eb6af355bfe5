/*
 * Tests decodeCycleInfo, which turns a raw cycle-information block into 119 labelled rows: twelve
 * component sections of a heading plus eight fields, then a cycle section and an extrusion
 * section. The plain layout gives each component field 2 big-endian bytes in a 222-byte block. The
 * extended layout gives each field 4 bytes in a 436-byte block, with 16 bytes after the components
 * that no row reads. Bytes past the end of a short block read as zero, so the row count does not
 * depend on the block length.
 */
#include "tester/protocol/cycle_info.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tester/protocol/testing/recording_sink.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::pair<std::string, std::string>>;

// Decodes into a recording sink, expects no row marked view-only, and returns the logged label and
// value pairs in order.
Rows decode(const Bytes& block, bool extended) {
    testing::RecordingSink sink;
    decodeCycleInfo(sink, block, extended);
    for (const auto& row : sink.view) EXPECT_FALSE(row.viewOnly) << row.action;
    return sink.log;
}

// The labels in their order, the same for both layouts.
std::vector<std::string> expectedLabels() {
    // Components 10 to 12 are named with the hex digits A to C.
    const char* componentHeadings[] = {"*** Comp 1 ***", "*** Comp 2 ***", "*** Comp 3 ***",
                                       "*** Comp 4 ***", "*** Comp 5 ***", "*** Comp 6 ***",
                                       "*** Comp 7 ***", "*** Comp 8 ***", "*** Comp 9 ***",
                                       "*** Comp A ***", "*** Comp B ***", "*** Comp C ***"};
    std::vector<std::string> labels;
    for (const char* heading : componentHeadings) {
        labels.push_back(heading);
        for (const char* label : {"First WT", "First TI", "Actual", "Target", "Bail Time",
                                  "Retries", "Rate WT", "Rate TI"}) {
            labels.push_back(label);
        }
    }
    for (const char* label :
         {"*** Cycle Data ***", "Dispense Total", "Zero Tare", "Number", "*** Extrusion Data ***",
          "Steady Rate", "TMPSS", "TMPTD", "GTA", "TTA", "TPG_SIGN"}) {
        labels.push_back(label);
    }
    return labels;
}

bool isHeading(const std::string& label) {
    return label.front() == '*';
}

// Index of a row: component c (1-12) field f (0-7); or the rows after the components.
std::size_t componentRow(int c, int f) {
    // Each component takes nine rows, its heading and then eight fields: component 12 field 7
    // (Rate TI) is 9*11+1+7 = 107.
    return 9 * (c - 1) + 1 + f;
}
// Component rows end at 107, so 108 is the Cycle Data heading, 110 Zero Tare, 112 the Extrusion
// Data heading, and 118 is the last row.
constexpr std::size_t kDispenseTotal = 109, kNumber = 111, kSteadyRate = 113, kTpgSign = 118;

void put(Bytes& block, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    // Writes from `at` upward, so the first byte given is the most significant byte of a
    // big-endian value.
    for (std::uint8_t b : bytes) block[at++] = b;
}

TEST(CycleInfo, ZeroBlocksGiveAllLabelsInOrder) {
    // 222 and 436 are the full lengths of the plain and the extended block.
    for (const auto& [extended, size] : {std::pair{false, 222}, std::pair{true, 436}}) {
        SCOPED_TRACE(extended);
        const Rows rows = decode(Bytes(size, 0), extended);
        ASSERT_EQ(rows.size(), 119u);
        const std::vector<std::string> labels = expectedLabels();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].first, labels[i]);
            // Headings carry an empty value, and each field of an all-zero block reads "0".
            EXPECT_EQ(rows[i].second, isHeading(labels[i]) ? "" : "0") << labels[i];
        }
    }
}

TEST(CycleInfo, PlainLayoutOffsets) {
    Bytes block(222, 0);
    // In the plain layout component c starts at byte 16*(c-1) and field f sits 2*f after that, so
    // component 2 Actual (f = 2) is at 20 and component 12 Rate TI is at 176+14 = 190.
    put(block, 0, {0x00, 0x01});                // component 1 First WT
    put(block, 16 + 4, {0x01, 0x02});           // component 2 Actual
    put(block, 190, {0x12, 0x34});              // component 12 Rate TI
    put(block, 192, {0xFF, 0xFF});              // Dispense Total
    put(block, 196, {0x00, 0x07});              // Number
    // Steady Rate is four bytes wide even in the plain layout: 00 01 00 00 reads 65536.
    put(block, 198, {0x00, 0x01, 0x00, 0x00});  // Steady Rate
    // Values are unsigned: FF FF FF FE reads 4294967294, not -2.
    put(block, 218, {0xFF, 0xFF, 0xFF, 0xFE});  // TPG_SIGN
    const Rows rows = decode(block, false);
    ASSERT_EQ(rows.size(), 119u);
    EXPECT_EQ(rows[componentRow(1, 0)].second, "1");
    EXPECT_EQ(rows[componentRow(2, 2)].second, "258");
    EXPECT_EQ(rows[componentRow(12, 7)], (std::pair<std::string, std::string>{"Rate TI", "4660"}));
    EXPECT_EQ(rows[kDispenseTotal].second, "65535");
    EXPECT_EQ(rows[kNumber].second, "7");
    EXPECT_EQ(rows[kSteadyRate].second, "65536");
    EXPECT_EQ(rows[kTpgSign], (std::pair<std::string, std::string>{"TPG_SIGN", "4294967294"}));
}

TEST(CycleInfo, ExtendedLayoutOffsetsAndGap) {
    Bytes block(436, 0);
    // The extended layout gives each component 32 bytes and each field 4, so component 2 Actual is
    // at 32+8, and the components end at byte 384.
    put(block, 32 + 8, {0x00, 0x01, 0x00, 0x00});             // component 2 Actual
    put(block, 380, {0xFF, 0xFF, 0xFF, 0xFF});                // component 12 Rate TI
    // Bytes 384 to 399 lie between the last component and Dispense Total at 400.
    for (std::size_t i = 384; i < 400; ++i) block[i] = 0xAB;  // shown nowhere
    put(block, 400, {0x00, 0x00, 0x01, 0x00});                // Dispense Total
    put(block, 412, {0x00, 0x00, 0x00, 0x09});                // Steady Rate
    put(block, 432, {0x80, 0x00, 0x00, 0x00});                // TPG_SIGN
    const Rows rows = decode(block, true);
    ASSERT_EQ(rows.size(), 119u);
    EXPECT_EQ(rows[componentRow(2, 2)].second, "65536");
    EXPECT_EQ(rows[componentRow(12, 7)].second, "4294967295");
    EXPECT_EQ(rows[kDispenseTotal].second, "256");
    EXPECT_EQ(rows[kDispenseTotal + 1].second, "0");  // Zero Tare
    EXPECT_EQ(rows[kSteadyRate].second, "9");
    EXPECT_EQ(rows[kTpgSign].second, "2147483648");
    int nonZero = 0;
    for (const auto& row : rows) nonZero += !row.second.empty() && row.second != "0";
    // Only the five values written above are non-zero, so no row read the 0xAB bytes.
    EXPECT_EQ(nonZero, 5);  // the gap bytes changed no row
}

TEST(CycleInfo, ShortBlockReadsMissingBytesAsZero) {
    // 100 bytes of 0x01 fill 50 two-byte fields, each reading 0x0101 = 257: components 1 to 6 take
    // 48 of them and component 7 the first two, and every later field reads 0.
    const Rows rows = decode(Bytes(100, 0x01), false);
    ASSERT_EQ(rows.size(), 119u);
    for (int c = 1; c <= 6; ++c) {
        for (int f = 0; f < 8; ++f) EXPECT_EQ(rows[componentRow(c, f)].second, "257");
    }
    EXPECT_EQ(rows[componentRow(7, 0)].second, "257");  // bytes 96-97
    EXPECT_EQ(rows[componentRow(7, 1)].second, "257");  // bytes 98-99
    EXPECT_EQ(rows[componentRow(7, 2)].second, "0");
    EXPECT_EQ(rows[kTpgSign].second, "0");

    // Half a value: the missing low byte reads as 0x00.
    const Rows odd = decode(Bytes(1, 0x02), false);
    // A single byte 0x02 becomes the high byte of 0x0200 = 512.
    EXPECT_EQ(odd[componentRow(1, 0)].second, "512");
    // An empty block still yields all 119 rows.
    EXPECT_EQ(decode({}, true).size(), 119u);
}

}  // namespace
}  // namespace ostrel
