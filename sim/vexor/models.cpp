/*
 * Holds the model, record-layout and MAC rule tables as compile-time arrays and answers lookups by
 * scanning them in table order, so where several rows fit, the earlier one wins. Firmware ranges
 * are half-open, from lowestFirmware up to but excluding firmwareLimit, and 0 lifts the bound on
 * that side. Versions are 32-bit values with one byte per part, most significant first.
 * parseVersion and versionText convert between that form and dotted hexadecimal text.
 */
#include "sim/vexor/models.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vexorsim {
namespace {

// Example: v(0x1, 0x24) is 0x01240000, shown as "1.24"; the two low bytes stay zero.
constexpr std::uint32_t v(unsigned major, unsigned minor) {
    return major << 24 | minor << 16;
}

// A model may appear in several rows for different firmware ranges. findModel ignores firmware and
// returns the first row, so for 0x311 it is the row ranging from 2.1 to 2.3.
constexpr std::array<ModelRow, 16> kModels{{
    {0x301, v(0x2, 0x3), 0, 1, "VX-C1"},
    {0x302, v(0x2, 0x3), 0, 2, "VX-C2"},
    {0x304, v(0x2, 0x3), 0, 4, "VX-C4"},
    {0x331, v(0x2, 0x3), 0, 1, "VX-D1"},
    {0x332, v(0x2, 0x3), 0, 2, "VX-D2"},
    {0x334, v(0x2, 0x3), 0, 4, "VX-D4"},
    {0x303, v(0x1, 0x24), 0, 16, "VX-C3"},
    {0x308, v(0x1, 0x24), 0, 8, "VX-C8"},
    {0x311, v(0x2, 0x1), v(0x2, 0x3), 1, "VX-B1"},
    {0x8311, v(0x2, 0x1), v(0x2, 0x3), 1, "VX-B1M"},
    {0x311, v(0x2, 0x3), 0, 1, "VX-B1"},
    {0x8311, v(0x2, 0x3), 0, 1, "VX-B1M"},
    {0x211, 0, v(0x1, 0x4), 1, "VX-A1"},
    {0x8211, 0, v(0x1, 0x4), 1, "VX-A1"},
    {0x211, v(0x1, 0x4), 0, 1, "VX-A1"},
    {0x8211, v(0x1, 0x4), 0, 1, "VX-A1"},
}};

// The last field is the record size in bytes. For 0x211 the two ranges meet at 1.4: firmware below
// 1.4 stores 852 bytes, and 1.4 onward stores 955.
constexpr std::array<RecordRow, 16> kRecords{{
    {0x211, 0, v(0x1, 0x4), Family::F211, 852},
    {0x8211, 0, v(0x1, 0x4), Family::F211, 852},
    {0x211, v(0x1, 0x4), 0, Family::F211, 955},
    {0x8211, v(0x1, 0x4), 0, Family::F211, 955},
    {0x311, v(0x2, 0x1), v(0x2, 0x3), Family::F311, 1030},
    {0x8311, v(0x2, 0x1), v(0x2, 0x3), Family::F311, 1030},
    {0x311, v(0x2, 0x3), 0, Family::F311, 1139},
    {0x8311, v(0x2, 0x3), 0, Family::F311, 1139},
    {0x301, v(0x2, 0x3), 0, Family::F3xx, 1356},
    {0x302, v(0x2, 0x3), 0, Family::F3xx, 1356},
    {0x304, v(0x2, 0x3), 0, Family::F3xx, 1356},
    {0x331, v(0x2, 0x3), 0, Family::F3xx, 1356},
    {0x332, v(0x2, 0x3), 0, Family::F3xx, 1356},
    {0x334, v(0x2, 0x3), 0, Family::F3xx, 1356},
    {0x303, v(0x1, 0x24), 0, Family::F303, 11580},
    {0x308, v(0x1, 0x24), 0, Family::F303, 11580},
}};

// Factory MAC prefixes; the last two bytes are the serial number, high byte first.
struct MacRule {
    std::array<std::uint16_t, 8> models;  // 0 ends the list
    std::uint16_t minSerial;              // the rule applies from this serial on
    std::array<std::uint8_t, 4> prefix;
    bool markHigh;  // the serial's high byte carries bit 7
};

constexpr std::array<MacRule, 5> kMacRules{{
    {{0x301, 0x302, 0x304, 0x311, 0x331, 0x332, 0x334, 0x4311}, 0, {0x02, 0x7C, 0x4B, 0x04}, false},
    {{0x303, 0x308}, 0, {0x02, 0x7C, 0x4B, 0x05}, false},
    {{0x8311}, 0, {0x02, 0x7C, 0x4B, 0x07}, false},
    {{0x2108, 0x2116, 0x2504, 0x2508, 0x2516}, 2600, {0x02, 0x7C, 0x4B, 0x01}, false},
    {{0x2108, 0x2116, 0x2504, 0x2508, 0x2516}, 0, {0x00, 0x34, 0x30, 0x34}, true},
}};

// Models the older servers' rule leaves at zero get a locally administered prefix of their own, so
// that every simulated server has a distinct MAC address.
constexpr std::array<std::uint8_t, 4> kOtherPrefix{0x02, 0x7C, 0x4B, 0x06};

// Example: firmware 0x02030000 is outside a range from 2.1 with limit 2.3, because the limit is
// exclusive, so for 0x311 the next row (from 2.3, no limit) matches and gives 1139 bytes.
bool inRange(std::uint32_t firmware, std::uint32_t lowest, std::uint32_t limit) {
    return (lowest == 0 || firmware >= lowest) && (limit == 0 || firmware < limit);
}

}  // namespace

