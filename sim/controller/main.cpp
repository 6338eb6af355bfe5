// ostrel-sim: a simulated blender controller for the tester's tests, benchmarks and demos.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "sim/controller/options.h"
#include "sim/controller/server.h"

namespace {

// Set only by the stop handler and polled by the server loop; volatile sig_atomic_t keeps that
// write visible across the signal.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    ostrelsim::Options options;
    std::string error;
    // Help exits 0 after the usage text, a bad option exits 2 with its message, and only Run goes
    // on.
    switch (ostrelsim::parseOptions(argc, argv, options, error)) {
        case ostrelsim::ParseResult::Help:
            std::fputs(ostrelsim::usageText(), stdout);
            return 0;
        case ostrelsim::ParseResult::Error:
            std::fprintf(stderr, "ostrel-sim: %s (see --help)\n", error.c_str());
            return 2;
        case ostrelsim::ParseResult::Run:
            break;
    }
    // The blender runs: what it reports moves with time.
    const auto started = std::chrono::steady_clock::now();
    // The start instant is captured by value, so time-dependent values count seconds since startup
    // instead of standing at 0.
    options.controller.clock = [started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    // SIGINT and SIGTERM stay blocked except inside the loop's wait.
    sigset_t stopSignals;
    sigset_t waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking first and keeping the old mask, minus these two, lets the wait unblock them
    // atomically, so no signal slips between the stop check and the wait.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a vanished peer then returns an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    ostrelsim::Server server(options);
    if (!server.open(stdout)) return 1;
    // Printed only after open succeeded; failure exits 1.
    std::puts("ready");
    std::fflush(stdout);
    server.run(stopRequested, waitMask);
    return 0;
}
