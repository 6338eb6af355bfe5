// A network lab for end-to-end runs of the configurator's protocol library against vexor-sim:
// scripts/lab makes the namespaces (the configurator's side NAME-cfg, a bridge, server sides
// NAME-srvK), scripts/lab serve runs vexor-sim in a server side with every server's MAC on the
// wire, and the configurator's code runs in a thread that has entered NAME-cfg. Threads started
// from that thread inherit its namespace, so workers land there too. The machine's own network
// is never touched: the lab, the broadcasts and every ARP entry or route the library writes stay
// inside the lab's namespaces.
//
// The lab and the simulator are removed when the Lab object goes, also after a failed check.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const auto [status, output] =
            runCommand(kLabScript + " up --servers " + std::to_string(servers));
        if (status != 0) {
            reason_ = "cannot create the network lab: " + output;
            return;
        }
        for (const std::string& line : lines(output)) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) vars_[line.substr(0, eq)] = line.substr(eq + 1);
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

    // Starts vexor-sim in server side `side` (srv, srvK) with scripts/lab serve, which puts every
    // server's MAC on the wire and waits for "ready". False when it did not come up.
    bool startSim(const std::vector<std::string>& args, const std::string& side = "srv") {
        stopSim();
        std::string command =
            kLabScript + " serve --sim " + kSimProgram + " " + var("LAB") + " " + side + " --";
        for (const std::string& a : args) command += " '" + a + "'";  // fixed strings, no quotes
        const auto [status, output] = runCommand(command);
        if (status != 0) {
            std::fprintf(stderr, "scripts/lab serve failed: %s", output.c_str());
            return false;
        }
        simSide_ = side;
        for (const std::string& line : lines(output)) {
            if (line.rfind("LAB_SIM_PID=", 0) == 0) simPid_ = std::atoi(line.c_str() + 12);
            if (line.rfind("LAB_SIM_OUT=", 0) == 0) simOut_ = line.substr(12);
        }
        return simPid_ > 0 && !simOut_.empty();
    }

    pid_t simPid() const { return simPid_; }

    // The first n server lines the simulator printed after "ready" ("ADDR MODEL MAC"); serve has
    // waited for all of them.
    std::vector<std::string> simLines(std::size_t n) const {
        std::ifstream in(simOut_);
        std::vector<std::string> result;
        bool ready = false;
        for (std::string line; result.size() < n && std::getline(in, line);) {
            if (ready) result.push_back(line);
            ready = ready || line == "ready";
        }
        return result;
    }

    // Ends the simulator and removes its macvlans (scripts/lab unserve), then reaps it: when the
    // serve script ended, this process, a child subreaper, became its parent.
    void stopSim() {
        if (simSide_.empty()) return;
        const auto [status, output] =
            runCommand(kLabScript + " unserve " + var("LAB") + " " + simSide_);
        if (status != 0) std::fprintf(stderr, "scripts/lab unserve failed: %s", output.c_str());
        for (int i = 0; i < 50 && waitpid(simPid_, nullptr, WNOHANG) == 0; ++i) usleep(100000);
        simSide_.clear();
        simOut_.clear();
        simPid_ = 0;
    }

    // Runs a command in one side of the lab (fixed strings only).
    std::pair<int, std::string> exec(const std::string& side, const std::string& command) const {
        return runCommand(kLabScript + " exec " + var("LAB") + " " + side + " " + command);
    }

    // The configurator side's permanent neighbour entries, every IPv4 route of every table and
    // its policy rules: what the library's ARP and route helpers may change. Dynamic neighbour
    // entries come and go with the traffic and are left out.
    std::string configuratorTables() const {
        return tableText(exec("cfg", "ip -4 neigh show nud permanent").second) + "--\n" +
               tableText(exec("cfg", "ip -4 route show table all").second) + "--\n" +
               tableText(exec("cfg", "ip -4 rule show").second);
    }

    // ip's listing without the complaint it prints when another lab's namespace goes away while
    // it resolves a link's peer (two lab tests may run at once): that is not a table entry.
    static std::string tableText(const std::string& listing) {
        std::string out;
        for (const std::string& line : lines(listing))
            if (line.rfind("Error: Peer netns reference is invalid.", 0) != 0) out += line + "\n";
        return out;
    }

    // Moves the calling thread into one side's network namespace (cfg, br, srv, srvK); false when
    // it cannot. Sockets it makes there stay in that side, whichever thread uses them later.
    bool enter(const std::string& side) const {
        const std::string ns = var("LAB") + "-" + (side == "srv" ? std::string("srv1") : side);
        const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        return entered;
    }

    // Runs fn in a thread that has entered a side's namespace; false when the thread could not
    // enter it (fn did not run then).
    template <typename Fn>
    bool inSide(const std::string& side, Fn fn) const {
        bool entered = false;
        std::thread t([&] {
            entered = enter(side);
            if (entered) fn();
        });
        t.join();
        return entered;
    }

    template <typename Fn>
    bool inConfigurator(Fn fn) const {
        return inSide("cfg", fn);
    }

private:
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t nl = text.find('\n', at);
            result.push_back(text.substr(at, nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return result;
    }

    bool ok_ = false;
    std::string reason_;
    std::map<std::string, std::string> vars_;
    std::string simSide_;  // where scripts/lab serve runs the simulator, empty when it does not
    std::string simOut_;
    pid_t simPid_ = 0;
};

}  // namespace vexor::e2e
