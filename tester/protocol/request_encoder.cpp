/*
 * Builds Ostrel request frames from a command form: the device id, the command code, a payload,
 * then a checksum byte. The payload comes from a table keyed by command code. Each PayloadField
 * names a Put step, and putField runs it by reading form entries, choices or addresses and
 * appending bytes in table order. Sequence commands stop after the two header bytes, with no
 * payload and no checksum. Texts are cut by UTF-16 unit counts before being encoded again as
 * UTF-8. requestPayloadInfo and requestConstants export the same tables as data.
 */
#include "tester/protocol/request_encoder.h"

#include <algorithm>

#include "tester/protocol/bytes.h"
#include "tester/protocol/catalogue.h"
#include "tester/protocol/frame_checks.h"
#include "tester/protocol/transaction.h"
#include "tester/protocol/utf8.h"

namespace ostrel {
namespace {

// ---- UTF-8 text as the window's UTF-16 controls hold it ----

// Decodes UTF-8 into UTF-16 units; a malformed sequence becomes U+FFFD, as a conversion of
// the control's text would give.
std::u16string toUtf16(std::string_view s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // The default is U+FFFD over one byte, so a bad lead or continuation byte costs one byte
        // and decoding picks up again at the next one.
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        // A continuation byte must exist before the end and match 10xxxxxx; a sequence cut off by
        // the end of the string falls back to U+FFFD.
        auto cont = [&](std::size_t k) {
            return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        };
        auto bits = [&](std::size_t k) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F);
        };
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
            cp = (b0 & 0x1Fu) << 6 | bits(1);
            len = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
            const std::uint32_t v = (b0 & 0x0Fu) << 12 | bits(1) << 6 | bits(2);
            // Overlong values (below 0x800) and surrogate code points are refused; cp then stays
            // U+FFFD and len stays 1.
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                len = 3;
            }
        } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
            const std::uint32_t v = (b0 & 0x07u) << 18 | bits(1) << 12 | bits(2) << 6 | bits(3);
            // Leads stop below 0xF5, and values must lie in 0x10000-0x10FFFF; anything else is a
            // one-byte U+FFFD.
            if (v >= 0x10000 && v <= 0x10FFFF) {
                cp = v;
                len = 4;
            }
        }
        // Astral code points become a surrogate pair: U+1F600 gives 0xF600 after the subtraction,
        // so the units are 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Encodes UTF-16 units as UTF-8; a lone surrogate (a pair cut by the length limit) becomes U+FFFD.
