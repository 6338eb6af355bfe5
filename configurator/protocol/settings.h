// Ports and time limits of the configurator's protocol library, and the hook through which it
// raises a message to the user. The defaults are those the servers expect; tests shorten them.
//
// Threads: change the settings and install the hooks before any operation runs; afterwards they
// are only read.
#pragma once

#include <cstdint>

namespace vexor {

struct ProtocolSettings {
    std::uint16_t datagramPort = 1029;  // server side of every configuration datagram
    std::uint16_t consolePort = 4000;   // console channel
    int receivePollMs = 100;            // sleep between datagram receive polls
    int answerWaitMs = 5000;            // console: readiness wait for every answer
    int transferStallMs = 5000;         // firmware: longest wait for the connection to take a block
    int flashWaitMs = 30000;            // firmware: wait for the final answer after the last block
    int flashPollMs = 500;              // firmware: sleep between looks for the final answer
    int connectTimeoutMs = 21000;       // console: connect limit (the usual stack default)
};

ProtocolSettings& protocolSettings();

// Message numbers that the library raises itself.
inline constexpr int kMsgSocketInitFailure = 129;  // "Soket initial failure."

// Shows a numbered message to the user; the front end installs it. Without one, nothing is shown.
using MessageHandler = void (*)(int messageId);
void setMessageHandler(MessageHandler handler);
void raiseMessage(int messageId);

}  // namespace vexor
