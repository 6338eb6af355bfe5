// Modbus reply decoder: any request and reply, RTU or TCP framing.
#include <cstddef>
#include <cstdint>

#include "fuzz/checking_sink.h"
#include "tester/modbus/modbus_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool tcpOpen = data[0] & 1;
    const auto parts = ostrel::fuzzing::splitInput({data + 1, size - 1});
    ostrel::fuzzing::CheckingSink sink;
    ostrel::decodeModbusReply(sink, parts.request, parts.reply, tcpOpen,
                              [&](std::string_view text) { sink.check(text); });
    return 0;
}
