// Ostrel reply decoder: any reply, any request, any software type.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/checking_sink.h"
#include "tester/protocol/reply_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // First byte: the software type, -1 to 10 (the form's range).
    const int softwareType = data[0] % 12 - 1;
    const auto parts = ostrel::fuzzing::splitInput({data + 1, size - 1});
    ostrel::fuzzing::CheckingSink sink;
    std::string display;
    ostrel::decodeOstrelReply(sink, parts.request, parts.reply, softwareType,
                              [&](std::string_view text) {
                                  sink.check(text);
                                  display = text;
                              });
    return 0;
}
