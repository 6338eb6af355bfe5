// Get All Parameters dump listing: any collected data.
#include <cstddef>
#include <cstdint>

#include "fuzz/checking_sink.h"
#include "tester/protocol/transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Names map every byte to a character, 0x00 included, so U+0000 may appear in them.
    ostrel::fuzzing::CheckingSink sink(/*allowNul=*/true);
    ostrel::listParameterDump(sink, {data, size});
    return 0;
}
