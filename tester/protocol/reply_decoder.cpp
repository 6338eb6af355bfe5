/*
 * Turns an Ostrel reply frame into log rows. decodeOstrelReply strips the checksum byte, takes the
 * reply code from byte 1 and finds that code in kReplyLayouts. emitRows walks the layout's RowSpec
 * rows, reading numbers, texts, enumerated bytes, single bits or headings at fixed offsets. The
 * layout's optional rule function then handles whatever depends on the data, the request or the
 * software type. The Reply bundle carries the sink, data, request, software type and display
 * callback to every step, and replyLayoutInfo and replyRowSets export the same tables as plain
 * data.
 */
#include "tester/protocol/reply_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tester/protocol/bytes.h"
#include "tester/protocol/utf8.h"

namespace ostrel {
namespace {

// ---------------------------------------------------------------------------------------------
// Row layouts as data

enum class Kind : std::uint8_t {
    Number,   // unsigned big-endian value of `width` bytes at `offset`, AND `mask`: a number row
    Chars,    // `width` bytes at `offset` as characters, up to the first 0x00: a text row
    Choice,   // the byte at `offset` named by `names`, else `otherwise` (nullptr: no row)
    Flag,     // bit `width` of the byte at `offset`: flag->set when set, flag->clear when clear
    Heading,  // the label with empty data
};

struct ByteName {
    std::uint8_t value;
    const char* text;
};

struct FlagTexts {
    const char* set;
    const char* clear;
};

constexpr FlagTexts kOpenClosed{"Open", "Closed"};
constexpr FlagTexts kOnOff{"On", "Off"};
constexpr FlagTexts kOnOffUpper{"ON", "OFF"};
constexpr FlagTexts kYesNo{"Yes", "No"};
constexpr FlagTexts kOneZero{"1", "0"};
constexpr FlagTexts kSteady{"Steady", "Not Steady"};
constexpr FlagTexts kThruputVoltage{"Thruput", "Voltage"};
constexpr FlagTexts kTargetVoltage{"Target", "Voltage"};
constexpr FlagTexts kGramsTenths{"Grams", "Tenths of Grams"};
constexpr FlagTexts kYieldWeight{"Yield", "Weight"};

// Describes how to build one log row. Which fields matter depends on kind, and width doubles as
// the bit index for Flag rows.
struct RowSpec {
    const char* label;
    Kind kind;
    std::uint8_t offset = 0;
    std::uint8_t width = 0;
    std::span<const ByteName> names = {};
    const char* otherwise = nullptr;
    const FlagTexts* flag = nullptr;
    // All ones by default, so Number rows keep every bit unless a row asks for fewer.
    std::uint64_t mask = ~std::uint64_t{0};
};

constexpr RowSpec number(const char* label, std::uint8_t offset, std::uint8_t width,
                         std::uint64_t mask = ~std::uint64_t{0}) {
    return {label, Kind::Number, offset, width, {}, nullptr, nullptr, mask};
}
constexpr RowSpec chars(const char* label, std::uint8_t offset, std::uint8_t count) {
    return {label, Kind::Chars, offset, count};
}
// Without an otherwise text, an unlisted byte emits no row at all.
constexpr RowSpec choice(const char* label, std::uint8_t offset, std::span<const ByteName> names,
                         const char* otherwise = nullptr) {
    return {label, Kind::Choice, offset, 0, names, otherwise};
}
// Stores the bit number in width, which emitRows uses as the shift count.
constexpr RowSpec flag(const char* label, std::uint8_t offset, std::uint8_t bit,
                       const FlagTexts& texts) {
    return {label, Kind::Flag, offset, bit, {}, nullptr, &texts};
}
constexpr RowSpec heading(const char* label) {
    return {label, Kind::Heading};
}

// Enumerated bytes.
constexpr ByteName kTenthsOfGrams[] = {{2, "10ths of Grams"}};
constexpr ByteName kSettingsSystemType[] = {{2, "10ths of Grams, no change to totals"},
                                            {3, "10ths of Grams, change to totals"},
                                            {9, "Grams, no change to totals"}};
constexpr ByteName kYieldWeightUnit[] = {{0, "Pounds"}, {1, "Ounces"}, {2, "Grams"}};
constexpr ByteName kWeightUnit[] = {{0, "Pounds"}, {1, "Ounces"}, {2, "Grams"}, {4, "Kilos"}};
constexpr ByteName kExtrusionMode[] = {{0, "No Extrusion"}, {1, "Rate Control"}, {2, "Extrusion"},
                                       {3, "Yield-X"},      {4, "Yield-T"},      {5, "Yield-D"},
                                       {6, "Yield-XM"}};
constexpr ByteName kEndMode[] = {{1, "End Empty"}, {2, "End Full"}};
constexpr ByteName kDumpMode[] = {{1, "Dump Once"}, {2, "Dump Twice"}};
constexpr ByteName kAck[] = {{0x06, "ACK"}};
constexpr ByteName kMachineStatus[] = {{0, "Hard Stop"},
                                       {1, "Soft Stop"},
                                       {2, "Running"},
                                       {3, "Waiting"},
                                       {4, "Maintenance"},
                                       {5, "Power Loss"},
                                       {6, "Local Stop (covered)"},
                                       {7, "Local Stop (uncovered)"}};
constexpr ByteName kComponentType[] = {{0, "Off"}, {1, "Regrind"}, {2, "Natural"}};
constexpr const char* kOtherComponentType = "Additive";

// Layouts that are rows alone, or the fixed part of the layouts that need code.
constexpr RowSpec kControllerType[] = {choice("System Type", 2, kTenthsOfGrams, "Grams"),
                                       number("Software Type", 3, 1)};
// System type byte 2 names the values 2, 3 and 9; any other value prints "Grams, change to
// totals".
constexpr RowSpec kSettingsHead[] = {
    choice("System Type", 2, kSettingsSystemType, "Grams, change to totals"),
    number("Software Type", 3, 1)};
// The settings are 2-byte values at offsets 5, 8, 11 and 14, three bytes apart; the bytes at 4, 7,
// 10 and 13 are not decoded in this layout.
constexpr RowSpec kSettings4[] = {number("Regrind Setting", 5, 2), number("Natural Setting", 8, 2),
                                  number("Color Setting", 11, 2),
                                  number("Additive Setting", 14, 2)};
// The tail offsets 40..47 follow the 36 bytes of twelve 3-byte component records that start at
// offset 4, and both layouts read them.
constexpr RowSpec kSettingsTail[] = {number("Recipe Num", 40, 2), number("Operator", 42, 2),
                                     number("Work Order", 44, 4)};
// Five flags from bits 0 to 4 of byte 2, followed by a 4-byte value from offset 3.
constexpr RowSpec kTargetThroughput[] = {flag("Extrusion Control", 2, 0, kOnOffUpper),
                                         flag("T on Display", 2, 1, kSteady),
                                         flag("Controlling Mode", 2, 2, kThruputVoltage),
                                         flag("Weight Unit", 2, 3, kGramsTenths),
                                         flag("Output", 2, 4, kYieldWeight),
                                         number("Target SS Rate", 3, 4)};
constexpr RowSpec kYield[] = {flag("Extrusion Control", 2, 0, kOnOffUpper),
                              flag("T on Display", 2, 1, kSteady),
                              flag("Controlling Mode", 2, 2, kThruputVoltage),
                              flag("Weight Unit", 2, 3, kGramsTenths),
                              flag("Output", 2, 4, kYieldWeight),
                              choice("Weight Unit", 3, kYieldWeightUnit, "Kilos"),
                              number("Grams/Length", 5, 2)};
constexpr RowSpec kExtrusionModeRows[] = {flag("Extrusion Control", 2, 0, kOnOffUpper),
                                          flag("T on Display", 2, 1, kSteady),
                                          flag("Control Mode", 2, 2, kTargetVoltage),
                                          flag("Weight Unit", 2, 3, kGramsTenths),
                                          flag("Output", 2, 4, kYieldWeight),
                                          choice("Extrusion Mode", 3, kExtrusionMode, "<unknown>")};
// A heading only; nothing in the reply is read.
constexpr RowSpec kNoTotals[] = {heading("No Totals Available")};
constexpr RowSpec kPulses[] = {number("Pulses/Second", 2, 2), number("Counts/Pulse", 4, 2)};
constexpr RowSpec kEndEmptyFull[] = {choice("Mode", 2, kEndMode)};
constexpr RowSpec kExtraBinDump[] = {choice("Mode", 2, kDumpMode)};
constexpr RowSpec kAcknowledge[] = {choice("ACK/NAK", 2, kAck, "NAK")};
constexpr RowSpec kCycleWeightTime[] = {number("Cycle Weight", 2, 2), number("Cycle Time", 4, 4)};
constexpr RowSpec kAddress[] = {number("Controller Address", 3, 1)};
constexpr RowSpec kMachine[] = {choice("Machine Status", 2, kMachineStatus)};
constexpr RowSpec kDisplay[] = {chars("Display", 2, 8)};
constexpr RowSpec kRateCpl[] = {number("Pulses/Second", 2, 2), number("Counts/Length", 4, 2)};
constexpr RowSpec kSteadyRate[] = {number("Steady State Rate", 2, 4)};
constexpr RowSpec kFunctionValues[] = {number("*82 Instruction", 3, 1),
                                       number("*52 Instruction", 5, 1),
                                       number("*72 Instruction", 7, 1)};
constexpr RowSpec kCycleWeightTimeEx[] = {number("Cycle Weight", 2, 4), number("Cycle Time", 6, 4)};
constexpr RowSpec kSoftwareVersion[] = {chars("Software Version", 2, 6)};
constexpr RowSpec kBatchInfo[] = {number("Batch Weight", 2, 2), number("Current Portion", 4, 2),
                                  number("Accumulated Total", 6, 2), number("Batch Count", 8, 2)};
constexpr RowSpec kWeightUnits[] = {choice("Weight Unit", 2, kWeightUnit, "WTF?")};
constexpr RowSpec kSerialNumber[] = {chars("Product Code", 2, 4), chars("Serial Number", 8, 6)};
constexpr RowSpec kTotalsExHead[] = {number("System Type", 2, 1), number("Software Type", 3, 1),
                                     number("Cycle Count", 4, 4)};

// The bits of byte 3 come first, then the bits of byte 2, each listed from bit 0 upward.
constexpr RowSpec kStatusOutputs4[] = {
    flag("Mixer Valve", 3, 0, kOpenClosed),     flag("Reserved", 3, 1, kOneZero),
    flag("Reserved", 3, 2, kOneZero),           flag("Reserved", 3, 3, kOneZero),
    flag("Reserved", 3, 4, kOneZero),           flag("Reserved", 3, 5, kOneZero),
    flag("Reserved", 3, 6, kOneZero),           flag("Reserved", 3, 7, kOneZero),
    flag("Mixer Motor", 2, 0, kOnOff),          flag("Alarm", 2, 1, kOnOff),
    flag("Weigh Bin Valve", 2, 2, kOpenClosed), flag("Additive", 2, 3, kOpenClosed),
    flag("Color", 2, 4, kOpenClosed),           flag("Natural", 2, 5, kOpenClosed),
    flag("Regrind", 2, 6, kOpenClosed),         flag("Reserved", 2, 7, kOneZero)};
// Components 1 to 8 are bits 0..7 of byte 3, and components 9 to C are bits 0..3 of byte 2.
constexpr RowSpec kStatusOutputs12[] = {
    flag("Component 1", 3, 0, kOpenClosed),     flag("Component 2", 3, 1, kOpenClosed),
    flag("Component 3", 3, 2, kOpenClosed),     flag("Component 4", 3, 3, kOpenClosed),
    flag("Component 5", 3, 4, kOpenClosed),     flag("Component 6", 3, 5, kOpenClosed),
    flag("Component 7", 3, 6, kOpenClosed),     flag("Component 8", 3, 7, kOpenClosed),
    flag("Component 9", 2, 0, kOpenClosed),     flag("Component A", 2, 1, kOpenClosed),
    flag("Component B", 2, 2, kOpenClosed),     flag("Component C", 2, 3, kOpenClosed),
    flag("Weigh Bin Valve", 2, 4, kOpenClosed), flag("Mixer Motor", 2, 5, kOnOff),
    flag("Mixer Valve", 2, 6, kOpenClosed),     flag("Alarm", 2, 7, kOnOff)};
// Byte 4 is shared: its low seven bits are the alarm code (mask 0x7F) and bit 7 is the silenced
// flag, so 0x85 reads as code 5 with silenced Yes.
constexpr RowSpec kStatusAlarmSensors[] = {heading("*Alarm Status*"),
                                           number("Alarm Code", 4, 1, 0x7F),
                                           flag("Alarm Silenced", 4, 7, kYesNo),
                                           heading("*Sensor Status*"),
                                           flag("Empty Bin Mix Motor", 5, 0, kYesNo),
                                           flag("Reserved", 5, 1, kOneZero),
                                           flag("Reserved", 5, 2, kOneZero),
                                           flag("Reserved", 5, 3, kOneZero),
                                           flag("Manual Mode", 5, 4, kYesNo),
                                           flag("Program Mode", 5, 5, kYesNo),
                                           flag("Running Mode", 5, 6, kYesNo),
                                           flag("Soft Stop Mode", 5, 7, kYesNo)};
// The dryer's flag word is be16 [6]; its named bits all lie in the low byte [7].
constexpr RowSpec kDryerFlags[] = {flag("  Running", 7, 0, kYesNo), flag("  Heater", 7, 1, kOnOff),
                                   flag("  Vac #1", 7, 2, kOnOff), flag("  Vac #2", 7, 3, kOnOff)};

// ---------------------------------------------------------------------------------------------
// Walking the layouts

struct Reply {
    LogSink& sink;
    std::span<const std::uint8_t> data;  // the frame without its checksum byte
    std::span<const std::uint8_t> request;
    int softwareType;
    // The display callback, which may be empty; only decodeExtendedDisplay calls it, and it tests
    // the callback first.
    const DisplayFn& setDisplay;

