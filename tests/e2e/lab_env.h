// A network lab for end-to-end runs of the configurator's protocol library against vexor-sim:
// scripts/lab makes the namespaces (the configurator's side NAME-cfg, a bridge, server sides
// NAME-srvK), vexor-sim runs in a server side, and the configurator's code runs in a thread that
// has entered NAME-cfg. Threads started from that thread inherit its namespace, so workers land
// there too. The machine's own network is never touched: the lab, the broadcasts and every ARP
// entry or route the library writes stay inside the lab's namespaces.
//
// The lab and the simulator are removed when the Lab object goes, also after a failed check.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace vexor::e2e {

inline const std::string kLabScript = std::string(OV_SOURCE_DIR) + "/scripts/lab";
inline const std::string kSimProgram = std::string(OV_BIN_DIR) + "/vexor-sim";

// Runs a command line built from fixed strings and lab names; its exit status and its output.
inline std::pair<int, std::string> runCommand(const std::string& command) {
    std::string output;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// An IPv4 address text in network byte order.
inline std::uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

class Lab {
public:
    // Makes a lab with `servers` server sides; ok() tells whether that worked, reason() why not.
    explicit Lab(int servers = 1) {
        if (geteuid() != 0) {
            reason_ = "the network lab needs root (network namespaces)";
            return;
        }
        const auto [status, output] =
            runCommand(kLabScript + " up --servers " + std::to_string(servers));
        if (status != 0) {
            reason_ = "cannot create the network lab: " + output;
            return;
        }
        std::size_t at = 0;
        while (at < output.size()) {
            const std::size_t nl = output.find('\n', at);
            const std::string line = output.substr(at, nl - at);
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) vars_[line.substr(0, eq)] = line.substr(eq + 1);
            at = nl == std::string::npos ? output.size() : nl + 1;
        }
        if (vars_.count("LAB") == 0 || vars_.count("LAB_CFG") == 0) {
            reason_ = "scripts/lab up printed no lab names: " + output;
            return;
        }
        ok_ = true;
    }

    ~Lab() {
        stopSim();
        if (vars_.count("LAB") != 0) {
            const auto [status, output] = runCommand(kLabScript + " down " + vars_["LAB"]);
            if (status != 0) std::fprintf(stderr, "lab down failed: %s", output.c_str());
        }
    }

    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }
    std::string var(const std::string& name) const {
        const auto it = vars_.find(name);
        return it == vars_.end() ? std::string() : it->second;
    }

    // Starts vexor-sim with --bind-any in server side `side` (srv, srvK) and waits for it to say
    // "ready". False when it did not come up.
    bool startSim(const std::vector<std::string>& args, const std::string& side = "srv",
                  int timeoutMs = 10000) {
        stopSim();
        sim_ = std::make_unique<ov::testing::ChildProcess>();
        std::vector<std::string> all{"exec", var("LAB"), side, kSimProgram, "--bind-any"};
        all.insert(all.end(), args.begin(), args.end());
        if (!sim_->start(kLabScript, all)) return false;
        return sim_->waitForLine("ready", timeoutMs) == "ready";
    }

    // The next n lines the simulator printed (after "ready": one per server, "ADDR MODEL MAC");
    // fewer when it stops printing within the time.
    std::vector<std::string> simLines(std::size_t n, int timeoutMs = 10000) {
        std::vector<std::string> lines;
        while (sim_ && lines.size() < n) {
            std::string line = sim_->waitForLine("", timeoutMs);
            if (line.empty()) break;
            lines.push_back(std::move(line));
        }
        return lines;
    }

    // Ends the simulator by its PID and reaps it (scripts/lab exec and ip netns exec both exec,
    // so the child is vexor-sim itself).
    void stopSim() {
        if (sim_) sim_->stop();
        sim_.reset();
    }

    // Gives a server side one macvlan per simulated server's MAC address, so that frames sent to
    // that MAC (the configurator's permanent ARP entry points there, as it would at a real
    // server's NIC) reach the simulator; the side's veth drops them otherwise. A broadcast address
    // of their own keeps the macvlans from taking a copy of every broadcast, which the simulator
    // would answer once per copy; as that also aims their ARP requests nowhere, each gets a
    // permanent neighbour entry for the configurator's address instead. MACs as
    // "02:7c:4b:04:10:92".
    bool addServerMacs(const std::string& side, const std::vector<std::string>& macs) const {
        auto isMac = [](const std::string& m) {
            return m.size() == 17 && m.find_first_not_of("0123456789abcdefABCDEF:") == m.npos;
        };
        std::string cfgMac = exec("cfg", "cat /sys/class/net/eth0/address").second;
        while (!cfgMac.empty() && (cfgMac.back() == '\n' || cfgMac.back() == '\r'))
            cfgMac.pop_back();
        if (!isMac(cfgMac) || var("LAB_CFG_ADDR").empty()) return false;
        for (const std::string& mac : macs) {
            if (!isMac(mac)) return false;
        }
        std::FILE* p =
            popen((kLabScript + " exec " + var("LAB") + " " + side + " ip -batch -").c_str(), "w");
        if (p == nullptr) return false;
        for (std::size_t i = 0; i < macs.size(); ++i) {
            const std::string name = "mv" + std::to_string(i);
            std::fprintf(p,
                         "link add %s link eth0 address %s broadcast 02:00:00:00:00:00 type "
                         "macvlan mode bridge\nlink set %s up\n"
                         "neigh replace %s lladdr %s dev %s nud permanent\n",
                         name.c_str(), macs[i].c_str(), name.c_str(), var("LAB_CFG_ADDR").c_str(),
                         cfgMac.c_str(), name.c_str());
        }
        const int status = pclose(p);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Runs a command in one side of the lab (fixed strings only).
    std::pair<int, std::string> exec(const std::string& side, const std::string& command) const {
        return runCommand(kLabScript + " exec " + var("LAB") + " " + side + " " + command);
    }

    // The configurator side's permanent neighbour entries and every IPv4 route it has: what the
    // library's ARP and route helpers may change. Dynamic neighbour entries come and go with the
    // traffic and are left out.
    std::string configuratorTables() const {
        return exec("cfg", "ip -4 neigh show nud permanent").second + "--\n" +
               exec("cfg", "ip -4 route show table all").second;
    }

    // Runs fn in a thread that has entered the configurator's namespace; false when the thread
    // could not enter it (fn did not run then).
    template <typename Fn>
    bool inConfigurator(Fn fn) const {
        bool entered = false;
        std::thread t([&] {
            const int fd = open(("/run/netns/" + var("LAB_CFG")).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            entered = setns(fd, CLONE_NEWNET) == 0;
            close(fd);
            if (entered) fn();
        });
        t.join();
        return entered;
    }

private:
    bool ok_ = false;
    std::string reason_;
    std::map<std::string, std::string> vars_;
    std::unique_ptr<ov::testing::ChildProcess> sim_;
};

}  // namespace vexor::e2e
