/*
 * Tests decodeOstrelReply, which turns a framed reply (device byte, reply code, data, checksum)
 * into labelled rows. It chooses them by the reply code, by the software type and, for parameter
 * reads, by the request that was sent. Fields sit mostly big-endian at fixed offsets. Bytes
 * missing from a short reply read as zero, and the checksum is never read as data. Device text is
 * escaped, so control characters show as \xNN. The helpers build frames with a correct checksum,
 * so each case writes only the bytes it cares about.
 */
#include "tester/protocol/reply_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tester/protocol/frame_checks.h"
#include "tester/protocol/testing/frames.h"
#include "tester/protocol/testing/recording_sink.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::pair<std::string, std::string>>;
using testing::hex;

// Device 1, the reply code and data as given, then the frame checksum.
Bytes frame(Bytes bytes) {
    // The checksum covers every byte before it, so each built frame passes the frame check.
    bytes.push_back(checksum(bytes));
    return bytes;
}
Bytes frame(const char* text) {
    return frame(hex(text));
}

// A reply of `size` bytes before the checksum, with `fields` written at their offsets.
Bytes reply(std::uint8_t code, std::size_t size,
            std::vector<std::pair<std::size_t, Bytes>> fields = {}) {
    // Unwritten bytes stay zero; size counts the device byte and the code but not the checksum.
    Bytes bytes(size, 0);
    bytes[0] = 1;
    bytes[1] = code;
    // Offsets are absolute within the frame, with the device byte at 0.
    for (auto& [at, value] : fields) std::copy(value.begin(), value.end(), bytes.begin() + at);
    return frame(bytes);
}

Rows decode(const Bytes& reply, int softwareType = 0, const Bytes& request = {},
            std::string* display = nullptr) {
    testing::RecordingSink sink;
    DisplayFn setDisplay;
    // The display callback stays empty unless the test passes a string to capture the display box
    // text.
    if (display) setDisplay = [display](std::string_view text) { *display = text; };
    decodeOstrelReply(sink, request, reply, softwareType, setDisplay);
    for (const auto& row : sink.view) EXPECT_FALSE(row.viewOnly) << row.action;
    return sink.log;
}

// One table row: the reply, the rows it must give, and the software type and request that some
// codes need.
struct Case {
    const char* name;
    Bytes reply;
    Rows rows;
    int softwareType = 0;
    Bytes request = {};
};