    std::uint8_t u8(std::size_t at) const { return byteAt(data, at); }
    // s16 reinterprets the be16 bits as two's complement, so 0xFFFB reads as -5.
    std::uint16_t u16(std::size_t at) const { return be16(data, at); }
    std::uint32_t u32(std::size_t at) const { return be32(data, at); }
    std::int16_t s16(std::size_t at) const { return static_cast<std::int16_t>(be16(data, at)); }
    // A big-endian read of up to 8 bytes, each taken through byteAt; width 8 fills all 64 bits.
    std::uint64_t value(std::size_t at, std::size_t width) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v = v << 8 | byteAt(data, at + i);
        return v;
    }
    // The bytes of [at, at + count) that the frame holds; the rest read as 0x00 and so end a text.
    std::span<const std::uint8_t> slice(std::size_t at, std::size_t count) const {
        // A start beyond the data gives an empty span, so a text row that lies past the frame's
        // end prints as empty.
        if (at >= data.size()) return {};
        // Clamps the count, so a text that runs off the end keeps only the bytes that exist.
        return data.subspan(at, std::min(count, data.size() - at));
    }
    void text(std::string_view label, std::string_view value) const {
        sink.addLogRow(label, value);
    }
    void number(std::string_view label, std::uint64_t v) const {
        // be64 values of 2^63 and more print negative, as the signed 64-bit format shows them.
        sink.addNumberRow(label, static_cast<long long>(v));
    }
};

// Returns the text of the first entry whose value matches. otherwise may be nullptr, which
// emitRows treats as no row.
const char* nameOf(std::span<const ByteName> names, std::uint8_t value, const char* otherwise) {
    for (const ByteName& name : names) {
        if (name.value == value) return name.text;
    }
    return otherwise;
}

void emitRows(const Reply& r, std::span<const RowSpec> rows) {
    for (const RowSpec& row : rows) {
        switch (row.kind) {
            case Kind::Number:
                // The mask applies after the whole value is read: for a 1-byte Number row with
                // mask 0x7F, the byte 0x85 prints 5.
                r.number(row.label, r.value(row.offset, row.width) & row.mask);
                break;
            case Kind::Chars:
                // width is the byte count here, and the text stops early at the first 0x00.
                r.text(row.label, latin1Text(r.slice(row.offset, row.width)));
                break;
            case Kind::Choice:
                if (const char* text = nameOf(row.names, r.u8(row.offset), row.otherwise)) {
                    r.text(row.label, text);
                }
                break;
            case Kind::Flag:
                // Shift binds tighter than &, so this is (byte >> bit) & 1. With byte 0x14, bit 2
                // gives 1 and the set text, while bit 3 gives 0 and the clear text.
                r.text(row.label,
                       r.u8(row.offset) >> row.width & 1 ? row.flag->set : row.flag->clear);
                break;
            case Kind::Heading:
                r.text(row.label, "");
                break;
        }
    }
}

// Formats into a 96-byte buffer; snprintf cuts off any output longer than 95 characters.
std::string format(const char* fmt, auto... args) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

// ---------------------------------------------------------------------------------------------
// The rules that are code

bool isFourComponentType(int softwareType) {
    return softwareType == 1 || softwareType == 5;
}
bool isTwelveComponentType(int softwareType) {
    return softwareType == 2 || softwareType == 6 || softwareType == 7;
}

void decodeTotals(const Reply& r) {
    emitRows(r, kControllerType);
    // The reply's own software type byte chooses between the hopper layout and the flow layout.
    const std::uint8_t type = r.u8(3);
    // Only software type bytes 4 and 12 have hoppers, and the loop runs type times. For type 12
    // the hoppers are 4-byte values at offsets 10, 14 and so on up to 54, and the cycle count is
    // at offset 6.
    if (type == 4 || type == 12) {
        r.number("Cycle Count", r.u16(6));
        for (int hopper = 1; hopper <= type; ++hopper) {
            r.number(format("Hopper %d", hopper), r.u32(10 + 4 * (hopper - 1)));
        }
    } else {
        // Any other type byte gets the flow layout: the cycle count at offset 4, a 4-byte
        // accumulation at 6 and a 2-byte weight at 10.
        r.number("Cycle Count", r.u16(4));
        r.number("Flow Accumulation", r.u32(6));
        r.number("Cycle Weigth", r.u16(10));
    }
}

void decodeTotalsEx(const Reply& r) {
    emitRows(r, kTotalsExHead);
    // Any type byte other than 4 is treated as 12 hoppers. Each value is 8 bytes starting at
    // offset 8, so hopper 12 is bytes 96..103.
    const int hoppers = r.u8(3) == 4 ? 4 : 12;
    for (int hopper = 1; hopper <= hoppers; ++hopper) {
        r.number(format("Hopper %d", hopper), r.value(8 + 8 * (hopper - 1), 8));
    }
}

void decodeSettings(const Reply& r) {
    emitRows(r, kSettingsHead);
    const std::uint8_t type = r.u8(3);
    // A type byte that is neither 4 nor 12 prints only the head and the tail.
    if (type == 4) emitRows(r, kSettings4);
    if (type == 12) {
        for (int c = 1; c <= 12; ++c) {
            // Twelve 3-byte records start at offset 4, each a type byte followed by a be16
            // setting, so component 12 is bytes 37..39. The bytes 02 00 64 print "Natural: 100".
            const std::size_t at = 4 + 3 * (c - 1);
            // Any type byte outside 0..2 reads as Additive instead of dropping the row.
            const char* name = nameOf(kComponentType, r.u8(at), kOtherComponentType);
            r.text(format("Component %X", c), format("%s: %d", name, int{r.u16(at + 1)}));
        }
    }
    emitRows(r, kSettingsTail);
}

void decodePrecisionRatio(const Reply& r) {
    const std::uint8_t mode = r.u8(2);
    // The values 0 and 13 have their own text; every other byte value prints as a hopper number,
    // e.g. 3 gives "Precision On for Hopper 3".
    if (mode == 0) {
        r.text("Mode", "Precision Ratio Off");
    } else if (mode == 13) {
        r.text("Mode", "Hopper not enabled");
    } else {
        r.text("Mode", format("Precision On for Hopper %i", int{mode}));
    }
}

void decodeStatus(const Reply& r) {
    r.text("*Output Status*", "");
    // The output bit table is chosen from the software type passed in, not from the reply. A type
    // in neither set prints the heading and then only the alarm and sensor rows.
    if (isFourComponentType(r.softwareType)) emitRows(r, kStatusOutputs4);
    if (isTwelveComponentType(r.softwareType)) emitRows(r, kStatusOutputs12);
    emitRows(r, kStatusAlarmSensors);
}

void decodeParameter(const Reply& r) {
    // The label is rebuilt from the request, and the value is the be16 at offset 2;
    // decodeParameterEx differs only in reading a be32.
    r.number(parameterLabel(r.request), r.u16(2));
}
void decodeParameterEx(const Reply& r) {
    r.number(parameterLabel(r.request), r.u32(2));
}

// Tenths as "-1.5": sign, whole part, one fraction digit (the C format alone would print -0.5 as
// "0.-5" or drop the sign).
std::string tenths(int value) {
    const int magnitude = std::abs(value);
    return format("%s%d.%01d", value < 0 ? "-" : "", magnitude / 10, magnitude % 10);
}

void decodeDryerStatus(const Reply& r) {
    // Temperature is in signed tenths of a degree Celsius, and tenths × 18 / 10 + 320 gives
    // Fahrenheit in tenths. So 250 (25.0 C) gives 770 (77.0 F), with integer division truncating
    // toward zero.
    const int celsius = r.s16(2);
    const int fahrenheit = celsius * 18 / 10 + 320;
    r.text("Temperature", tenths(celsius) + " C/" + tenths(fahrenheit) + " F");
    const int millimetres = r.s16(4);
    // Vacuum is in signed tenths of a millimetre, and × 10 / 254 gives tenths of an inch, so 254
    // (25.4 mm) gives 10 (1.0 in).
    const int inches = millimetres * 10 / 254;
    r.text("Vacuum", tenths(millimetres) + " mm/" + tenths(inches) + " in");
    r.text("Flags", format("%04X", unsigned{r.u16(6)}));
    emitRows(r, kDryerFlags);
    // Unsigned seconds print as minutes and two-digit seconds: 125 gives "2:05".
    const int seconds = r.u16(8);
    r.text("Cycle Time", format("%d:%02d", seconds / 60, seconds % 60));
    r.text("Heat %", format("%d", int{r.s16(10)}));
    r.text("Alarm Code", format("%u", unsigned{r.u8(12)}));
}

void decodeAlarmLogRecord(const Reply& r) {
    r.number("Record #", r.u8(2));
    // The date comes from byte 8, byte 7 and the be16 at offset 9, and the time from bytes 5, 4
    // and 3, each zero-padded to the width shown.
    r.text("Alarm Date",
           format("%02u/%02u/%04u %02u:%02u:%02u", unsigned{r.u8(8)}, unsigned{r.u8(7)},
                  unsigned{r.u16(9)}, unsigned{r.u8(5)}, unsigned{r.u8(4)}, unsigned{r.u8(3)}));
    r.number("Alarm Code", r.u16(11));
}

void decodeExtendedDisplay(const Reply& r) {
    // Two 20-byte lines at offsets 2 and 22, each ending early at a 0x00; the display receives
    // them joined by CR LF.
    const std::string line1 = latin1Text(r.slice(2, 20));
    const std::string line2 = latin1Text(r.slice(22, 20));
    r.text("Line 1", line1);
    r.text("Line 2", line2);
    if (r.setDisplay) r.setDisplay(line1 + "\r\n" + line2);
}

// The controller's UTF-8 as text the log can hold: an invalid sequence becomes U+FFFD, as a
// conversion to UTF-16 would make it, so that the log and its export stay valid UTF-8.
std::string utf8Text(std::span<const std::uint8_t> bytes) {
    std::string out;
    std::size_t i = 0;
    // Stops at the first 0x00 or at the end of the span.
    while (i < bytes.size() && bytes[i] != 0) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t cp = 0;
        std::uint32_t minimum = 0;
        // The lead byte chooses the sequence length. 0x80..0xC1 and 0xF5..0xFF match no branch,
        // keep length 0 and become U+FFFD.
        if (lead < 0x80) {
            length = 1, cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        }
        // A sequence cut off by the end of the span is also invalid.
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            // Each following byte must have the form 10xxxxxx. A 0x00 inside a sequence fails
            // here, and the next pass then ends the text at that byte.
            if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
            cp = cp << 6 | (bytes[i + k] & 0x3F);
        }
        // minimum rejects overlong forms (E0 80 80 decodes to 0, which is below 0x800), and the
        // range test rejects surrogates and values above 0x10FFFF.
        if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            appendUtf8(out, 0xFFFD);
            // Skips only the lead byte, so the bytes after it are checked again as possible starts
            // of a new character.
            ++i;
            continue;
        }
        // For a valid sequence such as C3 A9, cp = (0x03 << 6) | 0x29 = 0xE9.
        appendDeviceChar(out, cp);
        i += length;
    }
    return out;
}

