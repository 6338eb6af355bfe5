// The model family table: which record layout, get, set, size, export writer and import reader a
// server's model code and firmware version use. Pure data and lookups; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "configurator/protocol/family_routines.h"

namespace vexor::config {

struct FamilyRow {
    std::uint16_t model;
    std::uint32_t lowestFirmware;  // inclusive; 0 = no lower bound
    std::uint32_t firmwareLimit;   // exclusive; 0 = no upper bound
    const FamilyRoutines* routines;
};

// The sixteen rows, searched from the first.
std::span<const FamilyRow> familyTable();

// The routines of the first row that fits the model and firmware; nullptr when none does.
// Matches FamilyLookup, so it can be installed in the protocol library.
const FamilyRoutines* findFamily(std::uint16_t model, std::uint32_t firmware);

// The firmware version named in the "please update your firmware" notice for a model: scanning the
// model's rows in order with m starting at 0, m takes a row's lower bound while m is 0 and the
// smaller of the two afterwards. 0 for a model without rows.
std::uint32_t minimumFirmware(std::uint16_t model);

// The number of port slots that the routines' layout keeps (1, 4 or 16); 0 for unknown routines.
// Per-port get delivers this many elements.
int portSlots(const FamilyRoutines* routines);

}  // namespace vexor::config
