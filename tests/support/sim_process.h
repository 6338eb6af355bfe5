// A simulator (ostrel-sim or vexor-sim) started by a test: what it announces up to "ready" is
// read and kept (ostrel-sim's TCP address and pty, vexor-sim's line per server), and it is ended
// and reaped with the object. SimTest is the fixture of tests that need the simulator built.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace ov::testing {

enum class Sim { Ostrel, Vexor };

inline std::string simPath(Sim sim) {
    return std::string(OV_BIN_DIR) + (sim == Sim::Ostrel ? "/ostrel-sim" : "/vexor-sim");
}

inline bool simBuilt(Sim sim) {
    return access(simPath(sim).c_str(), X_OK) == 0;
}

class SimProcess {
public:
    // Starts the simulator with `args` and reads its announcement: up to "ready", then the
    // `servers` lines that follow it (vexor-sim prints one per server). ostrel-sim listens on an
    // ephemeral port unless `args` choose its TCP settings. With a `wrapper` (a program and its
    // first arguments: scripts/lab exec, a logging shell), that program runs the simulator, whose
    // path follows the wrapper's arguments. False when the announcement does not come within 10 s.
    bool start(Sim sim, const std::vector<std::string>& args, std::size_t servers = 0,
               const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> all(wrapper.begin() + (wrapper.empty() ? 0 : 1), wrapper.end());
        if (!wrapper.empty()) all.push_back(simPath(sim));
        bool tcpChosen = false;
        for (const auto& a : args) tcpChosen |= a.starts_with("--tcp-port") || a == "--no-tcp";
        if (sim == Sim::Ostrel && !tcpChosen) all.insert(all.end(), {"--tcp-port", "0"});
        all.insert(all.end(), args.begin(), args.end());
        if (!process_.start(wrapper.empty() ? simPath(sim) : wrapper.front(), all)) return false;
        for (;;) {
            const auto line = process_.readLine(10000);
            if (!line) return false;
            if (*line == "ready") break;
            if (line->starts_with("tcp ")) tcpAddress_ = line->substr(4);
            if (line->starts_with("pty ")) pty_ = line->substr(4);
        }
        while (serverLines_.size() < servers) {
            const auto line = process_.readLine(10000);
            if (!line) return false;
            serverLines_.push_back(*line);
        }
        ready_ = true;
        return true;
    }

    bool ready() const { return ready_; }
    // "127.0.0.1:PORT" as ostrel-sim announced it, and its port.
    const std::string& tcpAddress() const { return tcpAddress_; }
    std::uint16_t port() const {
        const auto colon = tcpAddress_.rfind(':');
        return colon == std::string::npos
                   ? 0
                   : static_cast<std::uint16_t>(std::stoi(tcpAddress_.substr(colon + 1)));
    }
    const std::string& pty() const { return pty_; }
    const std::vector<std::string>& serverLines() const { return serverLines_; }

    // See ChildProcess::stop.
    int stop(int signal = SIGTERM) {
        ready_ = false;
        return process_.stop(signal);
    }
    ChildProcess& process() { return process_; }

private:
    ChildProcess process_;
    bool ready_ = false;
    std::string tcpAddress_;
    std::string pty_;
    std::vector<std::string> serverLines_;
};

// Tests that drive a simulator: skipped where it is not built.
template <Sim sim>
class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!simBuilt(sim)) GTEST_SKIP() << simPath(sim) << " is not built";
    }
};

}  // namespace ov::testing
