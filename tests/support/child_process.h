// A program started by a test as a child process: its stdout comes through a pipe and is read as
// lines, and it is ended by its PID and reaped when the test ends, so that no test leaves a
// process behind.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ov::testing {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts program with args; its stdout comes through a pipe, its stderr goes to ours. The
    // pipe is close-on-exec, so that a program another test starts meanwhile does not hold it
    // open and hide this one's end of output.
    bool start(const std::string& program, const std::vector<std::string>& args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // A test that dies without its destructors (a sanitizer's report ends it at once)
            // takes the program with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            dup2(out[1], STDOUT_FILENO);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        if (pid_ < 0) {
            close(out[0]);
            return false;
        }
        stdout_ = out[0];
        exitStatus_ = -1;
        return true;
    }

    // The next line of output, or nullopt when none comes within the time or the output ended.
    std::optional<std::string> readLine(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (scanned_ == lines_.size()) {
            if (!readMore(deadline)) return std::nullopt;
        }
        return lines_[scanned_++];
    }

    // Reads lines until one starts with `prefix` ("" takes any line), for at most timeoutMs.
    // Returns that line, or "" on time-out or end of output. Earlier lines stay in lines().
    std::string waitForLine(const std::string& prefix, int timeoutMs = 10000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (; scanned_ < lines_.size(); ++scanned_) {
                if (lines_[scanned_].rfind(prefix, 0) == 0) return lines_[scanned_++];
            }
            if (!readMore(deadline)) return "";
        }
    }

    const std::vector<std::string>& lines() const { return lines_; }
    pid_t pid() const { return pid_; }

    // Sends `signal`, then SIGKILL when the program is still there after graceMs. Returns the exit
    // status: -1 when it ended by a signal or had to be killed; the last one when already stopped.
    int stop(int signal = SIGTERM, int graceMs = 5000) {
        if (pid_ <= 0) return exitStatus_;
        kill(pid_, signal);
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
        pid_t done = 0;
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (done == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        return reaped(status);
    }

    // Waits for the program to end on its own (a refused command line, a one-shot run) and returns
    // its exit status; killed after timeoutMs (-1 then).
    int wait(int timeoutMs = 5000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (pid_ > 0 && Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) return reaped(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return stop(SIGKILL);
    }

    // CPU time the program used so far, in clock ticks (user + system); -1 when unknown.
    long cpuTicks() const {
        std::FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
        if (f == nullptr) return -1;
        char line[1024] = {};
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        if (!read) return -1;
        // Fields after the command name, which is in brackets: state is field 3, utime 14.
        const char* p = std::strrchr(line, ')');
        long utime = 0;
        long stime = 0;
        if (p == nullptr ||
            std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                        &stime) != 2) {
            return -1;
        }
        return utime + stime;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Reads what the pipe holds into lines_; false on time-out or end of output.
    bool readMore(Clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0 || stdout_ < 0) return false;
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0) {
                close(stdout_);
                stdout_ = -1;
                return false;
            }
            const std::size_t before = lines_.size();
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    lines_.push_back(partial_);
                    partial_.clear();
                } else {
                    partial_ += buffer[i];
                }
            }
            if (lines_.size() > before) return true;
        }
    }

    int reaped(int status) {
        pid_ = -1;
        if (stdout_ >= 0) close(stdout_);
        stdout_ = -1;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitStatus_;
    }

    pid_t pid_ = -1;
    int stdout_ = -1;
    int exitStatus_ = -1;
    std::vector<std::string> lines_;
    std::size_t scanned_ = 0;
    std::string partial_;
};

// A TCP port that is free on 127.0.0.1 right now (bound to 0, then released).
inline int freeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace ov::testing