void decodeName(const Reply& r) {
    // Decodes up to 64 bytes from offset 3 as UTF-8, stopping at the first 0x00.
    r.text("Name", utf8Text(r.slice(3, 64)));
}

void decodeDispenseOrder(const Reply& r) {
    for (int slot = 0; slot < 12; ++slot) {
        // One byte per slot from offset 2 through 13; the labels count from 0, running from
        // Dispense Slot 0 to Dispense Slot 11.
        r.number(format("Dispense Slot %d", slot), r.u8(2 + slot));
    }
}

// The rows run first and the rules after, so any rows a rule adds follow the fixed ones in the
// log.
struct ReplyLayout {
    std::uint8_t code;
    std::span<const RowSpec> rows;
    void (*rules)(const Reply&) = nullptr;  // runs after the rows
};

// Looked up by reply code. Each code appears once, and a code that is not listed produces no rows.
constexpr ReplyLayout kReplyLayouts[] = {
    {0x10, {}, decodeTotals},
    {0x11, {}, decodeTotals},
    {0x14, {}, decodeSettings},
    {0x1D, kTargetThroughput},
    {0x1F, kYield},
    {0x20, kNoTotals},
    {0x22, kNoTotals},
    {0x27, kPulses},
    {0x29, kEndEmptyFull},
    {0x2A, kExtraBinDump},
    {0x2B, {}, decodePrecisionRatio},
    {0x30, kAcknowledge},
    {0x31, kControllerType},
    {0x32, kCycleWeightTime},
    {0x35, {}, decodeStatus},
    {0x36, kAddress},
    {0x37, kMachine},
    {0x38, kDisplay},
    {0x39, kRateCpl},
    {0x3C, kExtrusionModeRows},
    {0x40, kSteadyRate},
    {0x45, {}, decodeParameter},
    {0x47, kFunctionValues},
    {0x4A, {}, decodeDryerStatus},
    {0x4F, kCycleWeightTimeEx},
    {0x50, kSoftwareVersion},
    {0x54, kBatchInfo},
    {0x55, kWeightUnits},
    {0x5E, kSerialNumber},
    {0x60, {}, decodeAlarmLogRecord},
    {0x70, {}, decodeExtendedDisplay},
    {0x72, {}, decodeTotalsEx},
    {0x73, {}, decodeTotalsEx},
    {0x75, {}, decodeParameterEx},
    {0x77, {}, decodeName},
    {0x79, {}, decodeDispenseOrder},
};

}  // namespace