// Totals (0x10) hold the software type in byte 3, which also picks the hopper count (4 or 12), the
// cycle count in bytes 6-7, and 4-byte hoppers from byte 10, so 26 = 10 + 4*4. Totals Ex (0x72)
// widens the cycle count to 4 bytes and each hopper to 8 signed bytes from byte 8: FF..FF reads
// -1, and 80 00.. reads the lowest 64-bit value. Its system type shows as a bare number. The peek
// reply reporting type 7 gets the flow rows: 00 01 00 00 at 6 gives 65536, and 01 00 at 10 gives
// 256.
TEST(ReplyDecoder, RowsByReplyCode) {
    // The extrusion flag byte reads bit by bit: bit 0 Control ON, bit 1 Steady, bit 2 Thruput
    // against Voltage, bit 3 Grams against Tenths of Grams, bit 4 Yield against Weight, so 0x15
    // gives ON, Not Steady, Thruput, Tenths, Yield. Settings (0x14) give each component three
    // bytes from byte 4, a kind byte then a 16-bit setting, and four-component labels follow
    // position, not the kind byte. Recipe, operator and work order sit at 40, 42 and 44, the last
    // four bytes wide.
    const Case cases[] = {
        {"ack", hex("01 30 06 C8"), {{"ACK/NAK", "ACK"}}},
        {"nak", hex("01 30 15 B9"), {{"ACK/NAK", "NAK"}}},
        {"totals, 4 hoppers",
         reply(0x10, 26,
               {{2, hex("02 04 FF FF 00 07")},
                {10, hex("00 00 00 01 00 00 00 02 00 00 01 00 01 02 03 04")}}),
         {{"System Type", "10ths of Grams"},
          {"Software Type", "4"},
          {"Cycle Count", "7"},
          {"Hopper 1", "1"},
          {"Hopper 2", "2"},
          {"Hopper 3", "256"},
          {"Hopper 4", "16909060"}}},
        {"peek totals, flow layout",
         reply(0x11, 12, {{2, hex("00 07 00 09 00 01 00 00 01 00")}}),
         {{"System Type", "Grams"},
          {"Software Type", "7"},
          {"Cycle Count", "9"},
          {"Flow Accumulation", "65536"},
          {"Cycle Weigth", "256"}}},
        {"totals ex, 4 hoppers",
         reply(0x72, 40,
               {{2, hex("02 04 00 01 00 00")},
                {8, hex("FF FF FF FF FF FF FF FF 00 00 00 01 00 00 00 00")},
                {32, hex("80 00 00 00 00 00 00 00")}}),
         {{"System Type", "2"},
          {"Software Type", "4"},
          {"Cycle Count", "65536"},
          {"Hopper 1", "-1"},
          {"Hopper 2", "4294967296"},
          {"Hopper 3", "0"},
          {"Hopper 4", "-9223372036854775808"}}},
        {"no totals 20", frame("01 20"), {{"No Totals Available", ""}}},
        {"no totals 22", frame("01 22"), {{"No Totals Available", ""}}},
        {"settings, 4 components",
         reply(0x14, 48,
               {{2, hex("03 04 01 00 64 02 00 C8 03 01 2C 03 01 90")},
                {40, hex("00 05 00 06 00 01 00 00")}}),
         {{"System Type", "10ths of Grams, change to totals"},
          {"Software Type", "4"},
          {"Regrind Setting", "100"},
          {"Natural Setting", "200"},
          {"Color Setting", "300"},
          {"Additive Setting", "400"},
          {"Recipe Num", "5"},
          {"Operator", "6"},
          {"Work Order", "65536"}}},
        {"settings, other type",
         reply(0x14, 48, {{2, hex("09 00")}, {44, hex("FF FF FF FF")}}),
         {{"System Type", "Grams, no change to totals"},
          {"Software Type", "0"},
          {"Recipe Num", "0"},
          {"Operator", "0"},
          {"Work Order", "4294967295"}}},
        {"target throughput",
         reply(0x1D, 7, {{2, hex("15 00 01 86 A0")}}),
         {{"Extrusion Control", "ON"},
          {"T on Display", "Not Steady"},
          {"Controlling Mode", "Thruput"},
          {"Weight Unit", "Tenths of Grams"},
          {"Output", "Yield"},
          {"Target SS Rate", "100000"}}},
        {"yield",
         reply(0x1F, 7, {{2, hex("0A 03 00 01 F4")}}),
         {{"Extrusion Control", "OFF"},
          {"T on Display", "Steady"},
          {"Controlling Mode", "Voltage"},
          {"Weight Unit", "Grams"},
          {"Output", "Weight"},
          {"Weight Unit", "Kilos"},
          {"Grams/Length", "500"}}},
        {"yield, ounces",
         reply(0x1F, 7, {{2, hex("00 01")}}),
         {{"Extrusion Control", "OFF"},
          {"T on Display", "Not Steady"},
          {"Controlling Mode", "Voltage"},
          {"Weight Unit", "Tenths of Grams"},
          {"Output", "Weight"},
          {"Weight Unit", "Ounces"},
          {"Grams/Length", "0"}}},
        {"extrusion mode",
         frame("01 3C 04 06"),
         {{"Extrusion Control", "OFF"},
          {"T on Display", "Not Steady"},
          {"Control Mode", "Target"},
          {"Weight Unit", "Tenths of Grams"},
          {"Output", "Weight"},
          {"Extrusion Mode", "Yield-XM"}}},
        {"extrusion mode unknown",
         frame("01 3C 1F 07"),
         {{"Extrusion Control", "ON"},
          {"T on Display", "Steady"},
          {"Control Mode", "Target"},
          {"Weight Unit", "Grams"},
          {"Output", "Yield"},
          {"Extrusion Mode", "<unknown>"}}},
        {"pulses", frame("01 27 00 3C 01 00"), {{"Pulses/Second", "60"}, {"Counts/Pulse", "256"}}},
        {"end empty", frame("01 29 01"), {{"Mode", "End Empty"}}},
        {"end full", frame("01 29 02"), {{"Mode", "End Full"}}},
        {"end mode other", frame("01 29 03"), {}},
        {"dump once", frame("01 2A 01"), {{"Mode", "Dump Once"}}},
        {"dump twice", frame("01 2A 02"), {{"Mode", "Dump Twice"}}},
        {"dump other", frame("01 2A 00"), {}},
        {"precision off", frame("01 2B 00"), {{"Mode", "Precision Ratio Off"}}},
        {"precision hopper 12", frame("01 2B 0C"), {{"Mode", "Precision On for Hopper 12"}}},
        {"precision not enabled", frame("01 2B 0D"), {{"Mode", "Hopper not enabled"}}},
        {"precision other", frame("01 2B FF"), {{"Mode", "Precision On for Hopper 255"}}},
        {"controller type",
         frame("01 31 02 0C"),
         {{"System Type", "10ths of Grams"}, {"Software Type", "12"}}},
        {"cycle weight and time",
         frame("01 32 01 F4 00 01 00 00"),
         {{"Cycle Weight", "500"}, {"Cycle Time", "65536"}}},
        {"address", frame("01 36 09 11"), {{"Controller Address", "17"}}},
        {"machine status", frame("01 37 06"), {{"Machine Status", "Local Stop (covered)"}}},
        {"machine status 7", frame("01 37 07"), {{"Machine Status", "Local Stop (uncovered)"}}},
        {"machine status other", frame("01 37 08"), {}},
        {"display", frame("01 38 48 45 4C 4C 4F 20 E9 21 58"), {{"Display", "HELLO \xC3\xA9!"}}},
        {"display ends at zero", frame("01 38 41 42 00 43 44 45 46 47"), {{"Display", "AB"}}},
        {"rate and cpl",
         frame("01 39 00 02 00 03"),
         {{"Pulses/Second", "2"}, {"Counts/Length", "3"}}},
        {"steady state rate", frame("01 40 FF FF FF FF"), {{"Steady State Rate", "4294967295"}}},
        {"function values",
         frame("01 47 52 01 82 0F 72 05"),
         {{"*82 Instruction", "1"}, {"*52 Instruction", "15"}, {"*72 Instruction", "5"}}},
        {"cycle weight and time ex",
         frame("01 4F 00 01 00 00 00 00 00 0A"),
         {{"Cycle Weight", "65536"}, {"Cycle Time", "10"}}},
        {"software version", frame("01 50 56 31 2E 32 33 41 5A"), {{"Software Version", "V1.23A"}}},
        {"batch info",
         frame("01 54 00 01 00 02 00 03 00 04"),
         {{"Batch Weight", "1"},
          {"Current Portion", "2"},
          {"Accumulated Total", "3"},
          {"Batch Count", "4"}}},
        {"weight units kilos", frame("01 55 04"), {{"Weight Unit", "Kilos"}}},
        {"weight units pounds", frame("01 55 00"), {{"Weight Unit", "Pounds"}}},
        {"weight units other", frame("01 55 03"), {{"Weight Unit", "WTF?"}}},
        {"serial number",
         frame("01 5E 42 4C 31 32 FF FF 30 30 31 32 33 34"),
         {{"Product Code", "BL12"}, {"Serial Number", "001234"}}},
        {"alarm log record",
         frame("01 60 03 05 04 0D 00 09 02 07 E5 00 2A"),
         {{"Record #", "3"}, {"Alarm Date", "02/09/2021 13:04:05"}, {"Alarm Code", "42"}}},
        {"name", reply(0x77, 67, {{2, hex("03 4D 69 78 65 72")}}), {{"Name", "Mixer"}}},
        {"name, UTF-8 kept, invalid bytes replaced",
         frame("01 77 01 43 C3 A9 FF 41 E2 82"),
         {{"Name",
           "C\xC3\xA9\xEF\xBF\xBD"
           "A\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"dispense order",
         frame("01 79 00 01 02 03 04 05 06 07 08 09 0A 0C"),
         {{"Dispense Slot 0", "0"},
          {"Dispense Slot 1", "1"},
          {"Dispense Slot 2", "2"},
          {"Dispense Slot 3", "3"},
          {"Dispense Slot 4", "4"},
          {"Dispense Slot 5", "5"},
          {"Dispense Slot 6", "6"},
          {"Dispense Slot 7", "7"},
          {"Dispense Slot 8", "8"},
          {"Dispense Slot 9", "9"},
          {"Dispense Slot 10", "10"},
          {"Dispense Slot 11", "12"}}},
        {"dryer",
         frame("01 4A 00 D7 00 FE 00 05 00 7D FF FD C8"),
         {{"Temperature", "21.5 C/70.7 F"},
          {"Vacuum", "25.4 mm/1.0 in"},
          {"Flags", "0005"},
          {"  Running", "Yes"},
          {"  Heater", "Off"},
          {"  Vac #1", "On"},
          {"  Vac #2", "Off"},
          {"Cycle Time", "2:05"},
          {"Heat %", "-3"},
          {"Alarm Code", "200"}},
         4},
        {"dryer, negative and zero",
         frame("01 4A FF F1 FF FB FF FA 00 00 00 00 00"),
         {{"Temperature", "-1.5 C/29.3 F"},
          {"Vacuum", "-0.5 mm/0.0 in"},
          {"Flags", "FFFA"},
          {"  Running", "No"},
          {"  Heater", "On"},
          {"  Vac #1", "Off"},
          {"  Vac #2", "On"},
          {"Cycle Time", "0:00"},
          {"Heat %", "0"},
          {"Alarm Code", "0"}},
         4},
        {"dryer, zero temperature, missing bytes",
         frame("01 4A"),
         {{"Temperature", "0.0 C/32.0 F"},
          {"Vacuum", "0.0 mm/0.0 in"},
          {"Flags", "0000"},
          {"  Running", "No"},
          {"  Heater", "Off"},
          {"  Vac #1", "Off"},
          {"  Vac #2", "Off"},
          {"Cycle Time", "0:00"},
          {"Heat %", "0"},
          {"Alarm Code", "0"}},
         4},
        {"get parameter", frame("01 45 01 2C"), {{"FLG", "300"}}, 1, frame("01 45 46 4C 47 00 00")},
        {"get parameter, component A",
         frame("01 45 00 07"),
         {{"APO", "7"}},
         6,
         frame("01 45 0A 50 4F 00 00")},
        {"get parameter, component B",
         frame("01 45 00 07"),
         {{"BPO", "7"}},
         6,
         frame("01 45 0B 50 4F 00 00")},
        {"get parameter, component 1",
         frame("01 45 00 07"),
         {{"1PO", "7"}},
         6,
         frame("01 45 01 50 4F 00 00")},
        {"get parameter, large non-printable",
         frame("01 45 00 07"),
         {{"@PO", "7"}},
         6,
         frame("01 45 10 50 4F 00 00")},
        {"get parameter, high byte",
         frame("01 45 00 07"),
         {{"\xC2\xB0PO", "7"}},
         6,
         frame("01 45 80 50 4F 00 00")},
        {"get parameter, zero ends label", frame("01 45 00 07"), {{"A", "7"}}, 6, hex("01 45 41")},
        {"get parameter ex",
         frame("01 75 00 01 00 00"),
         {{"APO", "65536"}},
         6,
         frame("01 75 0A 50 4F 00 00 00 00")},
    };
    // Parameter reads take their label from the request. Byte 2 names the component (0x01 gives
    // '1', 0x0A 'A', 0x10 '@', 0x80 the degree sign, 0x46 'F'), and the bytes after it, up to the
    // first zero, complete the label. So "01 45 0A 50 4F" labels APO, and an empty request gives
    // "0". The value is 16 bits for 0x45 and 32 bits for 0x75.
    for (const Case& c : cases) {
        // The alarm log prints byte 8, byte 7 and the year 0x07E5 = 2021 as 02/09/2021, and bytes
        // 5, 4 and 3 as 13:04:05; byte 6 is not shown. Serial replies hold a 4-byte product code,
        // two bytes not shown and a 6-byte serial. Function values take bytes 3, 5 and 7 under the
        // fixed labels *82, *52 and *72, whatever bytes precede them.
        SCOPED_TRACE(c.name);
        // The dryer (type 4) scales signed tenths. Temperature 0x00D7 = 215 reads 21.5 C and
        // 21.5*1.8+32 = 70.7 F, and vacuum 0x00FE = 254 reads 25.4 mm and 1.0 in. Flag bits 0 to 3
        // give Running, Heater, Vac #1 and Vac #2, so 0x0005 is Yes, Off, On, Off. A cycle time of
        // 0x007D = 125 s shows 2:05, and FF FD makes Heat % -3.
        EXPECT_EQ(decode(c.reply, c.softwareType, c.request), c.rows);
    }
}

TEST(ReplyDecoder, TotalsTwelveHoppers) {
    // 58 bytes = 10 header bytes + 12 hoppers of 4; only each hopper's low byte is set, to 10*h.
    Bytes data(58, 0);
    data[1] = 0x10;
    data[3] = 12;
    for (int h = 1; h <= 12; ++h) data[10 + 4 * (h - 1) + 3] = static_cast<std::uint8_t>(h * 10);
    const Rows rows = decode(frame(data));
    // Three header rows (system type, software type, cycle count) come before the hopper rows.
    ASSERT_EQ(rows.size(), 3u + 12u);
    EXPECT_EQ(rows[3], (std::pair<std::string, std::string>{"Hopper 1", "10"}));
    EXPECT_EQ(rows[14], (std::pair<std::string, std::string>{"Hopper 12", "120"}));
}

TEST(ReplyDecoder, TotalsExTwelveHoppersWhenNotFour) {
    // Byte 3 is 7, not 4, so the 8-byte hoppers come as twelve: 104 = 8 + 12*8, and hopper 12
    // starts at 96.
    const Rows rows =
        decode(reply(0x73, 104, {{3, hex("07")}, {96, hex("00 00 00 00 00 00 00 2A")}}));
    ASSERT_EQ(rows.size(), 3u + 12u);
    EXPECT_EQ(rows.back(), (std::pair<std::string, std::string>{"Hopper 12", "42"}));
}

TEST(ReplyDecoder, SettingsTwelveComponents) {
    Bytes data(48, 0);
    data[1] = 0x14;
    data[2] = 2;
    data[3] = 12;
    // Kind bytes 0, 1, 2 and 3 read Off, Regrind, Natural and Additive, and 7 also reads Additive.
    const std::uint8_t types[12] = {0, 1, 2, 3, 7, 0, 0, 0, 0, 0, 0, 2};
    for (int c = 0; c < 12; ++c) {
        data[4 + 3 * c] = types[c];
        data[6 + 3 * c] = static_cast<std::uint8_t>(c + 1);
    }
    // Byte 5 is the high byte of component 1's setting, so with low byte 1 it gives 0x0101 = 257.
    data[5] = 0x01;  // component 1: 0x0101
    const Rows rows = decode(frame(data));
    // Two header rows, twelve components, then recipe, operator and work order.
    ASSERT_EQ(rows.size(), 2u + 12u + 3u);
    EXPECT_EQ(rows[0].second, "10ths of Grams, no change to totals");
    const Rows components(rows.begin() + 2, rows.begin() + 14);
    EXPECT_EQ(components[0], (std::pair<std::string, std::string>{"Component 1", "Off: 257"}));
    EXPECT_EQ(components[1], (std::pair<std::string, std::string>{"Component 2", "Regrind: 2"}));
    EXPECT_EQ(components[2], (std::pair<std::string, std::string>{"Component 3", "Natural: 3"}));
    EXPECT_EQ(components[3], (std::pair<std::string, std::string>{"Component 4", "Additive: 4"}));
    EXPECT_EQ(components[4], (std::pair<std::string, std::string>{"Component 5", "Additive: 5"}));
    EXPECT_EQ(components[9].first, "Component A");
    EXPECT_EQ(components[11], (std::pair<std::string, std::string>{"Component C", "Natural: 12"}));
    EXPECT_EQ(rows[14].first, "Recipe Num");
}

// Output bits 0x5A in [2] and 0xA5 in [3]; alarm byte 0x85; sensor byte 0x93.
const Bytes kStatusReply = frame("01 35 5A A5 85 93");
// Alarm byte 0x85 reads as code 5 with Silenced Yes; sensor byte 0x93 sets bits 0, 1, 4 and 7,
// which map low to high onto the eight sensor rows.
const Rows kAlarmAndSensorRows = {{"*Alarm Status*", ""},
                                  {"Alarm Code", "5"},
                                  {"Alarm Silenced", "Yes"},
                                  {"*Sensor Status*", ""},
                                  {"Empty Bin Mix Motor", "Yes"},
                                  {"Reserved", "1"},
                                  {"Reserved", "0"},
                                  {"Reserved", "0"},
                                  {"Manual Mode", "Yes"},
                                  {"Program Mode", "No"},
                                  {"Running Mode", "No"},
                                  {"Soft Stop Mode", "Yes"}};

// Every software type gets the same alarm and sensor rows; only the output rows between the
// heading and them depend on the type.
Rows withStatusFrame(Rows outputs) {
    Rows rows = {{"*Output Status*", ""}};
    rows.insert(rows.end(), outputs.begin(), outputs.end());
    rows.insert(rows.end(), kAlarmAndSensorRows.begin(), kAlarmAndSensorRows.end());
    return rows;
}

TEST(ReplyDecoder, StatusBySoftwareType) {
    // Four-component types read bits 0-7 of byte 3 (0xA5) and then bits 0-7 of byte 2 (0x5A), so
    // bit 0 of 0xA5 opens the Mixer Valve and bit 6 of 0x5A opens Regrind.
    const Rows four = withStatusFrame({{"Mixer Valve", "Open"},
                                       {"Reserved", "0"},
                                       {"Reserved", "1"},
                                       {"Reserved", "0"},
                                       {"Reserved", "0"},
                                       {"Reserved", "1"},
                                       {"Reserved", "0"},
                                       {"Reserved", "1"},
                                       {"Mixer Motor", "Off"},
                                       {"Alarm", "On"},
                                       {"Weigh Bin Valve", "Closed"},
                                       {"Additive", "Open"},
                                       {"Color", "Open"},
                                       {"Natural", "Closed"},
                                       {"Regrind", "Open"},
                                       {"Reserved", "0"}});
    // Twelve-component types use the same bit order: 0xA5 gives Components 1-8, and 0x5A gives
    // Components 9-C, then the weigh bin, mixer motor, mixer valve and alarm.
    const Rows twelve = withStatusFrame({{"Component 1", "Open"},
                                         {"Component 2", "Closed"},
                                         {"Component 3", "Open"},
                                         {"Component 4", "Closed"},
                                         {"Component 5", "Closed"},
                                         {"Component 6", "Open"},
                                         {"Component 7", "Closed"},
                                         {"Component 8", "Open"},
                                         {"Component 9", "Closed"},
                                         {"Component A", "Open"},
                                         {"Component B", "Closed"},
                                         {"Component C", "Open"},
                                         {"Weigh Bin Valve", "Open"},
                                         {"Mixer Motor", "Off"},
                                         {"Mixer Valve", "Open"},
                                         {"Alarm", "Off"}});
    // Types 0, 4 and 10, and the unknown -1, show the output heading with no output rows.
    const Rows none = withStatusFrame({});
    const std::pair<int, const Rows*> expected[] = {{0, &none},   {1, &four},  {2, &twelve},
                                                    {4, &none},   {5, &four},  {6, &twelve},
                                                    {7, &twelve}, {10, &none}, {-1, &none}};
    for (const auto& [type, rows] : expected) {
        SCOPED_TRACE(type);
        // The same reply decodes by the type passed in, so only that argument changes the rows.
        EXPECT_EQ(decode(kStatusReply, type), *rows);
    }
}

TEST(ReplyDecoder, ExtendedDisplaySetsDisplayBox) {
    Bytes data = hex("01 70");
    const std::string line1 = "Line one is twenty..";
    const std::string line2 = "Second";
    data.insert(data.end(), line1.begin(), line1.end());
    data.insert(data.end(), line2.begin(), line2.end());
    // Starts non-empty, so the assertion proves that the callback replaced it.
    std::string display = "old";
    EXPECT_EQ(decode(frame(data), 0, {}, &display), (Rows{{"Line 1", line1}, {"Line 2", line2}}));
    // The display box gets both lines joined by CRLF.
    EXPECT_EQ(display, line1 + "\r\n" + line2);

    // Without a display box the rows still come.
    EXPECT_EQ(decode(frame("01 70 41")), (Rows{{"Line 1", "A"}, {"Line 2", ""}}));
}

// A forged reply must not reach a terminal or the exported log as control sequences or extra rows:
// C0, DEL and C1 (raw bytes and UTF-8 encoded) become visible escapes; printable text stays.
TEST(ReplyDecoder, DeviceTextsEscapeControlCharacters) {
    // Raw-byte texts (display, software version, extended display lines) are read as Latin-1, so
    // 0xE9 becomes é while 0x85 and 0x9B become escapes. Names skip byte 2 and are read as UTF-8,
    // where C2 9B is that same C1 character and is escaped too, and each invalid byte becomes
    // U+FFFD.
    const Case cases[] = {
        {"display, ESC TAB LF",
         frame("01 38 1B 5B 32 4A 09 0A 41 7F"),
         {{"Display", "\\x1B[2J\\x09\\x0AA\\x7F"}}},
        {"software version, raw C1 and Latin-1",
         frame("01 50 9B 31 6D E9 85 A0"),
         {{"Software Version", "\\x9B1m\xC3\xA9\\x85\xC2\xA0"}}},
        {"name, UTF-8 encoded C1 kept out",
         frame("01 77 00 41 C2 9B 32 4A C3 A9 0D 0A 0B"),
         {{"Name", "A\\x9B2J\xC3\xA9\\x0D\\x0A\\x0B"}}},
        {"extended display lines",
         reply(0x70, 42, {{2, hex("41 1B 5D")}, {22, hex("0A 42")}}),
         {{"Line 1", "A\\x1B]"}, {"Line 2", "\\x0AB"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.reply, c.softwareType, c.request), c.rows);
    }
    // 0x20 and 0x7E pass through, 0x80 and 0x9F are escaped, and 0xA0 and 0xFF come out as
    // two-byte UTF-8.
    EXPECT_EQ(latin1Text(hex("20 7E 80 9F A0 FF")), " ~\\x80\\x9F\xC2\xA0\xC3\xBF");
}

TEST(ReplyDecoder, UnknownCodesAndFramesWithoutCodeGiveNoRows) {
    // These codes have no decoder and give no rows, even 0x15, which means NAK only as the data
    // byte of a 0x30 reply.
    for (const char* text :
         {"01 0F", "01 7A", "01 15", "01 16", "01 5B", "01 80", "01 FF", "01 4B"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(decode(frame(text)).empty());
    }
    EXPECT_TRUE(decode({}).empty());
    EXPECT_TRUE(decode(hex("01")).empty());
    // Two bytes are a device id and a checksum: there is no reply code to read.
    EXPECT_TRUE(decode(hex("CF 30")).empty());
}

TEST(ReplyDecoder, ChecksumByteIsNeverData) {
    // C9 30 06: the checksum happens to be 0x06, but the data byte is missing and reads as 0x00.
    ASSERT_TRUE(checksumMatches(hex("C9 30 06")));
    EXPECT_EQ(decode(hex("C9 30 06")), (Rows{{"ACK/NAK", "NAK"}}));
    // A short Get Cycle Weight and Time: the checksum does not leak into Cycle Time.
    EXPECT_EQ(decode(frame("01 32 00 05 00 00")),
              (Rows{{"Cycle Weight", "5"}, {"Cycle Time", "0"}}));
}

TEST(ReplyDecoder, ShortRepliesReadAsZeros) {
    // With only the code present, system type 0 reads "Grams, change to totals", and software type
    // 0 adds no component rows.
    const Rows settings = decode(frame("01 14"));
    EXPECT_EQ(settings, (Rows{{"System Type", "Grams, change to totals"},
                              {"Software Type", "0"},
                              {"Recipe Num", "0"},
                              {"Operator", "0"},
                              {"Work Order", "0"}}));
    // The hopper count 4 is present but the values are missing, so four hopper rows read 0.
    const Rows totals = decode(frame("01 10 00 04"));
    ASSERT_EQ(totals.size(), 3u + 4u);
    EXPECT_EQ(totals.back(), (std::pair<std::string, std::string>{"Hopper 4", "0"}));
    // The product code stops where the data ends, and the serial number is empty.
    EXPECT_EQ(decode(frame("01 5E 41")), (Rows{{"Product Code", "A"}, {"Serial Number", ""}}));
    EXPECT_EQ(decode(frame("01 77")), (Rows{{"Name", ""}}));
    // With an empty request, the missing component byte reads 0 and becomes the label "0".
    EXPECT_EQ(decode(frame("01 45"), 0, {}), (Rows{{"0", "0"}}));
}

}  // namespace
}  // namespace ostrel
