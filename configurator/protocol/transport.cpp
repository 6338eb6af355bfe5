#include "configurator/protocol/transport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "configurator/protocol/byte_order.h"

namespace vexor {
namespace {

struct MacRule {
    std::uint16_t models[8];
    int minSerial;  // -1: any
    int maxSerial;  // exclusive, -1: any
    std::uint8_t prefix[4];
    bool markHigh;  // the serial's high byte gets bit 7
};

// Older firmware leaves the MAC address out of the search reply; it follows from model and serial.
constexpr MacRule kMacRules[] = {
    {{0x301, 0x302, 0x304, 0x311, 0x331, 0x332, 0x334, 0x4311},
     -1,
     -1,
     {0x02, 0x7C, 0x4B, 0x04},
     false},
    {{0x303, 0x308}, -1, -1, {0x02, 0x7C, 0x4B, 0x05}, false},
    {{0x8311}, -1, -1, {0x02, 0x7C, 0x4B, 0x07}, false},
    {{0x2108, 0x2116, 0x2504, 0x2508, 0x2516}, 2600, -1, {0x02, 0x7C, 0x4B, 0x01}, false},
    {{0x2108, 0x2116, 0x2504, 0x2508, 0x2516}, -1, 2600, {0x00, 0x34, 0x30, 0x34}, true},
};

std::uint32_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The set's sockets as one readiness query; closed entries (-1) are ignored by poll.
int fillPoll(const SocketSet& set, pollfd (&fds)[kMaxSockets]) {
    int used = 0;
    for (int i = 0; i < set.count; ++i) {
        fds[used].fd = set.entries[static_cast<std::size_t>(i)].fd;
        fds[used].events = POLLIN;
        fds[used].revents = 0;
        ++used;
    }
    return used;
}

// Blocks until a datagram can be read on any socket of the set or waitMs have passed. False when
// the query failed.
bool awaitDatagram(const SocketSet& set, int waitMs) {
    pollfd fds[kMaxSockets];
    const int used = fillPoll(set, fds);
    // Without sockets this is a plain wait: the round still passes.
    return poll(fds, static_cast<nfds_t>(used), std::max(0, waitMs)) >= 0 || errno == EINTR;
}

}  // namespace

Result openSocketSet(const ProtocolContext& context, SocketSet& set) {
    set.count = 0;
    int k = 0;  // carried over from one address to the next
    const LocalAddressList& addresses = context.localAddresses;
    for (int a = 0; a < addresses.count() && set.count < kMaxSockets; ++a) {
        const std::uint32_t address = addresses.at(a);
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return kErrSocket;
        int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            close(fd);
            return kErrSocket;
        }
        bool bound = false;
        for (;;) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = address;
            local.sin_port = htons(static_cast<std::uint16_t>(kFirstLocalPort + 4096 * k));
            if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
                bound = true;
                break;
            }
            if (k >= kLocalPortSteps - 1) break;
            ++k;
        }
        if (!bound) {
            close(fd);
            continue;
        }
        set.entries[static_cast<std::size_t>(set.count++)] = {fd, address};
    }
    return kOk;
}

Result closeSocketSet(SocketSet& set) {
    for (int i = 0; i < set.count; ++i) {
        SocketEntry& e = set.entries[static_cast<std::size_t>(i)];
        if (e.fd >= 0) close(e.fd);
        e.fd = -1;
    }
    return kOk;
}

Result sendDatagram(const SocketSet& set, std::uint32_t destination, std::uint16_t port,
                    std::span<const std::uint8_t> bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    to.sin_port = htons(port);
    const bool foreignUnicast = destination != kNoAddress && (ntohl(destination) >> 24) != 127;
    for (int i = 0; i < set.count; ++i) {
        const auto& entry = set.entries[static_cast<std::size_t>(i)];
        int fd = entry.fd;
        if (fd < 0) continue;
        // The kernel refuses a unicast from a loopback address to any other network (EINVAL),
        // and it could never reach that server anyway: skip the loopback socket for it.
        if ((ntohl(entry.address) >> 24) == 127 && foreignUnicast) continue;
        if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) < 0)
            return kErrSocket;
    }
    return kOk;
}

