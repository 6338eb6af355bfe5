/*
 * Carries out one change to the host tables, either directly when this process holds CAP_NET_ADMIN
 * or by spawning the vexor-hostentry helper with the change as its arguments. applyHostEntry first
 * checks an add against the current tables, so a final refusal needs no helper run, and then turns
 * the change into a helper command. runHelper finds, spawns and waits for the helper and maps its
 * exit code to a HostEntryStatus. Most runs record in a shared, mutex-guarded state whether the
 * helper is usable and, if not, why. hostEntriesUnavailableReason and takeHostEntriesNotice read
 * that state.
 */
#include "configurator/hosttables/host_entry_access.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vexor {
namespace {

constexpr const char* kHelperName = "vexor-hostentry";
// A helper still running after five seconds is killed, and its change counts as TablesFailed.
constexpr auto kHelperTimeLimit = std::chrono::seconds(5);

bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// VEXOR_HOSTENTRY wins when it is non-empty, even if it names no file; runHelper checks that
// afterwards. Next comes a file of that name beside the running executable, for example
// /opt/x/bin/vexor-hostentry for /opt/x/bin/prog. Last come the two installed paths. An empty
// string means none was found.
std::string helperPath() {
    if (const char* env = std::getenv("VEXOR_HOSTENTRY"); env && *env) return env;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        // Cuts the path just after its last slash, so the slash stays in the folder name.
        dir.erase(dir.find_last_of('/') + 1);
        if (isFile(dir + kHelperName)) return dir + kHelperName;
    }
    for (const char* installed : {OV_HOSTENTRY_LIBEXEC, OV_HOSTENTRY_BIN})
        if (isFile(installed)) return installed;
    return {};
}

// What runHelper learnt about the helper; guarded by stateLock().
struct HelperState {
    // The reason means something only once this is true; an empty reason then means the helper was
    // usable.
    bool known = false;
    std::string reason;
    // Set by the first takeHostEntriesNotice that hands out a reason, so the notice is given once
    // per process.
    bool noticeGiven = false;
};
// The lock and the state are function-local statics. They are built on first use, which the
// language makes thread-safe.
std::mutex& stateLock() {
    static std::mutex m;
    return m;
}
HelperState& state() {
    static HelperState s;
    return s;
}

std::string unavailable(const std::string& why, const std::string& remedy) {
    return "Servers outside this computer's subnets cannot be reached: " + why + ". " + remedy;
}

constexpr const char* kJoinOrRoot =
    "Join the group vexor-hostentry (then log in again), or run the program as root.";

void learn(const std::string& reason) {
    std::lock_guard lock(stateLock());
    state().known = true;
    state().reason = reason;
}

// started stays false when the helper never ran. applyHostEntry reports such a run as NotPermitted
// rather than with this default status.
struct HelperRun {
    bool started = false;
    HostEntryStatus status = HostEntryStatus::TablesFailed;
};

HelperRun runHelper(const std::vector<std::string>& args) {
    const std::string path = helperPath();
    if (path.empty() || !isFile(path)) {
        learn(unavailable(std::string("the helper ") + kHelperName + " is not installed",
                          "Install it, or run the program as root."));
        return {};
    }
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The helper gets an empty environment, so none of this process's variables reach it.
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null; only the exit status of the helper is read.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // EACCES or EPERM means this user may not execute the file, for example one of mode 0700 owned
    // by root. That case gets the join-the-group remedy; any other error gets the reinstall
    // remedy.
    if (err != 0) {
        learn(err == EACCES || err == EPERM
                  ? unavailable("this user may not run " + path, kJoinOrRoot)
                  : unavailable("cannot start " + path + " (" + std::strerror(err) + ")",
                                "Reinstall it, or run the program as root."));
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + kHelperTimeLimit;
    int status = 0;
    // Polls without blocking, with a pause that doubles from 200 µs: 200, 400, … 12800 µs, then
    // stays at 20 ms until the deadline.
    for (auto pause = std::chrono::microseconds(200);;
         pause = std::min(pause * 2, decltype(pause)(20000))) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return {true, HostEntryStatus::TablesFailed};  // reaped elsewhere: unknown
        if (std::chrono::steady_clock::now() > deadline) {
            // The blocking wait after SIGKILL reaps the child, so no zombie is left behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return {true, HostEntryStatus::TablesFailed};
        }
        std::this_thread::sleep_for(pause);
    }
    // A death by signal gives -1. Exit 1 and codes above NotPermitted (11) are treated as
    // TablesFailed. Codes 0 and 2–11 are cast straight to HostEntryStatus, which the helper also
    // returns as its exit code.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code < 0 || code > static_cast<int>(HostEntryStatus::NotPermitted) || code == 1)
        return {true, HostEntryStatus::TablesFailed};
    const auto result = static_cast<HostEntryStatus>(code);
    // Only NotPermitted shows that the helper runs without the capability. Any other status proves
    // it usable, and learn({}) clears an earlier reason.
    if (result == HostEntryStatus::NotPermitted)
        learn(unavailable(
            path + " lacks the capability cap_net_admin",
            "Run: sudo setcap cap_net_admin+ep " + path + ", or run the program as root."));
    else
        learn({});
    return {true, result};
}

}  // namespace

