#include <signal.h>
#include <sys/prctl.h>

#include <iostream>

#include "configurator/cli/cli.h"
#include "configurator/cli/targets.h"
#include "configurator/hosttables/host_tables.h"

namespace {

void requestStop(int) {
    vexor::cli::stopFlag().store(1);
}

}  // namespace

int main(int argc, char** argv) {
    // The password passes through this process: no core dump, and no other process of this user
    // may read its memory.
    prctl(PR_SET_DUMPABLE, 0);
    // Ending by a signal would leave temporary ARP entries and routes behind: stop instead, and let
    // every operation take its entries away.
    struct sigaction sa {};
    sa.sa_handler = requestStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // SIGHUP (a closed terminal) and SIGQUIT, and the two above once the workers are past caring,
    // still take the entries away; what a killed run left is removed now.
    vexor::installHostEntryCleanup();
    vexor::removeLeftoverHostEntries();
    std::vector<std::string> args(argv + 1, argv + argc);
    const int status = vexor::cli::run(args, std::cout, std::cerr);
    if (const std::string notice = vexor::takeHostEntriesNotice(); !notice.empty())
        std::cerr << "vxcfg: " << notice << "\n";
    return status;
}
