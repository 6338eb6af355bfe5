// "Set Configuration" against vexor-sim on loopback whose servers answer every console command
// late by a given latency, as a slow plant network does. For one server at a time:
//
//  engine  the SetConfigurationTask engine with its backup writer (into a temporary state folder),
//          ticked every 10 ms, from start() until the row reads "OK". Its longest tick is what
//          the dialog's timer would hold the window's thread for.
//  floor   setConfiguration alone on a server of the same kind: one session of six answers
//          (challenge, login, read, write, 0x0C, restart), the least a write can cost.
//
// Each measurement uses a fresh server, so no run waits for a restart. Prints the median of the
// runs of each and their ratio. Usage: set_configuration_bench [latency-ms] [runs] (400, 3).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configurator/config/families.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/discovery.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/tasks/set_configuration_task.h"
#include "tests/support/child_process.h"

namespace {

using namespace vexor;
using Clock = std::chrono::steady_clock;

// Apart from the ports of the tests, which may run meanwhile.
constexpr std::uint16_t kUdpPort = 42129;
constexpr std::uint16_t kTcpPort = 45100;

std::uint32_t address(int i) {
    return htonl((127u << 24) | (96u << 16) | static_cast<std::uint32_t>(i + 1));
}

std::string addressText(int i) {
    return "127.96.0." + std::to_string(i + 1);
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int latencyMs = argc > 1 ? std::atoi(argv[1]) : 400;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int servers = 1 + 2 * runs;  // the template, then one fresh server per measurement

    char stateTemplate[] = "/tmp/set_configuration_bench.XXXXXX";
    const char* state = mkdtemp(stateTemplate);
    if (!state) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_STATE_HOME", state, 1);

    std::vector<std::string> args{"--restart-ms", "200", "--udp-port", std::to_string(kUdpPort),
                                  "--tcp-port", std::to_string(kTcpPort)};
    for (int i = 0; i < servers; ++i) {
        args.push_back("--server");
        args.push_back(addressText(i) + ",model=0x334,fault=delay,delay=" +
                       std::to_string(latencyMs));
    }
    ov::testing::ChildProcess sim;
    if (!sim.start(std::string(OV_BIN_DIR) + "/vexor-sim", args) ||
        sim.waitForLine("ready").empty()) {
        std::printf("vexor-sim did not start\n");
        return 1;
    }
    for (int i = 0; i < servers; ++i) sim.waitForLine("");

    auto protocol = std::make_shared<ProtocolContext>();
    protocol->familyLookup = vexor::config::findFamily;
    protocol->settings.datagramPort = kUdpPort;
    protocol->settings.consolePort = kTcpPort;
    protocol->settings.connectTimeoutMs = 3000;
    protocol->localAddresses.assign({htonl(INADDR_LOOPBACK)});

    std::vector<std::shared_ptr<ServerRecord>> records;
    for (int i = 0; i < servers; ++i) {
        auto r = std::make_shared<ServerRecord>();
        r->replyAddress = address(i);
        r->flags = kFlagFixed;  // loopback: no host entries
        SocketSet sockets;
        std::atomic<int> stop{0};
        if (identityWorker(*protocol, sockets, *r, stop) != kOk) {
            std::printf("%s gave no identity\n", addressText(i).c_str());
            return 1;
        }
        records.push_back(r);
    }
    ServerRecord edited = *records[0];
    ConsoleConnection templateConnection;
    if (getConfiguration(*protocol, edited, templateConnection) != kOk) {
        std::printf("the template could not be read\n");
        return 1;
    }
    const char name[] = "bench";
    edited.family->set(edited.configRecord, kCodeServerName, 0,
                       {reinterpret_cast<const std::uint8_t*>(name), sizeof name});

    std::vector<double> engine, floor;
    double longestTick = 0;  // what a tick holds the window's thread for
    int status = 0;
    for (int run = 0; run < runs; ++run) {
        {
            tasks::SetConfigurationTask task(protocol, {records[1 + 2 * run]}, edited, kGroupName);
            const auto begin = Clock::now();
            task.start();
            while (task.rows()[0][1] != "OK" && task.rows()[0][1] != "FAIL" &&
                   msSince(begin) < 60000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const auto tickBegin = Clock::now();
                task.tick();
                longestTick = std::max(longestTick, msSince(tickBegin));
            }
            engine.push_back(msSince(begin));
            if (task.rows()[0][1] != "OK") {
                std::printf("the engine's row ends \"%s\"\n", task.rows()[0][1].c_str());
                status = 1;
            }
            task.stop();
        }
        ServerRecord copy = *records[2 + 2 * run];
        ConsoleConnection connection;
        std::atomic<int> stateWord{0};
        const auto begin = Clock::now();
        const Result rc = setConfiguration(*protocol, copy, edited, kGroupName, stateWord,
                                           connection);
        floor.push_back(msSince(begin));
        if (rc != kOk) {
            std::printf("the library's write failed (%d)\n", static_cast<int>(rc));
            status = 1;
        }
    }
    std::printf("latency %d ms, %d runs, one server each (medians)\n", latencyMs, runs);
    std::printf("  engine %8.0f ms per server\n", median(engine));
    std::printf("  floor  %8.0f ms per server\n", median(floor));
    std::printf("  ratio  %8.2f\n", median(engine) / median(floor));
    std::printf("  longest tick %.2f ms\n", longestTick);
    sim.stop();
    std::system(("rm -rf '" + std::string(state) + "'").c_str());
    return status;
}
