// Shared by the task engine tests: vexor-sim on 127.93.x.x, a protocol context that reaches it
// without touching the host tables, records identified the way a search leaves them, and the
// dialog's timer played by hand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configurator/config/families.h"
#include "configurator/protocol/discovery.h"
#include "configurator/protocol/tests/fake_peers.h"
#include "configurator/tasks/task_engine.h"
#include "configurator/tasks/tests/sim_log.h"
#include "tests/support/sim_process.h"

namespace vexor::tasks::testing {

using vexor::testing::ip;

// Not the default ports, and not those of vxcfg's tests, which may run at the same time.
inline constexpr std::uint16_t kUdpPort = 42029;
inline constexpr std::uint16_t kTcpPort = 45000;

inline std::string simPath() {
    return ov::testing::simPath(ov::testing::Sim::Vexor);
}

using ov::testing::SimProcess;

// Starts vexor-sim with the given --server values, restarts kept short. Other tests that may run
// meanwhile pass ports of their own; with a `log`, what the servers answer goes there (sim_log.h).
inline bool startSim(SimProcess& sim, const std::vector<std::string>& servers,
                     std::uint16_t udpPort = kUdpPort, std::uint16_t tcpPort = kTcpPort,
                     const std::string& log = {}) {
    std::vector<std::string> args{"--restart-ms",          "200",        "--udp-port",
                                  std::to_string(udpPort), "--tcp-port", std::to_string(tcpPort)};
    for (const std::string& s : servers) {
        args.push_back("--server");
        args.push_back(s);
    }
    return sim.start(ov::testing::Sim::Vexor, args, servers.size(),
                     vexor::testing::loggingShell(log));
}

// The context of a front end, with the host tables left alone and short waits.
inline std::shared_ptr<ProtocolContext> simContext(std::uint16_t udpPort = kUdpPort,
                                                   std::uint16_t tcpPort = kTcpPort) {
    auto context =
        std::make_shared<ProtocolContext>(vexor::testing::recordingContext({ip("127.0.0.1")}));
    context->familyLookup = config::findFamily;
    context->settings.datagramPort = udpPort;
    context->settings.consolePort = tcpPort;
    context->settings.answerWaitMs = 3000;
    context->settings.transferStallMs = 3000;
    context->settings.connectTimeoutMs = 3000;
    return context;
}

// A record as Specify by IP Address leaves it: Fixed and identified.
inline std::shared_ptr<ServerRecord> identified(const ProtocolContext& protocol,
                                                const std::string& address) {
    auto record = std::make_shared<ServerRecord>();
    record->replyAddress = ip(address.c_str());
    record->flags = kFlagFixed;
    SocketSet sockets;
    std::atomic<int> stop{0};
    EXPECT_EQ(identityWorker(protocol, sockets, *record, stop), kOk) << address;
    return record;
}

// The dialog's 100 ms timer: ticks until `done` holds (true) or limitMs pass (false); `each` runs
// after every tick.
inline bool tickUntil(TaskEngine& engine, const std::function<bool()>& done, int limitMs,
                      const std::function<void()>& each = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine.tick();
        if (each) each();
        if (done()) return true;
    }
    return false;
}

inline std::vector<std::string> column(const std::vector<TaskRow>& rows, std::size_t c) {
    std::vector<std::string> out;
    for (const TaskRow& r : rows) out.push_back(r.at(c));
    return out;
}

// Abandoned workers end on their own once their connections are closed.
inline bool workersDrain(int baseline, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (liveWorkerCount() > baseline) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace vexor::tasks::testing