// Asks capget for the caller's own sets (version 3, pid 0) and tests the effective bit. A failing
// call counts as not holding it.
bool holdsNetAdmin() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

HostEntryOutcome applyHostEntry(const HostEntryChange& change) {
    // Sockets carry the effective uid of the process that made them: the rules must name that.
    if (holdsNetAdmin()) return changeHostEntry(change, geteuid());
    const bool neighbour =
        change.op == HostEntryOp::AddNeighbour || change.op == HostEntryOp::DeleteNeighbour;
    // Adds are checked locally against the tables with prefix 32 and the effective uid. A final
    // refusal, including a missing interface, returns without spawning the helper. Other refusals
    // and every delete are left for the helper to judge.
    if (change.op == HostEntryOp::AddNeighbour || change.op == HostEntryOp::AddRoute) {
        HostTablesView tables;
        if (!readHostTables(tables)) return {HostEntryStatus::TablesFailed};
        const HostEntryRefusal why =
            checkHostEntry({neighbour ? HostEntryKind::Neighbour : HostEntryKind::Route,
                            change.address, change.ifindex, change.mac, 32, geteuid()},
                           tables);
        if (refusalIsFinal(why))
            return {why == HostEntryRefusal::NoInterface ? HostEntryStatus::NoInterface
                                                         : HostEntryStatus::Refused,
                    why};
    }
    char name[IF_NAMESIZE] = {};
    // The helper takes an interface name. An index whose interface has gone gives NoInterface.
    if (!if_indextoname(static_cast<unsigned>(change.ifindex), name))
        return {HostEntryStatus::NoInterface};
    // The array is indexed by the op's value, so its order must follow HostEntryOp's enumerators.
    static constexpr const char* kCommands[] = {"add-neigh", "del-neigh", "add-route", "del-route"};
    std::vector<std::string> args{kCommands[static_cast<int>(change.op)],
                                  formatIpv4(change.address)};
    if (neighbour) args.push_back(formatMac(change.mac));
    args.push_back(name);
    const HelperRun run = runHelper(args);
    // A helper that never started is reported as NotPermitted; the reason why is left in the
    // shared state.
    return {run.started ? run.status : HostEntryStatus::NotPermitted};
}

// With the capability no helper is needed, so there is no reason. Otherwise the first call runs
// --check to learn the helper's state. If that run times out or exits oddly, nothing is learnt and
// the next call checks again.
std::string hostEntriesUnavailableReason() {
    if (holdsNetAdmin()) return {};
    {
        std::lock_guard lock(stateLock());
        if (state().known) return state().reason;
    }
    runHelper({"--check"});
    std::lock_guard lock(stateLock());
    return state().reason;
}

// The flag is set under the lock, so concurrent callers get a non-empty reason once; every later
// call returns an empty string.
std::string takeHostEntriesNotice() {
    std::string reason = hostEntriesUnavailableReason();
    std::lock_guard lock(stateLock());
    if (reason.empty() || state().noticeGiven) return {};
    state().noticeGiven = true;
    return reason;
}

}  // namespace vexor
