// Starts ostrel-sim for a test, reads the lines it announces, and stops it again: SIGTERM, then
// a bounded wait (SIGKILL if it overstays), so no test leaves a process behind.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ostrelsim::simtest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { stop(); }

    // Starts the program with the arguments; true once it printed "ready". A port-0 listener is
    // added unless the arguments name TCP settings themselves.
    bool start(std::vector<std::string> args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> argv{OV_BIN_DIR "/ostrel-sim"};
        bool tcpChosen = false;
        for (const auto& a : args) tcpChosen |= a.starts_with("--tcp-port") || a == "--no-tcp";
        if (!tcpChosen) argv.insert(argv.end(), {"--tcp-port", "0"});
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(out[1]);
        stdout_ = out[0];
        return readUntilReady();
    }

    // Sends `signal` and waits; returns the exit status, or -1 when it had to be killed.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) return exitStatus_;
        ::kill(pid_, signal);
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        pid_ = -1;
        if (stdout_ >= 0) ::close(stdout_);
        stdout_ = -1;
        exitStatus_ = status == -1 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128);
        return exitStatus_;
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // CPU time the process used so far, in clock ticks (user + system).
    long cpuTicks() const {
        FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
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
    const std::string& ptyPath() const { return pty_; }

private:
    bool readUntilReady() {
        std::string text;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = text.find('\n')) != std::string::npos) {
                const std::string line = text.substr(0, end);
                text.erase(0, end + 1);
                if (line == "ready") return true;
                if (line.starts_with("tcp ")) port_ = std::stoi(line.substr(line.rfind(':') + 1));
                if (line.starts_with("pty ")) pty_ = line.substr(4);
            }
        }
        return false;
    }

    pid_t pid_ = -1;
    int stdout_ = -1;
    int port_ = 0;
    int exitStatus_ = -1;
    std::string pty_;
};

// One end of a TCP connection or of the pty, with bounded reads.
class Peer {
public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { close(); }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool connectTcp(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }

    void adopt(int fd) { fd_ = fd; }

    bool openPty(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return false;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        return ::tcsetattr(fd_, TCSANOW, &t) == 0;
    }

    void send(const Bytes& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // What one read delivers within `timeout` (empty on time-out).
    Bytes receiveOnce(milliseconds timeout = milliseconds(2000)) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        Bytes b(1024);
        const ssize_t n = ::read(fd_, b.data(), b.size());
        b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return b;
    }

    // Reads until `count` bytes arrived or `timeout` passed.
    Bytes receive(std::size_t count, milliseconds timeout = milliseconds(2000)) const {
        Bytes all;
        const auto deadline = Clock::now() + timeout;
        while (all.size() < count) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            std::uint8_t b[1024];
            const ssize_t n = ::read(fd_, b, std::min(sizeof b, count - all.size()));
            if (n <= 0) break;
            all.insert(all.end(), b, b + n);
        }
        return all;
    }

    // True when the peer closed the connection within `timeout`.
    bool closedByPeer(milliseconds timeout) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        std::uint8_t b[64];
        return ::read(fd_, b, sizeof b) == 0;
    }

private:
    int fd_ = -1;
};

}  // namespace ostrelsim::simtest
