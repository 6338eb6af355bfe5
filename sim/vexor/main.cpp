// vexor-sim: many simulated device servers in one process, the configurator's test peer.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "sim/vexor/firmware_image.h"
#include "sim/vexor/options.h"
#include "sim/vexor/simulator.h"

namespace {

int writeImage(const vexorsim::Options& o) {
    const auto image = vexorsim::makeFirmwareImage(o.imageModel, o.imageVersion, o.imageSize);
    std::FILE* f = std::fopen(o.makeImage->c_str(), "wb");
    if (f == nullptr) {
        std::perror(o.makeImage->c_str());
        return 1;
    }
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(o.makeImage->c_str());
        return 1;
    }
    return 0;
}

// Two sockets per server and a few connections each: more than the usual 1024 descriptors.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// True when this process runs in a network namespace that `ip netns` named (scripts/lab makes
// those). Anything else may be the machine's own network.
bool inNamedNetworkNamespace() {
    struct stat self {};
    if (stat("/proc/self/ns/net", &self) != 0) return false;
    DIR* dir = opendir("/run/netns");
    if (dir == nullptr) return false;
    bool named = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        struct stat ns {};
        const std::string path = std::string("/run/netns/") + entry->d_name;
        if (stat(path.c_str(), &ns) == 0 && ns.st_dev == self.st_dev && ns.st_ino == self.st_ino) {
            named = true;
        }
    }
    closedir(dir);
    return named;
}

}  // namespace

int main(int argc, char** argv) {
    vexorsim::Options options;
    const std::string error = vexorsim::parseOptions(argc, argv, options);
    if (!error.empty()) {
        std::fprintf(stderr, "vexor-sim: %s (vexor-sim --help shows the usage)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(vexorsim::usageText(), stdout);
        return 0;
    }
    if (options.makeImage) return writeImage(options);
    if (options.list) {
        vexorsim::printServers(options.servers, stdout);
        return 0;
    }
    if (options.bindAny && !inNamedNetworkNamespace()) {
        // On 0.0.0.0 the servers would answer broadcasts from the real network.
        std::fputs(
            "vexor-sim: --bind-any is for lab namespaces (scripts/lab), not the machine's "
            "own network\n",
            stderr);
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    vexorsim::Simulator simulator(options);
    if (!simulator.start()) return 1;
    simulator.printReady(stdout);
    return simulator.run();
}
