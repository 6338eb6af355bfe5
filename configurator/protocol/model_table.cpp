/*
 * Holds the constant model rows and answers lookups over them in table order. The version text
 * comes from the firmware word's bytes.
 */
#include "configurator/protocol/model_table.h"

#include <cstdio>

namespace vexor {
namespace {

// Firmware words keep major, minor and third part in the top three bytes; 0x01240000 prints as
// "1.24" because each part is printed in hex.
constexpr std::uint32_t v2_3 = 0x02030000, v1_24 = 0x01240000, v2_1 = 0x02010000, v1_4 = 0x01040000;

// Order matters: for 0x311 the row with bounds v2_1 and v2_3 comes before the row from v2_3 on, so
// the code-only findModel returns the older row.
constexpr ModelEntry kModels[] = {
    {0x301, v2_3, 0, 1, "VX-C1", 0x010, 0x3D1, 0x3F},
    {0x302, v2_3, 0, 2, "VX-C2", 0x010, 0x3D1, 0x0F},
    {0x304, v2_3, 0, 4, "VX-C4", 0x010, 0x3D1, 0x0F},
    {0x331, v2_3, 0, 1, "VX-D1", 0x0E0, 0x3D9, 0x3F},
    {0x332, v2_3, 0, 2, "VX-D2", 0x0E0, 0x3D9, 0x0F},
    {0x334, v2_3, 0, 4, "VX-D4", 0x0E0, 0x3D9, 0x0F},
    {0x303, v1_24, 0, 16, "VX-C3", 0x010, 0x3C5, 0x0F},
    {0x308, v1_24, 0, 8, "VX-C8", 0x010, 0x3C5, 0x0F},
    {0x311, v2_1, v2_3, 1, "VX-B1", 0x0F0, 0x0B9, 0x7F},
    {0x8311, v2_1, v2_3, 1, "VX-B1M", 0x010, 0x091, 0x7F},
    {0x311, v2_3, 0, 1, "VX-B1", 0x0F0, 0x3F9, 0x7F},
    {0x8311, v2_3, 0, 1, "VX-B1M", 0x010, 0x3D1, 0x7F},
    {0x211, 0, v1_4, 1, "VX-A1", 0xF30, 0x039, 0x7F},
    {0x8211, 0, v1_4, 1, "VX-A1", 0xF30, 0x039, 0x7F},
    {0x211, v1_4, 0, 1, "VX-A1", 0xF30, 0x3F9, 0x7F},
    {0x8211, v1_4, 0, 1, "VX-A1", 0xF30, 0x3F9, 0x7F},
};

// A zero bound leaves that side open; the upper bound is exclusive, so firmware 0x02030000 misses
// the v2_1 to v2_3 row and falls to the next row of its code.
bool inRange(const ModelEntry& e, std::uint32_t firmware) {
    return (e.firmwareLow == 0 || firmware >= e.firmwareLow) &&
           (e.firmwareHigh == 0 || firmware < e.firmwareHigh);
}

}  // namespace

std::span<const ModelEntry> modelTable() {
    return kModels;
}

const ModelEntry* findModel(std::uint16_t model) {
    for (const ModelEntry& e : kModels)
        if (e.model == model) return &e;
    return nullptr;
}

const ModelEntry* findModel(std::uint16_t model, std::uint32_t firmware) {
    for (const ModelEntry& e : kModels)
        if (e.model == model && inRange(e, firmware)) return &e;
    return nullptr;
}

const char* modelLabel(std::uint16_t model) {
    const ModelEntry* e = findModel(model);
    return e ? e->label : "Vexor Server";
}

// False both when no row matches the model and firmware, and when the matching row lacks the bit.
bool hasFeature(const ServerRecord& record, std::uint32_t featureBit) {
    const ModelEntry* e = findModel(record.model, record.firmware);
    return e && (e->featureMask & featureBit) != 0;
}

std::string versionText(std::uint32_t firmware) {
    const unsigned major = firmware >> 24, minor = (firmware >> 16) & 0xFF,
                   third = (firmware >> 8) & 0xFF;
    char text[16];
    // For 0x02031000 the third byte is 0x10, giving "2.3.10"; for 0x02033000 it is 0x30 and only
    // "2.3" is printed.
    if (third != 0 && third != 0x30)
        std::snprintf(text, sizeof text, "%X.%X.%X", major, minor, third);
    else
        std::snprintf(text, sizeof text, "%X.%X", major, minor);
    return text;
}

}  // namespace vexor
