#include <signal.h>

#include <iostream>

#include "configurator/cli/cli.h"
#include "configurator/cli/targets.h"

namespace {

void requestStop(int) {
    vexor::cli::stopFlag().store(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Ending by a signal would leave temporary ARP entries and routes behind: stop instead, and let
    // every operation take its entries away.
    struct sigaction sa {};
    sa.sa_handler = requestStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    return vexor::cli::run(args, std::cout, std::cerr);
}
