// What the simulator knows about server models: labels and port counts, the configuration record
// each model and firmware release stores, the MAC addresses the factory gives, and the version
// text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexorsim {

enum class Family { F211, F311, F3xx, F303 };

struct ModelRow {
    std::uint16_t model;
    std::uint32_t lowestFirmware;  // 0: no lower bound
    std::uint32_t firmwareLimit;   // versions strictly below; 0: no upper bound
    int ports;
    const char* label;
};

// One row per model and firmware range that stores a known configuration record.
struct RecordRow {
    std::uint16_t model;
    std::uint32_t lowestFirmware;
    std::uint32_t firmwareLimit;
    Family family;
    std::uint16_t size;
};

std::span<const ModelRow> modelRows();
std::span<const RecordRow> recordRows();

// First row with the model whose firmware range holds the version; nullptr when none.
const RecordRow* findRecordRow(std::uint16_t model, std::uint32_t firmware);
// First model row with the code; nullptr for a code the table lacks.
const ModelRow* findModel(std::uint16_t model);

// The lowest firmware for which the model has a record row, so that a server started without a
// firmware key is one the configurator can configure; 1.0 for models without a row.
std::uint32_t defaultFirmware(std::uint16_t model);

// Record size for servers whose model and firmware have no record row: they still answer a read.
inline constexpr std::uint16_t kUnknownRecordSize = 1024;

// The factory MAC address, derived from model and serial number as older servers, which leave it
// out of their search replies, expect the configurator to rebuild it.
void factoryMac(std::uint16_t model, std::uint16_t serial, std::uint8_t mac[6]);

// "2.3" -> 0x02030000, "1.24" -> 0x01240000, "2.3.10" -> 0x02031000: each part is one byte written
// in hexadecimal digits, most significant first. nullopt for malformed text.
std::optional<std::uint32_t> parseVersion(std::string_view text);
std::string versionText(std::uint32_t version);

}  // namespace vexorsim
