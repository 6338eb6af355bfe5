// The model table: per model code and firmware range the port count, label and capability masks;
// the texts of the interface and operating-mode bits; firmware version texts.
// Pure data and lookups; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "configurator/protocol/server_record.h"

namespace vexor {

// Searched in this order.
std::span<const ModelEntry> modelTable();

const ModelEntry* findModel(std::uint16_t model);  // first row with the code; nullptr if none
const ModelEntry* findModel(std::uint16_t model, std::uint32_t firmware);  // and firmware range

// The label of the first row with the code; "Vexor Server" for a code the table lacks.
const char* modelLabel(std::uint16_t model);
// The feature mask of the row matching the record's model and firmware has the bit.
bool hasFeature(const ServerRecord& record, std::uint32_t featureBit);
// "2.3", "1.24", "2.3.10": three parts when the third byte is neither 0 nor 0x30.
std::string versionText(std::uint32_t firmware);

struct MaskName {
    std::uint32_t bit;
    const char* name;
};
struct OpModeName {
    std::uint32_t bit;
    const char* name;
    int modeCode;  // the operating-mode value the configuration uses
};
std::span<const MaskName> interfaceNames();
std::span<const OpModeName> opModeNames();

}  // namespace vexor
