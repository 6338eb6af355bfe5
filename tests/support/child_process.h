// Starts a test peer (a simulator) as a child process, reads its stdout until it says it is ready,
// and kills and reaps it when the test ends, so that no test leaves a process behind.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace ov::testing {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts program with args; its stdout comes through a pipe, its stderr goes to ours.
    bool start(const std::string& program, const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        stdout_ = out[0];
        return true;
    }

    // Reads stdout lines until one equals (or starts with) `prefix`, for at most timeoutMs.
    // Returns that line, or "" on time-out or end of output. Earlier lines stay in lines().
    std::string waitForLine(const std::string& prefix, int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (; scanned_ < lines_.size(); ++scanned_) {
                if (lines_[scanned_].rfind(prefix, 0) == 0) return lines_[scanned_++];
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || stdout_ < 0) return "";
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0) {
                close(stdout_);
                stdout_ = -1;
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    lines_.push_back(partial_);
                    partial_.clear();
                } else {
                    partial_ += buffer[i];
                }
            }
        }
    }

    const std::vector<std::string>& lines() const { return lines_; }
    pid_t pid() const { return pid_; }

    // SIGTERM, then SIGKILL after a grace period; returns the exit status (-1 if killed or none).
    int stop(int graceMs = 3000) {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
        pid_t done = 0;
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            usleep(10000);
        }
        if (done == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (stdout_ >= 0) close(stdout_);
        stdout_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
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
