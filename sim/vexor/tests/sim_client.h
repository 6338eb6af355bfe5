// Test helpers: vexor-sim started through the shared simulator helper, and a small independent
// client for its
// datagrams and its console (written from the wire formats, not from the configurator's code).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <md5.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sim_process.h"

namespace vexorsim::testing {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Elapsed milliseconds on the steady clock, so a change of the wall clock cannot shorten or
// stretch the timeouts built on it.
inline long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline std::string simPath() {
    return ov::testing::simPath(ov::testing::Sim::Vexor);
}

using ov::testing::ChildProcess;

// The port goes to network order. inet_pton parses the text, and a string it rejects leaves
// sin_addr as zero-initialised.
inline sockaddr_in socketAddress(const std::string& ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    return sa;
}

// A UDP socket of the configurator's side.
class UdpClient {
public:
    // Binds to port 0 on localIp, so the kernel picks a free port and the replies come back to it.
    // SO_BROADCAST lets the same socket send to broadcast addresses. ok() reports whether both the
    // socket and the bind succeeded.
    explicit UdpClient(const std::string& localIp = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        const sockaddr_in local = socketAddress(localIp, 0);
        bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    ~UdpClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0 && bound_; }

    // The destination port defaults to 1029. The result is true only when the kernel took the
    // whole datagram.
    bool send(const std::string& ip, const Bytes& datagram, std::uint16_t port = 1029) {
        const sockaddr_in to = socketAddress(ip, port);
        return sendto(fd_, datagram.data(), datagram.size(), 0,
                      reinterpret_cast<const sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(datagram.size());
    }

    struct Received {
        Bytes bytes;
        std::string from;
    };
    // Waits up to timeoutMs for one datagram from any sender, and nothing filters by source. The
    // 4096-byte buffer bounds the size, because recvfrom cuts a longer UDP datagram. A timeout, a
    // poll error or a receive error gives nullopt.
    std::optional<Received> receive(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        Received r;
        r.bytes.resize(4096);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd_, r.bytes.data(), r.bytes.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return std::nullopt;
        // Shrinks the buffer to the bytes actually received.
        r.bytes.resize(static_cast<std::size_t>(n));
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        r.from = ip;
        return r;
    }

    // Sends one request and returns the first datagram that arrives after it. Nothing matches the
    // reply's id against the request's id.
    std::optional<Received> exchange(const std::string& ip, const Bytes& request,
                                     int timeoutMs = 1000) {
        if (!send(ip, request)) return std::nullopt;
        return receive(timeoutMs);
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// A request: opcode, result 0, big-endian total length, the two id bytes, then the payload.
inline Bytes datagram(std::uint8_t opcode, std::uint16_t id, const Bytes& payload = {}) {
    // The length counts the six header bytes. A 4-byte payload gives 10, written as 0x00 0x0A, and
    // id 0x1234 becomes 0x12 0x34.
    const std::size_t length = 6 + payload.size();
    Bytes d{opcode,
            0,
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id)};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// at() throws std::out_of_range on a reply that is too short, so the test fails instead of reading
// past the buffer. The bytes 0x11 0x03 read as 0x0311.
inline std::uint16_t le16(const Bytes& b, std::size_t i) {
    return static_cast<std::uint16_t>(b.at(i) | b.at(i + 1) << 8);
}
inline std::uint32_t le32(const Bytes& b, std::size_t i) {
    return le16(b, i) | std::uint32_t{le16(b, i + 2)} << 16;
}

// Hashes the password followed by the four challenge bytes. An empty password hashes the challenge
// alone.
inline Bytes md5(const std::string& password, const std::uint8_t challenge[4]) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    MD5Update(&ctx, challenge, 4);
    Bytes digest(16);
    MD5Final(digest.data(), &ctx);
    return digest;
}

// The configurator's side of one console connection.
class ConsoleClient {
public:
    ~ConsoleClient() { disconnect(); }

    // Any earlier connection is dropped first, so one object can reconnect. After a failed connect
    // the descriptor is closed and fd_ is -1 again.
    bool connect(const std::string& ip, std::uint16_t port = 4000) {
        disconnect();
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = socketAddress(ip, port);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            disconnect();
            return false;
        }
        return true;
    }
    void disconnect() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    // Loops because a stream send may take only part of the buffer. MSG_NOSIGNAL turns a write to
    // a closed peer into a failed send instead of SIGPIPE.
    bool send(const Bytes& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Exactly n bytes, or fewer when the time runs out or the server closes.
    Bytes receive(std::size_t n, int timeoutMs = 5000) {
        Bytes out;
        const auto start = Clock::now();
        while (out.size() < n) {
            // The remaining time is worked out again on each pass, so the whole wait stays within
            // timeoutMs however many chunks arrive.
            const int left = timeoutMs - static_cast<int>(msSince(start));
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) break;
            std::uint8_t chunk[65536];
            // Never asks for more than is still missing, so bytes of a later answer stay in the
            // socket for the next call.
            const ssize_t got = recv(fd_, chunk, std::min(sizeof chunk, n - out.size()), 0);
            if (got <= 0) break;
            out.insert(out.end(), chunk, chunk + got);
        }
        return out;
    }

    // True when the server closed the connection (end of stream within the time).
    bool closedByServer(int timeoutMs = 2000) {
        // The connection counts as closed when the socket is readable and recv returns 0 or an
        // error. If data arrives instead, one byte of it is consumed and the result is false.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        std::uint8_t b;
        return recv(fd_, &b, 1, 0) <= 0;
    }

    // Challenge and digest; the login answer's status byte, or -1 when the answers are wrong.
    int login(const std::string& password) {
        // Opcode 0x14 asks for a challenge, and the answer must be 0x14, 0x04 and four challenge
        // bytes. Those bytes are hashed with the password and sent back after a 0x00 byte. The
        // tests read status 1 as accepted and 0 as refused.
        if (!send({0x14})) return -1;
        const Bytes challenge = receive(6);
        if (challenge.size() != 6 || challenge[0] != 0x14 || challenge[1] != 0x04) return -1;
        Bytes request{0x00};
        const Bytes digest = md5(password, challenge.data() + 2);
        request.insert(request.end(), digest.begin(), digest.end());
        if (!send(request)) return -1;
        const Bytes answer = receive(2);
        if (answer.size() != 2 || answer[0] != 0x00) return -1;
        return answer[1];
    }

    std::optional<Bytes> readRecord() {
        if (!send({0x08})) return std::nullopt;
        const Bytes header = receive(3);
        if (header.size() != 3 || header[0] != 0x08) return std::nullopt;
        // The read length is big-endian, so a 1356-byte record follows the header 0x08 0x05 0x4C.
        const std::size_t length = std::size_t{header[1]} << 8 | header[2];
        Bytes record = receive(length);
        if (record.size() != length) return std::nullopt;
        return record;
    }

    // A command whose answer is its code and a status byte; the status or -1.
    int command(const Bytes& request) {
        if (!send(request)) return -1;
        const Bytes answer = receive(2);
        // The answer must echo the request's first byte. at() throws on an empty request.
        if (answer.size() != 2 || answer[0] != request.at(0)) return -1;
        return answer[1];
    }

    int writeRecord(const Bytes& record) {
        // Unlike the read header, the write length is little-endian: 1356 bytes become 0x09 0x4C
        // 0x05. Only the low 16 bits of the size are sent.
        Bytes request{0x09, static_cast<std::uint8_t>(record.size()),
                      static_cast<std::uint8_t>(record.size() >> 8)};
        request.insert(request.end(), record.begin(), record.end());
        return command(request);
    }

    struct Download {
        int first = -1;  // status of the first answer, -1 when none came
        int final = -1;  // status of the final answer, -1 when none came
    };
    // 0x0D is followed by the size as four little-endian bytes. A first status other than 0 ends
    // the download before any image byte goes out. The image then goes in 2048-byte pieces. The
    // final answer has its own longer timeout, since it comes only after the whole image. A failed
    // send leaves final at -1.
    Download download(const Bytes& image, int finalTimeoutMs = 10000) {
        Download d;
        const auto n = static_cast<std::uint32_t>(image.size());
        if (!send({0x0D, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                   static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)})) {
            return d;
        }
        const Bytes first = receive(2);
        if (first.size() != 2 || first[0] != 0x0D) return d;
        d.first = first[1];
        if (d.first != 0) return d;
        for (std::size_t at = 0; at < image.size(); at += 2048) {
            const std::size_t end = std::min(image.size(), at + 2048);
            if (!send(Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                            image.begin() + static_cast<std::ptrdiff_t>(end)))) {
                return d;
            }
        }
        const Bytes final = receive(2, finalTimeoutMs);
        if (final.size() == 2 && final[0] == 0x0D) d.final = final[1];
        return d;
    }

private:
    int fd_ = -1;
};

}  // namespace vexorsim::testing
