// The routines that a model family binds into a server record: get and set by setting code, the
// layout size, the export writer and the import reader. The console operations reach the record
// layouts only through these; the configuration layer provides the table that binds them.
//
// Values cross get and set as raw bytes in the form the setting code names: bytes and flags one
// byte, words two bytes low byte first, addresses four bytes in network order, texts
// NUL-terminated. get leaves `out` untouched for a code the family does not support; set leaves the
// record unchanged for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace vexor {

struct ServerRecord;

// Large enough for the biggest value: a per-port text or the 646-byte access-table block, times
// the sixteen port slots of the largest family.
inline constexpr std::size_t kMaxSettingValue = 16 * 646;

struct FamilyRoutines {
    void (*get)(std::span<const std::uint8_t> record, int code, int port,
                std::span<std::uint8_t> out);
    void (*set)(std::span<std::uint8_t> record, int code, int port,
                std::span<const std::uint8_t> in);
    std::size_t (*size)();
    // Writes the configuration file body; false when a write failed.
    bool (*exportWriter)(std::FILE* file, const ServerRecord& server);
    // Reads the file from behind its model line into the record; sets the groups found in
    // changeMask.
    void (*importReader)(ServerRecord& server, std::FILE* file, std::uint32_t& changeMask);
    // The value of one port slot: for a per-port code of a layout with several slots, the element
    // that the port selector names (get delivers all of them); otherwise the same as get. The merge
    // of set configuration carries settings port by port with it, so that every port keeps its own
    // value. May be null, then get serves.
    void (*getPort)(std::span<const std::uint8_t> record, int code, int port,
                    std::span<std::uint8_t> out) = nullptr;
};

// Finds the family row for a model code and firmware version; nullptr when none applies.
using FamilyLookup = const FamilyRoutines* (*)(std::uint16_t model, std::uint32_t firmware);

}  // namespace vexor