void fixSearchReply(std::span<std::uint8_t> datagram) {
    const std::uint16_t model = le16(datagram, 10);
    const std::uint16_t serial = le16(datagram, 12);
    const auto hi = static_cast<std::uint8_t>(serial >> 8);
    const auto lo = static_cast<std::uint8_t>(serial);
    std::uint8_t mac[6] = {};
    for (const MacRule& rule : kMacRules) {
        if (std::find(std::begin(rule.models), std::end(rule.models), model) ==
            std::end(rule.models))
            continue;
        if (model == 0) continue;  // unused slots of the model lists
        if (rule.minSerial >= 0 && serial < rule.minSerial) continue;
        if (rule.maxSerial >= 0 && serial >= rule.maxSerial) continue;
        std::copy(std::begin(rule.prefix), std::end(rule.prefix), mac);
        mac[4] = rule.markHigh ? static_cast<std::uint8_t>(hi | 0x80) : hi;
        mac[5] = lo;
        break;
    }
    for (std::size_t i = 0; i < 6; ++i) putByte(datagram, 18 + i, mac[i]);
    putByte(datagram, 3, static_cast<std::uint8_t>(byteAt(datagram, 3) + 6));
    putByte(datagram, 1, 0);
}

std::uint16_t requestIdOf(std::span<const std::uint8_t> datagram) {
    return le16(datagram, 4);
}
void putRequestId(std::span<std::uint8_t> datagram, std::uint16_t id) {
    putLe16(datagram, 4, id);
}

Result receivePoll(const SocketSet& set, std::span<std::uint8_t> destination,
                   std::size_t expectedLength, std::size_t& received, sockaddr_in& sender,
                   std::uint32_t& localAddress) {
    received = 0;
    pollfd fds[kMaxSockets];
    const int used = fillPoll(set, fds);
    if (used == 0) return kOk;
    if (poll(fds, static_cast<nfds_t>(used), 0) < 0) return errno == EINTR ? kOk : kErrSocket;
    int ready = -1;
    for (int i = 0; i < used; ++i) {
        if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLERR))) {
            ready = i;
            break;
        }
    }
    if (ready < 0) return kOk;
    localAddress = set.entries[static_cast<std::size_t>(ready)].address;

    std::uint8_t buffer[kDatagramBufferSize + 6] = {};  // room for the rebuilt MAC address
    socklen_t senderLength = sizeof sender;
    ssize_t n = recvfrom(fds[ready].fd, buffer, kDatagramBufferSize, MSG_TRUNC | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (n < 0) {
        // An ICMP error queued on the socket, or a datagram that vanished, is not a reply.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) return kOk;
        return kErrSocket;
    }
    std::size_t length = static_cast<std::size_t>(n);
    if (length > kDatagramBufferSize) return kOk;  // too big for the buffer: as if nothing came
    if (length != expectedLength) {
        if (length == 0 || buffer[0] != 0xC9) return kOk;
        fixSearchReply(std::span<std::uint8_t>(buffer, sizeof buffer));
        length += 6;
    }
    std::memcpy(destination.data(), buffer, std::min(length, destination.size()));
    received = length;
    return kOk;
}

Result receiveReply(const ProtocolContext& context, const SocketSet& set, std::uint8_t opcode,
                    std::uint16_t requestId, std::size_t expectedLength,
                    std::span<std::uint8_t> reply, sockaddr_in& sender, int timeoutMs,
                    const std::atomic<int>& stop, std::uint32_t& localAddress, std::uint32_t from) {
    const std::uint32_t start = nowMs();
    while (stop.load() == 0) {
        if (nowMs() - start > static_cast<std::uint32_t>(timeoutMs)) return kErrTimeout;
        sender = sockaddr_in{};
        std::size_t length = 0;
        if (receivePoll(set, reply, expectedLength, length, sender, localAddress) != kOk)
            return kErrSocket;
        if (length == 0) {
            // Block for the rest of the round rather than sleep through it: a reply that comes
            // meanwhile ends the wait at once, and the round still bounds the stop flag's latency.
            if (!awaitDatagram(set, context.settings.receiveRoundMs)) return kErrSocket;
            continue;
        }
        if (length != expectedLength || reply.size() < expectedLength) continue;
        if (reply[0] != (opcode | 0x80) || reply[1] != 0) continue;
        if (requestIdOf(reply) != requestId) continue;
        if (from != kNoAddress && sender.sin_addr.s_addr != from) continue;
        return kOk;
    }
    return kErrStopped;
}

}  // namespace vexor
