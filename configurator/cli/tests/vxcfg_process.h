// Test helpers: run vxcfg (or any program) as a child process with its own environment and
// capture its output and exit status; vexor-sim through the shared simulator helper.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sim_process.h"

namespace vexor::cli::testing {

inline std::string vxcfgPath() {
    return std::string(OV_BIN_DIR) + "/vxcfg";
}
inline std::string simPath() {
    return ov::testing::simPath(ov::testing::Sim::Vexor);
}

using ov::testing::Sim;
using ov::testing::SimProcess;

struct Outcome {
    int status = -1;  // exit status; -1 when killed or not started
    std::string out;
    std::string err;

    std::vector<std::string> lines() const {
        std::vector<std::string> rows;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) rows.push_back(line);
        return rows;
    }
};

// In a forked child: runs argv[0] with argv; exit status 127 when it cannot.
[[noreturn]] inline void execArgv(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs argv with standard input on /dev/null (so no prompt), VXCFG_PASSWORD removed unless `env`
// sets it, and the variables of `env`. Kills the child when it runs longer than timeoutMs.
inline Outcome runProgram(const std::vector<std::string>& argv, const Environment& env = {},
                          int timeoutMs = 60000) {
    Outcome run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        unsetenv("VXCFG_PASSWORD");
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execArgv(argv);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    bool killed = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline int fileMode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Replaces the first line that begins with `key` followed by a tab or blank by `line` (the line
// ending of the file is kept); false when no line has the key.
inline bool replaceLine(std::string& text, const std::string& key, const std::string& line) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        const std::string current = text.substr(at, stop - at);
        if (current.rfind(key, 0) == 0 && current.size() > key.size() &&
            (current[key.size()] == '\t' || current[key.size()] == ' ')) {
            const bool cr = !current.empty() && current.back() == '\r';
            text.replace(at, stop - at, line + (cr ? "\r" : ""));
            return true;
        }
        at = stop + 1;
    }
    return false;
}

}  // namespace vexor::cli::testing
