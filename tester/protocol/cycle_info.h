// Turning the cycle information block that the Get Cycle Info (0x5B) and Get Cycle Info Ex (0x7B)
// sequences collect into log rows: per component the figures of the last cycle, then the cycle
// totals, then the extrusion figures (119 rows either way).
//
// Error model: never fails; a block shorter than its layout decodes as if padded with 0x00.
// Thread rules: none of its own; it runs on the thread that runs the sequence.
#pragma once

#include <cstdint>
#include <span>

#include "tester/protocol/log_sink.h"

namespace ostrel {

// `extended`: the 436-byte layout of 0x7B with 32-bit values; otherwise the 222-byte layout of
// 0x5B with 16-bit component and cycle figures.
void decodeCycleInfo(LogSink& sink, std::span<const std::uint8_t> block, bool extended);

}  // namespace ostrel
