// The answers of a firmware download as a server may send them: the verdict before the transfer
// and the one after the flash is written, read by the real code over a loopback connection. The
// first byte picks the image size (a few blocks at most, so the transfer fits the socket buffers);
// the rest is what the server sends.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "configurator/protocol/firmware.h"
#include "configurator/protocol/fuzz/console_peer.h"

using vexor::fuzzing::ConsoleFuzzPeer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ConsoleFuzzPeer& peer = *new ConsoleFuzzPeer;  // its thread outlives every exit path
    if (size < 1) return 0;
    ConsoleFuzzPeer::Exchange exchange(peer, {data + 1, size - 1});
    const std::vector<std::uint8_t> image(static_cast<std::size_t>(data[0] & 0x7F) * 97, 0xA5);
    vexor::ConsoleConnection connection;
    std::atomic<int> progress{0};
    if (data[0] & 0x80) {
        // The whole task: login first, then the download.
        auto record = std::make_unique<vexor::ServerRecord>();
        record->replyAddress = ConsoleFuzzPeer::address();
        record->flags = vexor::kFlagFixed;
        std::atomic<int> result{0}, state{0};
        const vexor::Result rc = vexor::uploadFirmware(peer.context(), *record, image, result,
                                                       state, progress, connection);
        if (result.load() != rc ||
            state.load() != (rc == vexor::kOk ? vexor::kUploadDone : vexor::kUploadFailed))
            std::abort();
        return 0;
    }
    if (vexor::openConsole(peer.context(), ConsoleFuzzPeer::address(), connection) != vexor::kOk)
        return 0;
    vexor::downloadFirmware(connection, image, progress);
    vexor::closeConsole(connection);
    return 0;
}
