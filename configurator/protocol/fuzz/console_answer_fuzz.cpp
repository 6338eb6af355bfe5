// Every answer of the console operations as a server may send it: the challenge and the login
// verdict, the record read with its length prefix, the write, commit and restart verdicts, and
// the unlock and get-configuration operations that chain them. The first byte picks the
// operation; the rest is what the server sends, read by the real code over a loopback connection.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "configurator/protocol/console.h"
#include "configurator/protocol/fuzz/console_peer.h"

using vexor::fuzzing::ConsoleFuzzPeer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ConsoleFuzzPeer& peer = *new ConsoleFuzzPeer;  // its thread outlives every exit path
    if (size < 1) return 0;
    const vexor::ProtocolContext& context = peer.context();
    ConsoleFuzzPeer::Exchange exchange(peer, {data + 1, size - 1});
    vexor::ConsoleConnection connection;
    auto record = std::make_unique<vexor::ServerRecord>();
    record->replyAddress = ConsoleFuzzPeer::address();
    record->flags = vexor::kFlagFixed;
    std::strcpy(record->password, "pw");

    const int op = data[0] % 7;
    if (op <= 4 && vexor::openConsole(context, record->replyAddress, connection) != vexor::kOk)
        return 0;
    switch (op) {
        case 0:
            vexor::consoleLogin(connection, record->password);
            break;
        case 1: {
            // A destination smaller than the announced record must cut it, never overrun.
            std::vector<std::uint8_t> destination(data[0] & 0x80 ? 16 : vexor::kMaxConfigRecord);
            std::size_t length = 0;
            if (vexor::consoleReadConfig(connection, destination, length) == vexor::kOk &&
                length > destination.size())
                std::abort();
            break;
        }
        case 2:
            vexor::consoleWriteConfig(connection, std::vector<std::uint8_t>(40, 0x5A));
            break;
        case 3:
            vexor::consoleCommit(connection);
            break;
        case 4:
            vexor::consoleRestart(connection, 0);
            break;
        case 5:
            vexor::unlockServer(context, *record, connection);
            break;
        default:
            // No family lookup in this layer: a record that arrives ends in kErrNoFamily.
            if (vexor::getConfiguration(context, *record, connection) == vexor::kOk ||
                record->configLength > vexor::kMaxConfigRecord)
                std::abort();
            break;
    }
    vexor::closeConsole(connection);
    return 0;
}
