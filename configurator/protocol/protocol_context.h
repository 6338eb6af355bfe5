// What the operations of the configurator's protocol library work with besides their arguments:
// ports and waits, the host's own addresses, and the hooks into the layers around it (messages to
// the user, the model family lookup, the host table helpers).
//
// A front end, or a test, makes its own context, fills it before its first operation and passes
// it to every operation, so two of them in one process never see each other's settings; they
// share only the exchange lock (discovery.h), which serialises the wire.
// Threads: once filled, any number of threads may read a context at once. The caller changes
// nothing in it while an operation that was given it runs, and keeps it alive until the last such
// operation has ended. The hooks are called in the thread that runs the operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "configurator/protocol/family_routines.h"
#include "configurator/protocol/host_entries.h"
#include "configurator/protocol/message_table.h"
#include "configurator/protocol/server_record.h"

namespace vexor {

// Ports and waits. The defaults are those the servers expect; tests and vxcfg's options shorten
// the waits.
struct ProtocolSettings {
    std::uint16_t datagramPort = 1029;  // server side of every configuration datagram
    std::uint16_t consolePort = 4000;   // console channel
    int receiveRoundMs = 100;    // datagram wait: longest stretch between looks at the stop flag
    int answerWaitMs = 5000;     // console: readiness wait for every answer
    int transferStallMs = 5000;  // firmware: longest wait for the connection to take a block
    // Firmware: the whole transfer fails with a time-out unless it keeps at least this average
    // rate, after a fixed allowance: image bytes * 1000 / rate + allowance milliseconds in all.
    int transferMinBytesPerSecond = 32768;
    int transferAllowanceMs = 10000;
    int flashWaitMs = 30000;       // firmware: wait for the final answer after the last block
    int flashPollMs = 500;         // firmware: longest stretch between progress updates while
                                   // the server writes its flash
    int connectTimeoutMs = 21000;  // console: connect limit (the usual stack default)
};

inline constexpr std::size_t kMaxLocalAddresses = 32;

// The host's own IPv4 addresses (network order), at most 32, in a stable order.
class LocalAddressList {
public:
    // Extra entries are dropped.
    void assign(const std::vector<std::uint32_t>& addresses);
    // The addresses of the interfaces that are up, in the kernel's order. Returns the count.
    int loadFromInterfaces();
    int count() const { return static_cast<int>(addresses_.size()); }
    std::uint32_t at(int index) const;  // kNoAddress outside 0..count-1

private:
    std::vector<std::uint32_t> addresses_;
};

struct ProtocolContext {
    ProtocolSettings settings;
    LocalAddressList localAddresses;
    // Shows a numbered message (message_table.h) to the user; empty: nothing is shown. The
    // library raises kMsgSocketInit itself.
    std::function<void(int messageId)> messageHandler;
    // The configuration layer's model family lookup; null: no record has a family row.
    FamilyLookup familyLookup = nullptr;
    // The host table helpers around every unicast exchange with a server that is not Fixed; the
    // real ones unless a test (or a front end that must not touch the tables) puts others here.
    HostTableOps hostTables = kRealHostTableOps;
    // Where the device operations take the login password from. Empty: the record's password
    // field, where the window keeps what the user typed. vxcfg keeps it out of every record
    // instead: the hook writes the password for that record (none: nothing) into `out` and
    // returns its length; the operation wipes `out` as soon as the digest is made.
    std::function<std::size_t(const ServerRecord& record, std::span<char, kPasswordSize> out)>
        loginPassword;

    void raiseMessage(int messageId) const;
    const FamilyRoutines* lookupFamily(std::uint16_t model, std::uint32_t firmware) const;
};

}  // namespace vexor
