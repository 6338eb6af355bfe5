/*
 * Builds the list of servers one command works on and runs per-target work over them. findServers
 * takes one of two paths: a unicast search for each given address, marking each found record
 * Fixed, or one broadcast search whose results are either all taken or matched against the
 * requested MAC addresses. Targets that fail are kept in the list, marked failed. The identity
 * query then runs through forEachTarget, which hands the usable targets' reply addresses to
 * tasks::runInBatches. The process-wide stopFlag reaches a search through runSearch and open
 * connections through the batch poll.
 */
#include "configurator/cli/targets.h"

#include <string.h>

#include <chrono>
#include <thread>

#include "configurator/cli/text.h"
#include "configurator/config/families.h"
#include "configurator/protocol/discovery.h"
#include "configurator/protocol/model_table.h"
#include "configurator/protocol/result.h"
#include "configurator/tasks/batches.h"

namespace vexor::cli {
namespace {

// Used only when the search itself returned kOk but nothing answered; an error code is reported
// with its own text instead.
constexpr const char* kNotFound = "Specified Vexor not found.";
// A server that answered the broadcast search and then not a single unicast datagram.
constexpr const char* kUnreachable =
    "Timeout: the server answered the broadcast search but is unreachable by unicast (likely "
    "causes: its MAC address is not on this link, a firewall drops the datagrams, or vxcfg lacks "
    "the CAP_NET_ADMIN capability for the temporary host entries)";

// Runs the search in a thread of its own so that a stop request reaches it while it waits.
int runSearch(const ProtocolContext& protocol, SearchContext& context) {
    // The worker writes rc and done while this thread polls them, so both are atomics; joining
    // before returning keeps the by-reference captures valid.
    std::atomic<int> rc{0};
    std::atomic<bool> done{false};
    std::thread t([&] {
        rc = search(protocol, context);
        done = true;
    });
    // The stop flag is copied into context.stop on each 20 ms check, so a SIGINT reaches the
    // running search within about one interval.
    while (!done.load()) {
        if (stopFlag().load() != 0) context.stop = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    t.join();
    return rc.load();
}

}  // namespace

// A function-local static: every caller shares one flag, created on first use, so a signal handler
// and the workers see the same word.
std::atomic<int>& stopFlag() {
    static std::atomic<int> flag{0};
    return flag;
}

Target::~Target() {
    // Wipes only when no other shared_ptr still holds the record (use_count 1); a record shared
    // with another owner is left intact for it.
    if (record && record.use_count() == 1) explicit_bzero(record.get(), sizeof(ServerRecord));
}

void Target::fail(std::string failedStep, std::string why) {
    failed = true;
    step = std::move(failedStep);
    detail = std::move(why);
}

std::string Target::who() const {
    // Without a record the asked-for text is followed by "-" in place of the MAC, e.g.
    // "02:00:00:00:00:01 -".
    if (!record) return requested + " -";
    return ov::dottedText(ov::Ipv4Address::fromNetworkOrder(record->replyAddress)) + " " +
           ov::macText(record->mac);
}

std::string Target::resultLine() const {
    std::string line = who();
    if (failed) {
        line += " FAIL " + step;
        if (!detail.empty()) line += ": " + detail;
    } else {
        line += " OK";
        if (!note.empty()) line += " " + note;
    }
    return line;
}

std::string resultText(int code) {
    // The dialogs' text for -1 speaks of the firmware image; outside an upload it is memory alone.
    if (code == kErrNoMemory) return "Out of memory.";
    return vexor::resultText(code);
}

Targets findServers(const ProtocolContext& protocol, const Options& options, bool broadcastAll,
                    const TargetHooks& hooks) {
    Targets targets;
    // Each search round waits 1000 ms unless --search-ms gives a value.
    const int roundMs = options.searchMs.value_or(1000);

    if (!options.addresses.empty()) {
        // A search by address ends with the first server that answers.
        for (std::uint32_t address : options.addresses) {
            auto target = std::make_unique<Target>();
            target->requested = ov::dottedText(ov::Ipv4Address::fromNetworkOrder(address));
            auto context = std::make_unique<SearchContext>();
            context->destination = address;
            context->timeoutMs = roundMs;
            // Once a stop is requested, later addresses are not searched and fail with the
            // kErrStopped text.
            const int rc = stopFlag().load() ? kErrStopped : runSearch(protocol, *context);
            // Only the first server that answers is taken. Fixed makes an identity timeout report
            // the plain code text rather than kUnreachable.
            if (context->servers.total > 0) {
                target->record = context->servers.items[0];
                target->record->flags |= kFlagFixed;
            } else {
                target->fail("search", rc == kOk ? kNotFound : resultText(rc));
            }
            targets.push_back(std::move(target));
        }
    } else if (!options.macs.empty() || broadcastAll) {
        auto context = std::make_unique<SearchContext>();
        context->destination = kNoAddress;
        context->timeoutMs = roundMs;
        const int rc = runSearch(protocol, *context);
        // A failed broadcast becomes a single "broadcast" target only when no MAC was asked for
        // and nothing answered. With MACs, each MAC target carries the failure instead.
        if (rc != kOk && context->servers.total == 0 && options.macs.empty()) {
            auto target = std::make_unique<Target>();
            target->requested = "broadcast";
            target->fail("search", resultText(rc));
            targets.push_back(std::move(target));
        }
        if (options.macs.empty()) {
            for (int i = 0; i < context->servers.total; ++i) {
                auto target = std::make_unique<Target>();
                target->record = context->servers.items[static_cast<std::size_t>(i)];
                target->requested =
                    ov::dottedText(ov::Ipv4Address::fromNetworkOrder(target->record->replyAddress));
                targets.push_back(std::move(target));
            }
        }
        for (const auto& mac : options.macs) {
            auto target = std::make_unique<Target>();
            target->requested = ov::macText(mac);
            // The first record whose MAC matches is taken; a MAC not found fails at "search".
            for (int i = 0; i < context->servers.total; ++i) {
                const auto& record = context->servers.items[static_cast<std::size_t>(i)];
                if (record->mac == mac) {
                    target->record = record;
                    break;
                }
            }
            if (!target->record) target->fail("search", rc == kOk ? kNotFound : resultText(rc));
            targets.push_back(std::move(target));
        }
    }

    forEachTarget(
        targets,
        [&protocol](Target& t) {
            SocketSet sockets;
            const int rc = identityWorker(protocol, sockets, *t.record, stopFlag());
            // Only unfixed records, which came from the broadcast, get the unreachable-by-unicast
            // explanation for a timeout.
            if (rc == kErrTimeout && !(t.record->flags & kFlagFixed))
                t.fail("identity", kUnreachable);
            else if (rc != kOk)
                t.fail("identity", resultText(rc));
        },
        hooks);
    return targets;
}

void forEachTarget(Targets& targets, const std::function<void(Target&)>& work,
                   const TargetHooks& hooks) {
    // usable and addresses are parallel, so batch index i names both usable[i] and its reply
    // address.
    std::vector<Target*> usable;
    std::vector<std::uint32_t> addresses;
    for (auto& t : targets) {
        if (!t->usable()) continue;
        usable.push_back(t.get());
        addresses.push_back(t->record->replyAddress);
    }
    if (hooks.starting) hooks.starting(usable.size());
    bool aborted = false;
    tasks::BatchHooks batchHooks;
    if (hooks.finished) batchHooks.finished = [&](std::size_t i) { hooks.finished(*usable[i]); };
    batchHooks.poll = [&] {
        // aborted keeps the connections from being aborted more than once across repeated polls.
        if (stopFlag().load() != 0 && !aborted) {
            aborted = true;
            for (Target* t : usable) t->connection->abort();
        }
        if (hooks.poll) hooks.poll();
    };
    tasks::runInBatches(
        addresses,
        [&](std::size_t i) {
            Target& t = *usable[i];
            // A target whose turn comes after a stop fails at "stopped" without running work.
            if (stopFlag().load() != 0) {
                t.fail("stopped");
                return;
            }
            work(t);
        },
        batchHooks);
}

}  // namespace vexor::cli
