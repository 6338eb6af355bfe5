/*
 * Decodes the cycle information block into log rows by walking three groups in a fixed order:
 * twelve component records, then the cycle figures, then the extrusion figures, each under its own
 * heading row. A CycleLayout gives the offsets and value widths for the standard or the extended
 * block. The same constants feed cycleInfoLayoutInfo, so other decoders see identical offsets,
 * labels and headings. Values are read big-endian, and bytes past the end of the block read as
 * zero.
 */
#include "tester/protocol/cycle_info.h"

#include <cstdio>

namespace ostrel {
namespace {

// Where the three groups of a layout start and how wide their values are. Each group's values
// follow each other without gaps.
struct CycleLayout {
    // The stride equals eight values times componentWidth (8×2=16, 8×4=32), so records sit back to
    // back; in the standard layout component 12 starts at offset 176.
    std::size_t componentStride;  // bytes per component record (12 records from offset 0)
    std::size_t componentWidth;
    std::size_t cycleOffset;  // "Dispense Total", "Zero Tare", "Number"
    std::size_t cycleWidth;
    std::size_t extrusionOffset;  // "Steady Rate" .. "TPG_SIGN", always 32-bit
};

// The extended layout leaves 16 bytes (384-399) between the components and the cycle figures.
constexpr CycleLayout kCycleInfo{16, 2, 192, 2, 198};
constexpr CycleLayout kCycleInfoEx{32, 4, 400, 4, 412};

constexpr const char* kComponentRows[] = {"First WT",  "First TI", "Actual",  "Target",
                                          "Bail Time", "Retries",  "Rate WT", "Rate TI"};
constexpr const char* kCycleRows[] = {"Dispense Total", "Zero Tare", "Number"};
constexpr const char* kExtrusionRows[] = {"Steady Rate", "TMPSS", "TMPTD",
                                          "GTA",         "TTA",   "TPG_SIGN"};
constexpr std::size_t kExtrusionWidth = 4;
constexpr int kComponents = 12;
constexpr const char* kComponentHeading = "*** Comp %X ***";
constexpr const char* kCycleHeading = "*** Cycle Data ***";
constexpr const char* kExtrusionHeading = "*** Extrusion Data ***";

// Builds a big-endian unsigned value from width bytes, where a byte past the block's end counts as
// 0. Bytes 0x01 0x02 with width 2 give 258, and a block that ends after 0x01 gives 256.
std::uint32_t valueAt(std::span<const std::uint8_t> block, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = value << 8 | (at + i < block.size() ? block[at + i] : 0);
    }
    return value;
}

template <std::size_t N>
void emitGroup(LogSink& sink, std::span<const std::uint8_t> block, const char* const (&labels)[N],
               std::size_t offset, std::size_t width) {
    for (std::size_t i = 0; i < N; ++i) {
        sink.addNumberRow(labels[i], valueAt(block, offset + i * width, width));
    }
}

}  // namespace

void decodeCycleInfo(LogSink& sink, std::span<const std::uint8_t> block, bool extended) {
    const CycleLayout& layout = extended ? kCycleInfoEx : kCycleInfo;
    for (int c = 1; c <= kComponents; ++c) {
        char heading[24];
        // %X names components 10 to 12 as A, B and C, e.g. "*** Comp A ***".
        std::snprintf(heading, sizeof heading, kComponentHeading, c);
        sink.addLogRow(heading, "");
        emitGroup(sink, block, kComponentRows, layout.componentStride * (c - 1),
                  layout.componentWidth);
    }
    sink.addLogRow(kCycleHeading, "");
    emitGroup(sink, block, kCycleRows, layout.cycleOffset, layout.cycleWidth);
    sink.addLogRow(kExtrusionHeading, "");
    // Extrusion values are 4 bytes wide in both layouts: 198 + 6×4 ends at 222, and 412 + 6×4 ends
    // at 436.
    emitGroup(sink, block, kExtrusionRows, layout.extrusionOffset, kExtrusionWidth);
}

CycleInfoLayoutInfo cycleInfoLayoutInfo(bool extended) {
    const CycleLayout& l = extended ? kCycleInfoEx : kCycleInfo;
    auto n = [](std::size_t v) { return static_cast<int>(v); };
    return {n(l.componentStride),
            n(l.componentWidth),
            n(l.cycleOffset),
            n(l.cycleWidth),
            n(l.extrusionOffset),
            n(kExtrusionWidth),
            kComponents,
            {std::begin(kComponentRows), std::end(kComponentRows)},
            {std::begin(kCycleRows), std::end(kCycleRows)},
            {std::begin(kExtrusionRows), std::end(kExtrusionRows)},
            kComponentHeading,
            kCycleHeading,
            kExtrusionHeading};
}

}  // namespace ostrel