// Stops at the first 0x00; every other byte goes through appendDeviceChar one at a time.
std::string latin1Text(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) {
        if (b == 0) break;
        appendDeviceChar(text, b);
    }
    return text;
}

std::string parameterLabel(std::span<const std::uint8_t> request) {
    std::string label;
    // A 12-component parameter carries its component number, not a character, in the first byte.
    const std::uint8_t first = byteAt(request, 2);
    // The first byte is at request offset 2. Printable ASCII is kept as itself, 0..9 becomes a
    // digit and 10..15 becomes A..F (0x0B gives "B"). Any other byte becomes the code point byte +
    // 0x30, so 0x10 gives "@".
    if (first >= 0x20 && first <= 0x7E) {
        label.push_back(static_cast<char>(first));
    } else if (first <= 9) {
        label.push_back(static_cast<char>('0' + first));
    } else if (first <= 15) {
        label.push_back(static_cast<char>('A' + first - 10));
    } else {
        appendUtf8(label, first + 0x30u);
    }
    // A 0x00 byte ends the label rather than putting a NUL character into the log and its export.
    for (std::size_t at = 3; at <= 4 && byteAt(request, at) != 0; ++at) {
        appendUtf8(label, byteAt(request, at));
    }
    return label;
}

void decodeOstrelReply(LogSink& sink, std::span<const std::uint8_t> request,
                       std::span<const std::uint8_t> reply, int softwareType,
                       const DisplayFn& setDisplay) {
    // The last byte is the frame checksum, which the transaction has tested; it is never data.
    const Reply r{sink, reply.first(reply.empty() ? 0 : reply.size() - 1), request, softwareType,
                  setDisplay};
    if (r.data.size() < 2) return;  // no reply code
    // Byte 1 is the reply code that selects the layout.
    const std::uint8_t code = r.data[1];
    for (const ReplyLayout& layout : kReplyLayouts) {
        if (layout.code != code) continue;
        emitRows(r, layout.rows);
        // Only the first matching layout is applied.
        if (layout.rules) layout.rules(r);
        return;
    }
}