std::string toUtf8(std::u16string_view s) {
    std::string out;
    auto put = [&out](std::uint32_t cp) { appendUtf8(out, cp); };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::uint32_t u = s[i];
        // A high unit followed by a low unit is joined: 0xD83D, 0xDE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            put(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00u));
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

// Caps in UTF-16 units. The parameter-code choice text is cut to 15 units and the name entry text
// to 31 units; the name block is a fixed 64 bytes.
constexpr std::size_t kChoiceTextUnits = 15;
constexpr std::size_t kEntryTextUnits = 31;
constexpr std::size_t kNameBlockBytes = 64;

// ---- payload descriptions ----

enum class Put : std::uint8_t {
    EntryU8,             // u8 of entries field .. field+count-1
    EntryBe16,           // be16 of entries
    EntryBe24,           // be24 of entries
    EntryBe32,           // be32 of entries
    EntrySumBe32,        // be32 of the sum of entries field .. field+count-1, modulo 2^32
    ChoiceIndex,         // u8 index of choices field .. field+count-1 (none: 0xFF)
    ChoiceIndexPlusOne,  // u8 index + 1 of a choice
    ChoiceIsItemU8,      // u8 1 when the choice's index is `value`, else 0
    ChoiceIsItemBe16,    // be16 1 when the choice's index is `value`, else 0
    Address,             // the four octets of an address entry
    Zeros,               // count zero bytes
    ParameterCode,       // three bytes from the text of choice 1
    ComponentBlock,      // Set Settings' 36-byte block, by software type
    AbortFlag,           // 2 for an index of 1 or more, else 1
    PrecisionRatio,      // the index when 0-12, else 14
    WeightUnits,         // unit code of the index
    KeyCode,             // key code of the index
    TagLetters,          // two letters of the index
    FunctionValue,       // instruction byte and masked value, by the choice's index
    DateTime,            // Set Date and Time's 8 bytes
    NameBlock,           // 64-byte name block of an entry
};

// field is the first 1-based number of a run of count consecutive items. Zeros uses only count.
// value is read only by the ChoiceIsItem steps.
struct PayloadField {
    Put put;
    std::uint8_t field = 1;  // choice, entry or address number
    std::uint8_t count = 1;
    std::uint8_t value = 0;
};

// fields are written in array order straight after the command code.
struct Payload {
    std::uint8_t code;
    std::span<const PayloadField> fields;
};

// Both software-type branches of the component block give 36 bytes; any other type gives none.
// Entries 13, 14 and 15 follow as 2, 3 and 2 bytes.
constexpr PayloadField kSetSettings[] = {
    {Put::ComponentBlock}, {Put::EntryBe16, 13}, {Put::EntryBe24, 14}, {Put::EntryBe16, 15}};
// One byte: 1 when choice 1 has index 1, otherwise 0, including no selection.
constexpr PayloadField kRemotePause[] = {{Put::ChoiceIsItemU8, 1, 1, 1}};
constexpr PayloadField kStopCycle[] = {{Put::AbortFlag, 1}};
constexpr PayloadField kEntry1Be32[] = {{Put::EntryBe32, 1}};
constexpr PayloadField kEntry1Be16[] = {{Put::EntryBe16, 1}};
constexpr PayloadField kEntry1U8[] = {{Put::EntryU8, 1}};
constexpr PayloadField kChoice1Index[] = {{Put::ChoiceIndex, 1}};
constexpr PayloadField kPrecisionRatio[] = {{Put::PrecisionRatio, 1}};
// 2 bytes that are 1 when choice 1 has index 0, then three 4-octet addresses, 14 bytes in all.
constexpr PayloadField kSetIpMode[] = {
    {Put::ChoiceIsItemBe16, 1, 1, 0}, {Put::Address, 1}, {Put::Address, 2}, {Put::Address, 3}};
constexpr PayloadField kSetParameter[] = {{Put::ParameterCode, 1}, {Put::EntryBe16, 1}};
// The 2 zero bytes give Get Parameter the same 5-byte length as Set Parameter; Get Parameter Ex
// pads to 7 the same way.
constexpr PayloadField kGetParameter[] = {{Put::ParameterCode, 1}, {Put::Zeros, 1, 2}};
constexpr PayloadField kSetParameterEx[] = {{Put::ParameterCode, 1}, {Put::EntryBe32, 1}};
constexpr PayloadField kGetParameterEx[] = {{Put::ParameterCode, 1}, {Put::Zeros, 1, 4}};
constexpr PayloadField kFunctionValue[] = {{Put::FunctionValue, 1}};
constexpr PayloadField kDateTime[] = {{Put::DateTime}};
constexpr PayloadField kBatchWeight[] = {{Put::EntryBe16, 1}, {Put::ChoiceIndex, 1}};
constexpr PayloadField kWeightUnits[] = {{Put::WeightUnits, 1}};
constexpr PayloadField kKeystroke[] = {{Put::KeyCode, 1}};
constexpr PayloadField kTagInfo[] = {{Put::TagLetters, 1}, {Put::EntryBe32, 1}};
// Entry 1 as be16, then entries 2-13 as twelve be32 values, then their be32 sum: 2 + 48 + 4 = 54
// bytes.
constexpr PayloadField kSetTotals[] = {
    {Put::EntryBe16, 1}, {Put::EntryBe32, 2, 12}, {Put::EntrySumBe32, 2, 12}};
// The +1 makes the first choice go out as 1, while no selection (-1) goes out as 0.
constexpr PayloadField kSetName[] = {{Put::ChoiceIndexPlusOne, 1}, {Put::NameBlock, 1}};
constexpr PayloadField kGetName[] = {{Put::ChoiceIndexPlusOne, 1}};
// Choices 1-12 give one index byte each, followed by 4 zero bytes.
constexpr PayloadField kDispenseOrder[] = {{Put::ChoiceIndex, 1, 12}, {Put::Zeros, 1, 4}};

// Commands not listed here have an empty payload.
constexpr Payload kPayloads[] = {
    {0x13, kSetSettings},    {0x19, kRemotePause},  {0x1B, kStopCycle},
    {0x1E, kEntry1Be32},     {0x21, kEntry1Be32},   {0x28, kChoice1Index},
    {0x29, kChoice1Index},   {0x2A, kChoice1Index}, {0x2B, kPrecisionRatio},
    {0x37, kChoice1Index},   {0x3A, kEntry1Be16},   {0x3B, kEntry1Be16},
    {0x3E, kSetIpMode},      {0x41, kEntry1Be32},   {0x42, kChoice1Index},
    {0x44, kSetParameter},   {0x45, kGetParameter}, {0x46, kFunctionValue},
    {0x51, kDateTime},       {0x53, kBatchWeight},  {0x56, kWeightUnits},
    {0x57, kKeystroke},      {0x58, kChoice1Index}, {0x5A, kTagInfo},
    {0x5F, kSetTotals},      {0x60, kEntry1U8},     {0x74, kSetParameterEx},
    {0x75, kGetParameterEx}, {0x76, kSetName},      {0x77, kGetName},
    {0x78, kDispenseOrder},
};

// These commands are sent as device id and code only; encodeRequest returns them before the
// payload lookup and the checksum.
constexpr std::uint8_t kSequenceCommands[] = {kGetAllParameters, kGetCycleInfo, kGetCycleInfoEx};

// The key code is the character at the keypress index. sizeof - 1 drops the terminating NUL, so
// the valid indexes are 0-32.
constexpr char kKeyCodes[] = "0123456789ABCDEFGHIKLMOQRSTXZehk*";

// Set Settings on a 4-component type: fixed type bytes, the third and fourth both 3.
constexpr std::uint8_t kFourComponentTypeBytes[] = {1, 2, 3, 3};

struct FunctionInstruction {
    std::uint8_t instruction;
    std::uint8_t mask;
};
// Indexed by choice 1; entry 1 is masked by the mask of that row. Index 1 with entry 0x1F sends
// 0x82 and then 0x0F.
constexpr FunctionInstruction kFunctionInstructions[] = {{0x52, 0x01}, {0x82, 0x0F}, {0x72, 0x0F}};

constexpr char kTagLetters[][3] = {"OP", "RC", "WO"};

// Abort bytes for AbortFlag. Status byte 14 is sent by PrecisionRatio for any index outside 0-12.
constexpr std::uint8_t kAbortCycle = 1, kAbortRetry = 2;
constexpr int kPrecisionRatioStatusByte = 14;
constexpr int kLastPrecisionHopper = 12;

// Keeps only the low 8 bits: 300 goes out as 0x2C.
void putU8(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
}
// Keeps the low 24 bits: 0x12345678 goes out as 34 56 78.
void putBe24(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    putBe16(out, static_cast<std::uint16_t>(v));
}
// Packs two decimal digits, so it fits only 0-99: 42 gives 0x42. Callers clamp or mask first.
std::uint8_t bcd(std::uint32_t v) {
    return static_cast<std::uint8_t>((v / 10) << 4 | v % 10);
}

// A one-byte choice field: no selection (-1) goes out as 0xFF.
void putIndex(std::vector<std::uint8_t>& out, int index) {
    out.push_back(static_cast<std::uint8_t>(index));
}

// The selected index of a 1-based choice; -1 when nothing is selected.
int indexOf(const CommandForm& form, int choice) {
    return form.choice(choice).selected;
}

// Four-component types get four groups of a type byte and entries 1-4 as be16 (12 bytes), then 24
// zero bytes. Twelve-component types get choices 1-12 as index bytes, each with its entry as be16
// (36 bytes).
void putComponentBlock(std::vector<std::uint8_t>& out, const CommandForm& form, int softwareType) {
    if (isFourComponentType(softwareType)) {
        for (int k = 0; k < 4; ++k) {
            out.push_back(kFourComponentTypeBytes[k]);
            putBe16(out, static_cast<std::uint16_t>(entryNumber(form, k + 1)));
        }
        out.insert(out.end(), 8 * 3, 0);
    } else if (isTwelveComponentType(softwareType)) {
        for (int k = 1; k <= 12; ++k) {
            putIndex(out, indexOf(form, k));
            putBe16(out, static_cast<std::uint16_t>(entryNumber(form, k)));
        }
    }
}

// Eight bytes: 0x00, then entries 6, 5 and 4 clamped to 59, 59 and 23, then choice 1's index + 1
// masked to 3 bits (no selection gives 0). Next come entry 3 masked with 0x3F, entry 2 masked with
// 0x1F, and entry 1 clamped to 99, each in BCD. Masking is not clamping: entry 2 = 40 sends 0x08,
// and entry 1 = 150 sends 0x99.
void putDateTime(std::vector<std::uint8_t>& out, const CommandForm& form) {
    out.push_back(0x00);
    out.push_back(bcd(std::min<std::uint32_t>(entryNumber(form, 6), 59)));
    out.push_back(bcd(std::min<std::uint32_t>(entryNumber(form, 5), 59)));
    out.push_back(bcd(std::min<std::uint32_t>(entryNumber(form, 4), 23)));
    out.push_back(static_cast<std::uint8_t>((indexOf(form, 1) + 1) & 7));
    out.push_back(bcd(entryNumber(form, 3) & 0x3F));
    out.push_back(bcd(entryNumber(form, 2) & 0x1F));
    out.push_back(bcd(std::min<std::uint32_t>(entryNumber(form, 1), 99)));
}

// A name too long for the block is sent as no name rather than cut inside a character.
void putNameBlock(std::vector<std::uint8_t>& out, std::string_view text) {
    // Cutting at 31 units can split a surrogate pair, and toUtf8 then turns the lone half into
    // U+FFFD.
    std::u16string units = toUtf16(text);
    if (units.size() > kEntryTextUnits) units.resize(kEntryTextUnits);
    const std::string utf8 = toUtf8(units);
    std::size_t written = 0;
    // 31 ASCII units give 31 bytes plus 33 zeros. 31 three-byte characters give 93 bytes, which is
    // over 64, so the block is all zeros. The block is always exactly 64 bytes and has no
    // terminator when the text fills it.
    if (utf8.size() <= kNameBlockBytes) {
        out.insert(out.end(), utf8.begin(), utf8.end());
        written = utf8.size();
    }
    out.insert(out.end(), kNameBlockBytes - written, 0);
}

void putField(std::vector<std::uint8_t>& out, const PayloadField& f, const CommandForm& form,
              int softwareType) {
    // One past the last item number of the run.
    const int last = f.field + f.count;
    switch (f.put) {
        case Put::EntryU8:
            for (int n = f.field; n < last; ++n) putU8(out, entryNumber(form, n));
            break;
        case Put::EntryBe16:
            for (int n = f.field; n < last; ++n)
                putBe16(out, static_cast<std::uint16_t>(entryNumber(form, n)));
            break;
        case Put::EntryBe24:
            for (int n = f.field; n < last; ++n) putBe24(out, entryNumber(form, n));
            break;
        case Put::EntryBe32:
            for (int n = f.field; n < last; ++n) putBe32(out, entryNumber(form, n));
            break;
        case Put::EntrySumBe32: {
            std::uint32_t sum = 0;  // wraps modulo 2^32 by design
            for (int n = f.field; n < last; ++n) sum += entryNumber(form, n);
            putBe32(out, sum);
            break;
        }
        case Put::ChoiceIndex:
            for (int n = f.field; n < last; ++n) putIndex(out, indexOf(form, n));
            break;
        case Put::ChoiceIndexPlusOne:
            putIndex(out, indexOf(form, f.field) + 1);
            break;
        case Put::ChoiceIsItemU8:
            // With nothing selected (-1), a value of 0 does not match, so this sends 0.
            out.push_back(indexOf(form, f.field) == f.value ? 1 : 0);
            break;
        case Put::ChoiceIsItemBe16:
            putBe16(out, indexOf(form, f.field) == f.value ? 1 : 0);
            break;
        case Put::Address: {
            const auto& octets = form.address(f.field).octets;
            out.insert(out.end(), octets.begin(), octets.end());
            break;
        }
        case Put::Zeros:
            out.insert(out.end(), f.count, 0);
            break;
        case Put::ParameterCode: {
            const auto code = parameterCode(form.choice(f.field).text, softwareType);
            out.insert(out.end(), code.begin(), code.end());
            break;
        }
        case Put::ComponentBlock:
            putComponentBlock(out, form, softwareType);
            break;
        case Put::AbortFlag:
            // No selection and index 0 both send kAbortCycle.
            out.push_back(indexOf(form, f.field) >= 1 ? kAbortRetry : kAbortCycle);
            break;
        case Put::PrecisionRatio: {
            const int index = indexOf(form, f.field);
            // No selection (-1) and indexes above 12 both send 14.
            putIndex(out, index >= 0 && index <= kLastPrecisionHopper ? index
                                                                      : kPrecisionRatioStatusByte);
            break;
        }
        case Put::WeightUnits: {
            // Pounds 0, then one bit per unit: Ounces 1, Grams 2, Kilos 4; nothing selected 0xFF.
            const int index = indexOf(form, f.field);
            std::uint32_t unit = 0xFF;
            if (index == 0) unit = 0;
            // Index 1 gives 1, index 3 gives 4, and index 8 gives 0x80; indexes above 8 give 0.
            if (index > 0) unit = index <= 8 ? 1u << (index - 1) : 0;
            putU8(out, unit);
            break;
        }
        case Put::KeyCode: {
            const int key = keyCodeOf(indexOf(form, f.field));
            // No key chosen: Send refuses this earlier; an encoder call anyway sends no key byte.
            if (key >= 0) putU8(out, static_cast<std::uint32_t>(key));
            break;
        }
        case Put::TagLetters: {
            const int index = indexOf(form, f.field);
            // Out-of-range or missing selections send two zero bytes, so the payload length stays
            // the same.
            if (index >= 0 && index < static_cast<int>(std::size(kTagLetters))) {
                out.push_back(static_cast<std::uint8_t>(kTagLetters[index][0]));
                out.push_back(static_cast<std::uint8_t>(kTagLetters[index][1]));
            } else {
                out.insert(out.end(), 2, 0);
            }
            break;
        }
        case Put::FunctionValue: {
            const int index = indexOf(form, f.field);
            // Out of range sends neither byte, so the payload is shorter. The value always comes
            // from entry 1, whatever f.field holds.
            if (index >= 0 && index < static_cast<int>(std::size(kFunctionInstructions))) {
                const auto& fi = kFunctionInstructions[index];
                out.push_back(fi.instruction);
                putU8(out, entryNumber(form, 1) & fi.mask);
            }
            break;
        }
        case Put::DateTime:
            putDateTime(out, form);
            break;
        case Put::NameBlock:
            putNameBlock(out, form.entry(f.field).text);
            break;
    }
}

// A linear search; the codes in kPayloads are distinct. nullptr means the command has an empty
// payload.
const Payload* findPayload(int code) {
    for (const auto& p : kPayloads)
        if (p.code == code) return &p;
    return nullptr;
}

}  // namespace

