// Turning the cycle information block that the Get Cycle Info (0x5B) and Get Cycle Info Ex (0x7B)
// sequences collect into log rows: per component the figures of the last cycle, then the cycle
// totals, then the extrusion figures (119 rows either way).
//
// Error model: never fails; a block shorter than its layout decodes as if padded with 0x00.
// Thread rules: none of its own; it runs on the thread that runs the sequence.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tester/protocol/log_sink.h"

namespace ostrel {

// `extended`: the 436-byte layout of 0x7B with 32-bit values; otherwise the 222-byte layout of
// 0x5B with 16-bit component and cycle figures.
void decodeCycleInfo(LogSink& sink, std::span<const std::uint8_t> block, bool extended);

// The two layouts as data, for tools that decode the same block elsewhere (the Wireshark dissector
// is generated from them).
struct CycleInfoLayoutInfo {
    int componentStride, componentWidth, cycleOffset, cycleWidth, extrusionOffset, extrusionWidth;
    int components;
    std::vector<std::string_view> componentRows, cycleRows, extrusionRows;
    std::string_view componentHeading, cycleHeading, extrusionHeading;  // printf formats
};
CycleInfoLayoutInfo cycleInfoLayoutInfo(bool extended);

}  // namespace ostrel