namespace {

// Copies one RowSpec into an owned, printable form, with the kind as a lowercase name and the byte
// names as value/text pairs.
ReplyRowInfo rowInfo(const RowSpec& row) {
    // Indexed by the Kind value, so these names must stay in the same order as the Kind
    // enumerators.
    static constexpr const char* kKinds[] = {"number", "chars", "choice", "flag", "heading"};
    ReplyRowInfo info;
    info.label = row.label;
    info.kind = kKinds[static_cast<int>(row.kind)];
    info.offset = row.offset;
    info.width = row.width;
    for (const ByteName& name : row.names) info.names.emplace_back(name.value, name.text);
    info.otherwise = row.otherwise;
    // Only Flag rows carry texts to copy.
    if (row.flag) info.set = row.flag->set, info.clear = row.flag->clear;
    info.mask = row.mask;
    return info;
}

std::vector<ReplyRowInfo> rowsInfo(std::span<const RowSpec> rows) {
    std::vector<ReplyRowInfo> out;
    for (const RowSpec& row : rows) out.push_back(rowInfo(row));
    return out;
}

// Pairs each rule function with the name that replyLayoutInfo exports for it.
struct NamedRule {
    void (*rules)(const Reply&);
    std::string_view name;
};
constexpr NamedRule kRuleNames[] = {
    {decodeTotals, "totals"},
    {decodeTotalsEx, "totals_ex"},
    {decodeSettings, "settings"},
    {decodePrecisionRatio, "precision_ratio"},
    {decodeStatus, "status"},
    {decodeParameter, "parameter"},
    {decodeParameterEx, "parameter_ex"},
    {decodeDryerStatus, "dryer_status"},
    {decodeAlarmLogRecord, "alarm_log_record"},
    {decodeExtendedDisplay, "extended_display"},
    {decodeName, "name"},
    {decodeDispenseOrder, "dispense_order"},
};

}  // namespace