// Each UTF-16 unit contributes its low byte, and units past the end of the text read as 0, so "P1"
// gives 'P', '1', 0x00.
std::array<std::uint8_t, 3> parameterCode(std::string_view choiceText, int softwareType) {
    std::u16string units = toUtf16(choiceText);
    if (units.size() > kChoiceTextUnits) units.resize(kChoiceTextUnits);
    auto t = [&units](std::size_t i) -> std::uint32_t { return i < units.size() ? units[i] : 0; };
    auto low = [](std::uint32_t u) { return static_cast<std::uint8_t>(u); };
    // On twelve-component types a "C-" prefix turns the third character from a hex digit into a
    // number: "C-B12" gives 0x0B, '1', '2'. 'B' is 0x42, minus 7 is 0x3B, masked is 0xB; lowercase
    // 'b' also gives 0xB.
    if (isTwelveComponentType(softwareType) && t(0) == 'C' && t(1) == '-') {
        const std::uint32_t c = t(2);
        const std::uint32_t digit = (c >= 0x3A ? c - 7 : c) & 0x0F;
        return {low(digit), low(t(3)), low(t(4))};
    }
    return {low(t(0)), low(t(1)), low(t(2))};
}

int keyCodeOf(int keypressIndex) {
    // -1 for no selection or an index past the table; KeyCode then writes no byte.
    if (keypressIndex < 0 || keypressIndex >= static_cast<int>(sizeof kKeyCodes - 1)) return -1;
    return static_cast<unsigned char>(kKeyCodes[keypressIndex]);
}

