// The servers one vxcfg command works on: found by address (a search by address for each, the
// record marked Fixed) or by MAC address (one broadcast search; the records stay unfixed, so every
// exchange with them is bracketed by the temporary ARP entry and host route), then identified.
// Each target carries its own console connection and its outcome.
//
// Threads: a target is written by the one worker that runs for it and read by the calling thread
// after its batch ended; the state, progress and result words are shared while it runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "configurator/cli/options.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/server_record.h"

namespace vexor::cli {

// Set by SIGINT and SIGTERM: searches stop, connections are shut, the command ends.
std::atomic<int>& stopFlag();

struct Target {
    std::string requested;  // the --ip or --mac text, or the address a broadcast found
    std::shared_ptr<ServerRecord> record;  // null when the server was not found
    std::shared_ptr<ConsoleConnection> connection = std::make_shared<ConsoleConnection>();

    bool failed = false;
    std::string step;    // the step that failed: search, identity, connect, login, load, ...
    std::string detail;  // why, in the program's words
    std::string note;    // shown behind "OK"
    std::vector<std::string> lines;  // a worker's report, printed with its result line

    std::atomic<int> state{0};
    std::atomic<int> progress{0};
    std::atomic<int> result{0};

    Target() = default;
    // Wipes the record when this is its last owner: it holds the entered password and the
    // server's configuration with its password.
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    void fail(std::string failedStep, std::string why = {});
    bool usable() const { return record && !failed; }
    // "127.0.0.5 02:7C:4B:04:30:39 OK ..." or "... FAIL login: ..."
    std::string resultLine() const;
    // The reply address (or what was asked for) and the MAC address.
    std::string who() const;
};
using Targets = std::vector<std::unique_ptr<Target>>;

// What the calling thread hears while the workers run.
struct TargetHooks {
    std::function<void(std::size_t)> starting;  // the number of targets the step runs on
    std::function<void(Target&)> finished;      // as soon as a target's worker has returned
    std::function<void()> poll;                 // now and then while workers run (progress)
};

// Finds the servers the options name (every server a broadcast finds when they name none) and
// runs the identity query of each. Targets that fail are kept, marked failed; a server found by
// broadcast that does not answer its identity query is reported unreachable by unicast.
Targets findServers(const ProtocolContext& protocol, const Options& options, bool broadcastAll,
                    const TargetHooks& hooks = {});

// Runs work on every usable target under the batch rule (configurator/tasks); the next batch
// starts as soon as the previous one has ended.
void forEachTarget(Targets& targets, const std::function<void(Target&)>& work,
                   const TargetHooks& hooks = {});

// The text of a library result code, as vxcfg prints it.
std::string resultText(int code);

}  // namespace vexor::cli
