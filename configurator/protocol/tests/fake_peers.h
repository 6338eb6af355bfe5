// In-test peers for the protocol tests: a datagram server and a console server on 127.0.77.x,
// and a recording stand-in for the host table helpers with a context that uses it. Every peer
// thread ends by itself within its time limit or when the peer is destroyed.
#pragma once

#include <arpa/inet.h>
#include <md5.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "configurator/protocol/host_entries.h"
#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/server_record.h"

namespace vexor::testing {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The result is in network byte order. It can be put straight into sin_addr and compared with the
// addresses in the records the library fills.
inline std::uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// ---- host table stand-in -------------------------------------------------------------------
// Protocol tests run in the machine's own namespace: nothing may reach the real tables there.

struct HostCall {
    // op names the helper. a, b and c are its recorded arguments, and any MAC is reduced to
    // macTail.
    std::string op;
    std::uint32_t a, b, c;
    // Defaulted equality lets a test compare a whole call list with patternFor in one expectation.
    bool operator==(const HostCall&) const = default;
};

// Both statics are shared by every context in the process. All access goes through this mutex,
// because two identity workers can call the helpers from different threads at once.
inline std::mutex& hostCallsMutex() {
    static std::mutex m;
    return m;
}
inline std::vector<HostCall>& hostCalls() {
    static std::vector<HostCall> calls;
    return calls;
}
inline void recordHostCall(HostCall c) {
    std::lock_guard lock(hostCallsMutex());
    hostCalls().push_back(c);
}
// Returns the recorded calls and leaves the list empty, all under one lock. A fixture's SetUp can
// call this to drop calls left over from earlier tests.
inline std::vector<HostCall> takeHostCalls() {
    std::lock_guard lock(hostCallsMutex());
    return std::exchange(hostCalls(), {});
}
// Packs MAC bytes 2 to 5 and drops the first two. For example, 02:7C:4B:04:00:42 gives 0x4B040042,
// so MACs that differ only in their first two bytes are recorded alike.
inline std::uint32_t macTail(const MacAddress& m) {
    return std::uint32_t{m[2]} << 24 | std::uint32_t{m[3]} << 16 | std::uint32_t{m[4]} << 8 | m[5];
}
// The delete-ARP entry records its arguments in the order (server, local, MAC tail), unlike the
// add-ARP entry, which records (server, MAC tail, local). patternFor follows the recorded order.
inline const HostTableOps kRecordingOps{
    [](std::uint32_t s, const MacAddress& m, std::uint32_t l) {
        recordHostCall({"addArp", s, macTail(m), l});
    },
    [](std::uint32_t s, std::uint32_t l, const MacAddress& m) {
        recordHostCall({"deleteArp", s, l, macTail(m)});
    },
    [](std::uint32_t d, std::uint32_t m, std::uint32_t n, std::uint32_t l) {
        // The next hop is kept only when it equals the fourth argument, otherwise 0 is recorded.
        // For example, (server, 0xFFFFFFFF, L, L) is recorded as {server, mask, L}, while a next
        // hop other than L is recorded as 0 and no longer matches patternFor.
        recordHostCall({"addRoute", d, m, n == l ? n : 0});
    },
    [](std::uint32_t d) {
        recordHostCall({"deleteRoutes", d, 0, 0});
    },
};
// A context for the tests in the machine's own namespace: the recording stand-in in place of the
// host tables, and the given local addresses.
inline ProtocolContext recordingContext(const std::vector<std::uint32_t>& localAddresses = {}) {
    ProtocolContext context;
    context.hostTables = kRecordingOps;
    context.localAddresses.assign(localAddresses);
    return context;
}

// The calls that the fixed pattern makes for one server (next hop = local address).
inline std::vector<HostCall> patternFor(std::uint32_t server, const MacAddress& mac,
                                        std::uint32_t local) {
    // The expected calls, in order: add ARP, add a host route with an all-ones mask, delete
    // routes, delete ARP. The comparison is element by element, so any change in call order fails
    // the test.
    return {{"addArp", server, macTail(mac), local},
            {"addRoute", server, 0xFFFFFFFFu, local},
            {"deleteRoutes", server, 0, 0},
            {"deleteArp", server, local, macTail(mac)}};
}

// ---- datagram server -------------------------------------------------------------------------

// Answers every datagram it receives on (address, port) with what the handler returns.
class UdpPeer {
public:
    using Handler = std::function<std::vector<Bytes>(const Bytes& request)>;

