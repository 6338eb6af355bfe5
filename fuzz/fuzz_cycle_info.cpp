// Cycle information decoder: any block, both layouts; always 119 rows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/checking_sink.h"
#include "tester/protocol/cycle_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Bit 0 of the first byte picks the layout; the remaining bytes are the block.
    const bool extended = data[0] & 1;
    ostrel::fuzzing::CheckingSink sink;
    ostrel::decodeCycleInfo(sink, {data + 1, size - 1}, extended);
    // Any block must yield exactly 119 rows; any other count aborts, which libFuzzer records as a
    // crash.
    if (sink.rows != 119) {
        std::fprintf(stderr, "%zu rows\n", sink.rows);
        std::abort();
    }
    return 0;
}