std::vector<ReplyLayoutInfo> replyLayoutInfo() {
    std::vector<ReplyLayoutInfo> out;
    for (const ReplyLayout& layout : kReplyLayouts) {
        std::string_view rule;
        for (const NamedRule& named : kRuleNames) {
            // The rule is matched by function pointer. kRuleNames has no null entry, so layouts
            // with rows only find no match and export an empty rule name.
            if (named.rules == layout.rules) rule = named.name;
        }
        out.push_back({layout.code, rowsInfo(layout.rows), rule});
    }
    return out;
}

std::vector<std::pair<std::string_view, std::vector<ReplyRowInfo>>> replyRowSets() {
    // Settings names each component's type byte; the row stands for that lookup.
    const RowSpec componentType[] = {
        choice("Component %X", 4, kComponentType, kOtherComponentType)};
    // The component_type set is one Choice row at offset 4, the first record's type byte, with the
    // %X label format that decodeSettings fills in for each component.
    return {{"controller_type", rowsInfo(kControllerType)},
            {"totals_ex_head", rowsInfo(kTotalsExHead)},
            {"settings_head", rowsInfo(kSettingsHead)},
            {"settings_4", rowsInfo(kSettings4)},
            {"settings_tail", rowsInfo(kSettingsTail)},
            {"component_type", rowsInfo(componentType)},
            {"status_outputs_4", rowsInfo(kStatusOutputs4)},
            {"status_outputs_12", rowsInfo(kStatusOutputs12)},
            {"status_alarm_sensors", rowsInfo(kStatusAlarmSensors)},
            {"dryer_flags", rowsInfo(kDryerFlags)}};
}

}  // namespace ostrel