    // Port 0 lets the kernel choose a free port, which getsockname then reads back. When bind
    // fails, the socket is closed, fd_ becomes -1, no thread starts and ok() returns false. The
    // setsockopt results are not checked.
    UdpPeer(const char* address, std::uint16_t port, Handler handler)
        : handler_(std::move(handler)) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = ip(address);
        a.sin_port = htons(port);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Lets a peer stand in for a server at an address the namespace only routes locally.
        setsockopt(fd_, SOL_IP, IP_TRANSPARENT, &on, sizeof on);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread is started last, so run() only ever sees fd_ and port_ already set.
        thread_ = std::thread([this] { run(); });
    }
    // run() waits in poll slices of 20 ms, so the join returns about one slice after stop_ is set,
    // plus any handler time. The socket is closed only after the join, so the thread never uses a
    // closed descriptor.
    ~UdpPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    // Returns a copy taken under the lock, because the peer thread appends to the list while tests
    // read it.
    std::vector<Bytes> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t requestCount() {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    // From the first request on, also sends `datagram` to the last requester every periodMs,
    // whether asked or not (a peer that keeps a wait busy). Call before the first request.
    void dripEvery(int periodMs, Bytes datagram) {
        // Uses the same lock that run() takes when it reads dripMs_ and drip_.
        std::lock_guard lock(mutex_);
        dripMs_ = periodMs;
        drip_ = std::move(datagram);
    }

private:
    // Each pass sends a due drip, waits up to 20 ms for a datagram, records it and answers it.
    // After 30 s the thread ends by itself even if the peer is never destroyed.
    void run() {
        const auto limit = Clock::now() + std::chrono::seconds(30);
        sockaddr_in last{};
        Clock::time_point nextDrip{};
        while (!stop_ && Clock::now() < limit) {
            {
                std::lock_guard lock(mutex_);
                // last.sin_port stays 0 until the first request arrives. nextDrip starts at the
                // clock's epoch, so the first drip goes out on the first pass after that request.
                // Drips are only checked between polls, so a 40 ms period comes out as about 40 to
                // 60 ms.
                if (dripMs_ > 0 && last.sin_port != 0 && Clock::now() >= nextDrip) {
                    sendto(fd_, drip_.data(), drip_.size(), 0,
                           reinterpret_cast<const sockaddr*>(&last), sizeof last);
                    nextDrip = Clock::now() + std::chrono::milliseconds(dripMs_);
                }
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            // A datagram longer than 4096 bytes is cut short to this buffer.
            std::uint8_t buf[4096];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            Bytes request(buf, buf + n);
            {
                std::lock_guard lock(mutex_);
                // A request is recorded before the handler runs, so requestCount() also counts
                // requests that get no answer.
                requests_.push_back(request);
            }
            // last is used only by this thread, so it needs no lock.
            last = from;
            // Replies go back to the sender in the order the handler returns them; an empty vector
            // leaves the request unanswered.
            for (const Bytes& reply : handler_(request))
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    Handler handler_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // stop_ is atomic because the destructor sets it from another thread.
    std::atomic<bool> stop_{false};
    // mutex_ guards requests_, dripMs_ and drip_.
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    int dripMs_ = 0;
    Bytes drip_;
    std::thread thread_;
};

// A search reply as a server sends it: 24 bytes, or 18 without the MAC address.
inline Bytes searchReply(std::uint16_t model, std::uint16_t serial, const MacAddress& mac,
                         std::uint16_t id = 0, bool withMac = true) {
    // Byte 3 holds the total length, 24 or 18. The id is copied in host byte order, while model
    // and serial are written low byte first. Bytes 6 to 9 and 14 to 17 hold fixed patterns, which
    // tests read back as 0xA4A3A2A1 and 0xB4B3B2B1.
    Bytes r(withMac ? 24 : 18, 0);
    r[0] = 0xC9;
    r[3] = static_cast<std::uint8_t>(r.size());
    std::memcpy(&r[4], &id, 2);
    r[6] = 0xA1, r[7] = 0xA2, r[8] = 0xA3, r[9] = 0xA4;
    r[10] = static_cast<std::uint8_t>(model), r[11] = static_cast<std::uint8_t>(model >> 8);
    r[12] = static_cast<std::uint8_t>(serial), r[13] = static_cast<std::uint8_t>(serial >> 8);
    r[14] = 0xB1, r[15] = 0xB2, r[16] = 0xB3, r[17] = 0xB4;
    if (withMac) std::memcpy(&r[18], mac.data(), 6);
    return r;
}

// ---- console server --------------------------------------------------------------------------

struct ConsoleScript {
    // The password is hashed with the challenge only when expectedDigest is empty.
    std::string password;
    std::array<std::uint8_t, 4> challenge{0x11, 0x22, 0x33, 0x44};
    std::optional<std::array<std::uint8_t, 16>> expectedDigest;  // else MD5(password, challenge)
    Bytes config;                                                // what 0x08 sends
    int configPieces = 1;  // sent in this many writes, pieceGapMs apart
    int pieceGapMs = 30;
    std::map<std::uint8_t, Bytes> answers;  // raw answer in place of the normal one; empty: silent
    bool resetAfterScripted = false;        // after a scripted answer, reset the connection
    std::uint8_t firstStatus = 0x00;        // download
    // finalStatus is the status sent after the whole image has been read.
    std::uint8_t finalStatus = 0x01;
    // This pause comes after the image is stored and before the final status is sent; it is cut
    // short by stop_.
    int finalDelayMs = 0;
    // When set, no final status is sent at all, and the session waits for the next command.
    bool finalSilent = false;
    int imageReadDelayMs = 0;  // pause after each 2048 bytes read of the image
    bool stallImage = false;   // read no image byte at all
    int receiveBuffer = 0;     // SO_RCVBUF of the accepted connections, 0: the default
};

class ConsolePeer {
public:
    // The listener binds to port 0, so the kernel chooses the port. SO_RCVBUF is set on the
    // listener before listen(), which lets the accepted connections take the size. On a failed
    // bind or listen, ok() is false and no thread starts.
    explicit ConsolePeer(ConsoleScript script, const char* address = "127.0.77.40")
        : script_(std::move(script)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (script_.receiveBuffer)
            setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &script_.receiveBuffer,
                       sizeof script_.receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = ip(address);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 4) != 0) {
            close(listener_);
            listener_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ConsolePeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }
    bool ok() const { return listener_ >= 0; }
    std::uint16_t port() const { return port_; }

    // What the peer saw, read after the operation ended.
    std::vector<std::uint8_t> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // written() holds nullopt until a 0x09 command arrives, and writtenLength() stays -1 until
    // then.
    std::optional<Bytes> written() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    int writtenLength() {
        std::lock_guard lock(mutex_);
        return writtenLength_;
    }
    Bytes image() {
        std::lock_guard lock(mutex_);
        return image_;
    }
    int loginsAccepted() const { return loginsAccepted_.load(); }
    // Takes the same lock that the 0x08 handler holds while copying the config, so the record can
    // be changed between sessions.
    void setConfig(Bytes config) {
        std::lock_guard lock(mutex_);
        script_.config = std::move(config);
    }

private:
    // Gathers exactly n bytes across as many receives as needed. Returns false on stop, after 10
    // s, on end of stream or on a receive error.
    bool readExact(int fd, std::uint8_t* out, std::size_t n) {
        const auto limit = Clock::now() + std::chrono::seconds(10);
        std::size_t got = 0;
        while (got < n) {
            if (stop_ || Clock::now() > limit) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t r = recv(fd, out + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
    // process.
    void sendAll(int fd, const Bytes& b) { send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
    // The scripted answer, if any; true when it replaced the normal one.
    bool scripted(int fd, std::uint8_t code) {
        auto it = script_.answers.find(code);
        if (it == script_.answers.end()) return false;
        // An empty scripted answer replaces the normal reply with silence.
        if (!it->second.empty()) sendAll(fd, it->second);
        if (script_.resetAfterScripted) {
            // reset_ ends the session loop, so run() closes the socket straight away and the
            // linger setting turns that close into a reset.
            linger hard{1, 0};  // the close that follows sends a reset
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            reset_ = true;
        }
        return true;
    }
    // Sleeps in 5 ms slices, so destroying the peer cuts the wait short.
    void sleepMs(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!stop_ && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Reads one command byte per pass and records it before handling it, so commands() includes
    // unknown codes too. The session ends on a reset, a failed read or an unknown code.
    void session(int fd) {
        std::uint8_t code;
        reset_ = false;
        while (!reset_ && readExact(fd, &code, 1)) {
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(code);
            }
            switch (code) {
                case 0x14:
                    if (!scripted(fd, code))
                        sendAll(fd, {0x14, 0x04, script_.challenge[0], script_.challenge[1],
                                     script_.challenge[2], script_.challenge[3]});
                    break;
                case 0x00: {
                    std::uint8_t digest[16];
                    // The 16-byte digest is read even when the answer is scripted, which keeps the
                    // next command byte in step with the stream.
                    if (!readExact(fd, digest, 16)) return;
                    if (scripted(fd, code)) break;
                    std::uint8_t expected[16];
                    if (script_.expectedDigest) {
                        std::memcpy(expected, script_.expectedDigest->data(), 16);
                    } else {
                        MD5_CTX c;
                        MD5Init(&c);
                        MD5Update(&c,
                                  reinterpret_cast<const std::uint8_t*>(script_.password.data()),
                                  script_.password.size());
                        MD5Update(&c, script_.challenge.data(), 4);
                        MD5Final(expected, &c);
                    }
                    bool good = std::memcmp(digest, expected, 16) == 0;
                    if (good) ++loginsAccepted_;
                    sendAll(fd, {0x00, static_cast<std::uint8_t>(good ? 1 : 0)});
                    break;
                }
                // The header is the code followed by a big-endian 16-bit length. The body is split
                // into ceiling(size / pieces) bytes per write; for example, 100 bytes in 3 pieces
                // go out as 34, 34 and 32 bytes, with two gaps between them.
                case 0x08: {
                    if (scripted(fd, code)) break;
                    Bytes config;
                    {
                        std::lock_guard lock(mutex_);
                        config = script_.config;
                    }
                    sendAll(fd, {0x08, static_cast<std::uint8_t>(config.size() >> 8),
                                 static_cast<std::uint8_t>(config.size())});
                    const int pieces = std::max(1, script_.configPieces);
                    std::size_t step = (config.size() + pieces - 1) / pieces, at = 0;
                    while (at < config.size()) {
                        std::size_t n = std::min(step, config.size() - at);
                        sendAll(fd, Bytes(config.begin() + at, config.begin() + at + n));
                        at += n;
                        if (at < config.size()) sleepMs(script_.pieceGapMs);
                    }
                    break;
                }
                case 0x09: {
                    std::uint8_t len[2];
                    if (!readExact(fd, len, 2)) return;
                    // This length arrives low byte first, unlike the big-endian length in the 0x08
                    // header.
                    const std::size_t n = len[0] | len[1] << 8;
                    Bytes record(n);
                    if (n && !readExact(fd, record.data(), n)) return;
                    {
                        std::lock_guard lock(mutex_);
                        written_ = record;
                        writtenLength_ = static_cast<int>(n);
                    }
                    if (!scripted(fd, code)) sendAll(fd, {0x09, 0x01});
                    break;
                }
                case 0x0C:
                    if (!scripted(fd, code)) sendAll(fd, {0x0C, 0x01});
                    break;
                case 0x02: {
                    std::uint8_t parameter;
                    if (!readExact(fd, &parameter, 1)) return;
                    if (!scripted(fd, code)) sendAll(fd, {0x02, 0x01});
                    break;
                }
                case 0x0D: {
                    std::uint8_t len[4];
                    if (!readExact(fd, len, 4)) return;
                    // The image length is four bytes, low byte first. A nonzero first status ends
                    // the command without reading any image.
                    const std::size_t n =
                        len[0] | len[1] << 8 | len[2] << 16 | std::size_t{len[3]} << 24;
                    sendAll(fd, {0x0D, script_.firstStatus});
                    if (script_.firstStatus != 0) break;
                    if (script_.stallImage) {
                        // Stalling holds the connection without reading, then ends the session.
                        // Destroying the peer cuts the stall short.
                        sleepMs(20000);
                        return;
                    }
                    Bytes image(n);
                    std::size_t got = 0;
                    while (got < n) {
                        // The image is read in 2048-byte chunks, and the optional pause after each
                        // chunk slows the sender down.
                        std::size_t chunk = std::min<std::size_t>(2048, n - got);
                        if (!readExact(fd, image.data() + got, chunk)) return;
                        got += chunk;
                        if (script_.imageReadDelayMs) sleepMs(script_.imageReadDelayMs);
                    }
                    {
                        std::lock_guard lock(mutex_);
                        image_ = image;
                    }
                    sleepMs(script_.finalDelayMs);
                    if (!script_.finalSilent) sendAll(fd, {0x0D, script_.finalStatus});
                    break;
                }
                default:
                    // An unknown command ends the session, and run() then closes the connection.
                    return;
            }
        }
    }

    // Serves one connection at a time: the next is accepted only after the current session ends.
    // After 60 s the thread ends by itself.
    void run() {
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (!stop_ && Clock::now() < limit) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            session(fd);
            close(fd);
        }
    }

    ConsoleScript script_;
    bool reset_ = false;  // peer thread only
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    // loginsAccepted_ is atomic, so loginsAccepted() reads it without the mutex.
    std::atomic<int> loginsAccepted_{0};
    // mutex_ guards commands_, written_, writtenLength_, image_ and the config inside script_.
    std::mutex mutex_;
    std::vector<std::uint8_t> commands_;
    std::optional<Bytes> written_;
    int writtenLength_ = -1;
    Bytes image_;
    std::thread thread_;
};

}  // namespace vexor::testing
