// ostrel-sim for a test (the shared simulator helper), and a peer that talks to it over TCP or
// its pty with bounded reads.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/sim_process.h"

namespace ostrelsim::simtest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using ov::testing::Sim;
using ov::testing::SimProcess;
using std::chrono::milliseconds;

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