std::vector<std::uint8_t> encodeRequest(std::uint8_t deviceId, int commandCode, int softwareType,
                                        const CommandForm& form) {
    // The checksum byte is computed over every byte pushed before it.
    std::vector<std::uint8_t> frame;
    frame.push_back(deviceId);
    frame.push_back(static_cast<std::uint8_t>(commandCode));
    // Sequence commands return as 2 bytes, without a checksum.
    if (std::find(std::begin(kSequenceCommands), std::end(kSequenceCommands), commandCode) !=
        std::end(kSequenceCommands))
        return frame;
    // A command with no entry in kPayloads gives a 3-byte frame: id, code and checksum.
    if (const Payload* payload = findPayload(commandCode))
        for (const auto& field : payload->fields) putField(frame, field, form, softwareType);
    frame.push_back(checksum(frame));
    return frame;
}

std::vector<PayloadInfo> requestPayloadInfo() {
    // In the order of Put.
    static constexpr std::string_view kKinds[] = {"entry_u8",
                                                  "entry_be16",
                                                  "entry_be24",
                                                  "entry_be32",
                                                  "entry_sum_be32",
                                                  "choice_index",
                                                  "choice_index_plus_one",
                                                  "choice_is_item_u8",
                                                  "choice_is_item_be16",
                                                  "address",
                                                  "zeros",
                                                  "parameter_code",
                                                  "component_block",
                                                  "abort_flag",
                                                  "precision_ratio",
                                                  "weight_units",
                                                  "key_code",
                                                  "tag_letters",
                                                  "function_value",
                                                  "date_time",
                                                  "name_block"};
    std::vector<PayloadInfo> out;
    for (const Payload& payload : kPayloads) {
        PayloadInfo info{payload.code, {}};
        for (const PayloadField& f : payload.fields) {
            // Each field is exported as its kind name with its field, count and value, in table
            // order.
            info.fields.push_back({kKinds[static_cast<int>(f.put)], f.field, f.count, f.value});
        }
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<std::pair<std::string_view, std::vector<int>>> requestConstants() {
    std::vector<int> tagLetters;
    // The letter pairs are flattened into one list, two character codes per tag.
    for (const auto& letters : kTagLetters)
        tagLetters.insert(tagLetters.end(), {letters[0], letters[1]});
    std::vector<int> instructions, masks;
    for (const auto& fi : kFunctionInstructions) {
        instructions.push_back(fi.instruction);
        masks.push_back(fi.mask);
    }
    std::vector<int> keyCodes;
    // Walks the key codes until keyCodeOf returns -1, which exports all 33 codes in index order.
    for (int i = 0; keyCodeOf(i) >= 0; ++i) keyCodes.push_back(keyCodeOf(i));
    return {{"four_component_type_bytes",
             {std::begin(kFourComponentTypeBytes), std::end(kFourComponentTypeBytes)}},
            {"tag_letters", tagLetters},
            {"function_instructions", instructions},
            {"function_masks", masks},
            {"key_codes", keyCodes},
            {"abort_bytes", {kAbortCycle, kAbortRetry}},
            {"precision_ratio_status", {kPrecisionRatioStatusByte}},
            {"sequence_commands", {std::begin(kSequenceCommands), std::end(kSequenceCommands)}}};
}

}  // namespace ostrel