std::span<const ModelRow> modelRows() {
    return kModels;
}
std::span<const RecordRow> recordRows() {
    return kRecords;
}

const RecordRow* findRecordRow(std::uint16_t model, std::uint32_t firmware) {
    for (const RecordRow& row : kRecords) {
        if (row.model == model && inRange(firmware, row.lowestFirmware, row.firmwareLimit)) {
            return &row;
        }
    }
    return nullptr;
}

const ModelRow* findModel(std::uint16_t model) {
    for (const ModelRow& row : kModels) {
        if (row.model == model) return &row;
    }
    return nullptr;
}

// Example: the last 0x211 row starts at 1.4, giving 0x01040000. A model with no row, or whose last
// row has no lower bound, gets 1.0.
std::uint32_t defaultFirmware(std::uint16_t model) {
    // The newest range of the model: the last row that names it.
    const RecordRow* newest = nullptr;
    for (const RecordRow& row : kRecords) {
        if (row.model == model) newest = &row;
    }
    if (newest == nullptr) return v(1, 0);
    return newest->lowestFirmware != 0 ? newest->lowestFirmware : v(1, 0);
}

// The first rule that names the model and whose minSerial the serial reaches supplies four prefix
// bytes, and the serial fills the last two. Model 0x311 with serial 12345 (0x3039) ends in 30:39.
// For 0x2108, serials from 2600 take the fourth rule; lower ones fall through to the fifth, which
// sets bit 7 of the high byte, so serial 1000 (0x03E8) ends in 83:E8.
void factoryMac(std::uint16_t model, std::uint16_t serial, std::uint8_t mac[6]) {
    const auto hi = static_cast<std::uint8_t>(serial >> 8);
    const auto lo = static_cast<std::uint8_t>(serial);
    for (const MacRule& rule : kMacRules) {
        bool named = false;
        // The zeros padding a list never match, so model code 0 matches no rule.
        for (std::uint16_t m : rule.models) named = named || (m != 0 && m == model);
        if (!named || serial < rule.minSerial) continue;
        for (int i = 0; i < 4; ++i) mac[i] = rule.prefix[i];
        mac[4] = rule.markHigh ? static_cast<std::uint8_t>(hi | 0x80) : hi;
        mac[5] = lo;
        return;
    }
    for (int i = 0; i < 4; ++i) mac[i] = kOtherPrefix[i];
    mac[4] = hi;
    mac[5] = lo;
}

// Each part has one or two hex digits, and there must be two to four parts. "2" fails for having
// one part, "2." fails on its empty part, and "1.2.3.4.5" fails at the fifth part. The empty
// string fails at once.
std::optional<std::uint32_t> parseVersion(std::string_view text) {
    std::uint32_t result = 0;
    int parts = 0;
    std::size_t pos = 0;
    // The condition uses <= so that the part after the last dot is read; pos then passes the end
    // and the loop stops.
    while (pos <= text.size()) {
        const std::size_t dot = std::min(text.find('.', pos), text.size());
        const std::string_view part = text.substr(pos, dot - pos);
        if (part.empty() || part.size() > 2 || parts == 4) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        // Part k lands in byte 3-k: "2.3.10" gives 0x02 << 24, 0x03 << 16 and 0x10 << 8, which is
        // 0x02031000.
        result |= value << (24 - 8 * parts);
        ++parts;
        pos = dot + 1;
    }
    if (parts < 2) return std::nullopt;
    return result;
}

// Only the top three bytes are ever shown, in uppercase hex. The third is left out when it is 0 or
// 0x30, so 0x02031000 prints "2.3.10" and 0x02030000 prints "2.3".
std::string versionText(std::uint32_t version) {
    char text[32];
    const unsigned third = version >> 8 & 0xFF;
    if (third != 0 && third != 0x30) {
        std::snprintf(text, sizeof text, "%X.%X.%X", version >> 24, version >> 16 & 0xFF, third);
    } else {
        std::snprintf(text, sizeof text, "%X.%X", version >> 24, version >> 16 & 0xFF);
    }
    return text;
}

}  // namespace vexorsim
