// Runs a test body in a forked child inside a network namespace that the child creates for itself,
// so that nothing touches the machine's own ARP and route tables. The namespace dies with the
// child. Inside the body, use NS_CHECK: it reports the failed condition and ends the body.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace vexor::testing {

inline constexpr int kNetnsUnavailable = 77;

#define NS_CHECK(cond)                                                                    \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            return __LINE__;                                                              \
        }                                                                                 \
    } while (0)

// Runs a shell command inside the namespace (fixed test strings only); true on exit status 0.
inline bool sh(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The output of a command, for looking at the tables. A command that could not run or failed
// adds a line that says so: a listing that failed must never read as an empty table.
inline std::string shOutput(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return "(could not run: " + command + ")\n";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) out += "(failed: " + command + ")\n";
    return out;
}

// A temporary folder (mode 0755) for one body, removed with everything in it when the body ends.
class ScratchFolder {
public:
    ScratchFolder() {
        // In /tmp, not TMPDIR: the unprivileged user of these tests must reach it, and a TMPDIR
        // may be private to root. mkdtemp makes the name unique, so runs side by side do not meet.
        char name[] = "/tmp/vexor-hosttables-XXXXXX";
        if (mkdtemp(name) && chmod(name, 0755) == 0) path_ = name;
    }
    ~ScratchFolder() {
        if (!path_.empty()) sh("rm -rf '" + path_ + "'");
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// 0 when the body passed, 1 when it failed, kNetnsUnavailable when no namespace could be made, or
// -1 when the child died or ran past the time limit.
inline int runInNetns(const std::function<int()>& body, int timeLimitSec = 60) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            _exit(kNetnsUnavailable);
        if (!sh("ip link set lo up")) _exit(kNetnsUnavailable);
        int rc = body();
        std::fflush(nullptr);
        _exit(rc == 0 ? 0 : 1);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSec);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For GoogleTest: skips when namespaces are unavailable, fails on anything else but 0.
#define RUN_IN_NETNS(...)                                                                        \
    do {                                                                                         \
        int netnsResult = ::vexor::testing::runInNetns(__VA_ARGS__);                             \
        if (netnsResult == ::vexor::testing::kNetnsUnavailable)                                  \
            GTEST_SKIP() << "cannot create a network namespace (needs root or user namespaces)"; \
        EXPECT_EQ(netnsResult, 0) << "the body failed (the failed check is on stderr)";          \
    } while (0)

}  // namespace vexor::testing
