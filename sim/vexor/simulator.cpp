#include "sim/vexor/simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace vexorsim {
namespace {

// Values start at 1, and the enum is 64-bit so that shifting a kind left by 32 in tag() cannot
// overflow.
enum Kind : std::uint64_t { kSignal = 1, kServerUdp, kServerTcp, kSharedUdp, kSharedTcp, kConn };

// Packs the kind into the upper 32 bits and the index into the lower 32, for example tag(kConn, 7)
// = 6 << 32 | 7 = 0x600000007; run() splits it back with >> 32 and a uint32 cast.
std::uint64_t tag(Kind kind, std::uint64_t index) {
    return kind << 32 | (index & 0xFFFFFFFFu);
}

// Receive buffers are one byte longer than this, so a datagram that is too long shows up as n >
// kMaxDatagram instead of appearing to fit exactly.
constexpr std::size_t kMaxDatagram = 2048;
// Further accepts for a server that already has this many connections are closed at once.
constexpr std::size_t kMaxConnectionsPerServer = 16;
// Only connections with an empty outbox count as idle, and they are checked every kIdleCheck, so
// one is closed between 120 and about 125 seconds after its last input.
constexpr auto kIdleLimit = std::chrono::seconds(120);
constexpr auto kIdleCheck = std::chrono::seconds(5);

std::string text(Ipv4 a) {
    char s[INET_ADDRSTRLEN];
    std::snprintf(s, sizeof s, "%u.%u.%u.%u", a.octet[0], a.octet[1], a.octet[2], a.octet[3]);
    return s;
}

Ipv4 fromInAddr(in_addr a) {
    return Ipv4::fromHostOrder(ntohl(a.s_addr));
}

sockaddr_in socketAddress(Ipv4 a, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(a.hostOrder());
    return sa;
}

// Returns a non-blocking, close-on-exec socket bound to address:port, listening with a backlog of
// 64 when it is a stream; on failure it returns -1 with error set to the strerror text and no
// descriptor left open.
int openSocket(int type, Ipv4 address, std::uint16_t port, bool reuse, std::string& error) {
    const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const int one = 1;
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in sa = socketAddress(address, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        (type == SOCK_STREAM && listen(fd, 64) != 0)) {
        // errno is read before close(), which could overwrite it.
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Index i of servers_ matches index i of options_.servers, which is the order printServers and
// printReady list them in.
Simulator::Simulator(const Options& options) : options_(options) {
    for (const ServerSettings& s : options_.servers)
        servers_.push_back(std::make_unique<Server>(s));
}

// Connections go first because closeConnection uses servers_ and epollFd_; server sockets go next
// because goOffline issues EPOLL_CTL_DEL on epollFd_, which is closed last.
Simulator::~Simulator() {
    while (!connections_.empty()) closeConnection(connections_.begin()->first);
    for (std::size_t i = 0; i < servers_.size(); ++i) goOffline(i);
    for (int fd : {sharedUdpFd_, sharedTcpFd_, signalFd_, epollFd_}) {
        if (fd >= 0) close(fd);
    }
}

void Simulator::log(const char* format, ...) const {
    if (!options_.verbose) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("vexor-sim: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

bool Simulator::addToEpoll(int fd, std::uint32_t events, std::uint64_t t) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = t;
    return epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// Any failure returns at once, leaving whatever was opened for the destructor to close. With
// bind-any, TCP is opened only once UDP succeeded, so error always carries the reason from the
// socket that failed.
bool Simulator::start() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    signalFd_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (epollFd_ < 0 || signalFd_ < 0 || !addToEpoll(signalFd_, EPOLLIN, tag(kSignal, 0))) {
        std::fprintf(stderr, "vexor-sim: cannot set up the event loop: %s\n", std::strerror(errno));
        return false;
    }
    if (options_.bindAny) {
        std::string error;
        sharedUdpFd_ = openSocket(SOCK_DGRAM, Ipv4{}, options_.udpPort, true, error);
        if (sharedUdpFd_ >= 0) {
            const int one = 1;
            // IP_PKTINFO makes recvmsg report the dialled address and the arrival interface, which
            // onUdp needs to pick the server and sendDatagram needs to answer from it.
            setsockopt(sharedUdpFd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
            setsockopt(sharedUdpFd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
            sharedTcpFd_ = openSocket(SOCK_STREAM, Ipv4{}, options_.tcpPort, true, error);
        }
        if (sharedUdpFd_ < 0 || sharedTcpFd_ < 0) {
            std::fprintf(stderr, "vexor-sim: cannot bind 0.0.0.0: %s\n", error.c_str());
            return false;
        }
        // An unknown link name is a start-up error, because if_nametoindex returns 0 for it and 0
        // is the value meaning "any link".
        if (!options_.broadcastLink.empty()) {
            broadcastIfindex_ = static_cast<int>(if_nametoindex(options_.broadcastLink.c_str()));
            if (broadcastIfindex_ == 0) {
                std::fprintf(stderr, "vexor-sim: no link %s: %s\n", options_.broadcastLink.c_str(),
                             std::strerror(errno));
                return false;
            }
        }
        addToEpoll(sharedUdpFd_, EPOLLIN, tag(kSharedUdp, 0));
        addToEpoll(sharedTcpFd_, EPOLLIN, tag(kSharedTcp, 0));
    }
    // In bind-any mode goOnline opens nothing and only marks the server online, since the shared
    // sockets route by address.
    for (std::size_t i = 0; i < servers_.size(); ++i) {
        if (!goOnline(i, true)) return false;
    }
    // Armed once here; closeIdleConnections re-arms itself each time it runs.
    after(kIdleCheck, [this] { closeIdleConnections(); });
    return true;
}

void printServers(const std::vector<ServerSettings>& servers, std::FILE* out) {
    for (const ServerSettings& s : servers) {
        // A server without a MAC is printed as 00:00:00:00:00:00.
        const std::array<std::uint8_t, 6> m = s.mac.value_or(std::array<std::uint8_t, 6>{});
        std::fprintf(out, "%s 0x%X %02x:%02x:%02x:%02x:%02x:%02x\n", text(s.address).c_str(),
                     unsigned{s.model}, m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    // Flushed so that a process reading a pipe sees the lines at once rather than when the buffer
    // fills.
    std::fflush(out);
}

void Simulator::printReady(std::FILE* out) const {
    std::fputs("ready\n", out);
    printServers(options_.servers, out);
}

// Without bind-any, each server binds its own address. UDP is bound without SO_REUSEADDR, so two
// servers configured with the same address fail on the second UDP bind.
bool Simulator::goOnline(std::size_t index, bool atStart) {
    Server& s = *servers_[index];
    const Ipv4 address = s.device.address();
    if (!options_.bindAny) {
        std::string error;
        if (address.octet[0] != 127) {
            error = "not a 127.x.x.x address";
        } else {
            s.udpFd = openSocket(SOCK_DGRAM, address, options_.udpPort, false, error);
            if (s.udpFd >= 0)
                s.tcpFd = openSocket(SOCK_STREAM, address, options_.tcpPort, true, error);
        }
        if (s.udpFd < 0 || s.tcpFd < 0) {
            // Closes whichever of the two sockets did open and leaves the server offline.
            goOffline(index);
            // At start-up that is the user's mistake; after a restart it is the written record's,
            // and the server stays away as a real one would at an unusable address.
            std::fprintf(stderr, "vexor-sim: %s %s: cannot bind: %s\n",
                         atStart ? "server" : "restarted server", text(address).c_str(),
                         error.c_str());
            return false;
        }
        addToEpoll(s.udpFd, EPOLLIN, tag(kServerUdp, index));
        addToEpoll(s.tcpFd, EPOLLIN, tag(kServerTcp, index));
    }
    s.online = true;
    if (!atStart) {
        log("%s: back after restart, firmware %s", text(address).c_str(),
            versionText(s.device.firmware()).c_str());
    }
    return true;
}

// Repeated calls do nothing more. Setting the descriptors to -1 lets run() skip an event that
// arrives for a socket already closed in the same batch.
void Simulator::goOffline(std::size_t index) {
    Server& s = *servers_[index];
    for (int* fd : {&s.udpFd, &s.tcpFd}) {
        if (*fd >= 0) {
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, *fd, nullptr);
            close(*fd);
            *fd = -1;
        }
    }
    s.online = false;
}

// Bumping the generation makes pending delayed replies and earlier restart timers do nothing. For
// example, restarts at t=0 (generation 1) and t=0.5 s (generation 2) with restartMs 1000: the
// timer at 1 s sees 2 ≠ 1 and returns, and the one at 1.5 s brings the server back.
void Simulator::restartServer(std::size_t index) {
    Server& s = *servers_[index];
    ++s.generation;
    // Copied because closeConnection erases ids from s.connections while the loop walks them.
    const std::set<std::uint32_t> open = s.connections;
    for (std::uint32_t id : open) closeConnection(id);
    goOffline(index);
    log("%s: restarting", text(s.device.address()).c_str());
    const std::uint32_t generation = s.generation;
    after(std::chrono::milliseconds(options_.restartMs), [this, index, generation] {
        Server& server = *servers_[index];
        if (server.generation != generation) return;
        server.device.restart();
        // This may fail if the restarted record holds an address that cannot be bound, leaving the
        // server offline.
        goOnline(index, false);
    });
}

// ---- datagrams ----

void Simulator::onUdp(int fd, std::ptrdiff_t serverIndex) {
    // At most 64 datagrams per wake-up, so one busy socket cannot starve the others; epoll is
    // level-triggered, so whatever is left wakes the loop again.
    for (int round = 0; round < 64; ++round) {
        std::uint8_t buffer[kMaxDatagram + 1];
        sockaddr_in from{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &msg, 0);
        // Any receive error, not only EAGAIN, ends this wake-up.
        if (n < 0) return;  // EAGAIN: drained
        // Longer than a configuration datagram can be: ignored, as the configurator does.
        if (static_cast<std::size_t>(n) > kMaxDatagram || (msg.msg_flags & MSG_TRUNC)) continue;
        const std::span<const std::uint8_t> request(buffer, static_cast<std::size_t>(n));

        // A per-server socket is bound to that server's address alone, so every datagram on it
        // counts as addressed to the server itself.
        if (serverIndex >= 0) {
            const auto index = static_cast<std::size_t>(serverIndex);
            if (servers_[index]->online) {
                answerDatagram(index, request, Destination::Own, from, 0);
            }
            continue;
        }
        Ipv4 dialled;
        int ifindex = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                dialled = fromInAddr(info.ipi_addr);
                ifindex = info.ipi_ifindex;
            }
        }
        const std::uint32_t to = dialled.hostOrder();
        // A broadcast also reaches every macvlan of the link; only the parent's copy counts.
        const bool otherLink = broadcastIfindex_ != 0 && ifindex != broadcastIfindex_;
        for (std::size_t i = 0; i < servers_.size(); ++i) {
            const Device& d = servers_[i]->device;
            if (!servers_[i]->online) continue;
            const std::uint32_t own = d.address().hostOrder();
            const std::uint32_t directed = own | ~d.netmask().hostOrder();
            // A unicast is answered whatever link it came on. A broadcast is offered to every
            // online server, so one request can draw one reply per server.
            if (to == own) {
                answerDatagram(i, request, Destination::Own, from, ifindex);
            } else if ((to == 0xFFFFFFFFu || to == directed) && !otherLink) {
                answerDatagram(i, request, Destination::Broadcast, from, ifindex);
            }
        }
    }
}

// The device alone decides whether to reply and what to send.
void Simulator::answerDatagram(std::size_t index, std::span<const std::uint8_t> request,
                               Destination destination, const sockaddr_in& from, int ifindex) {
    Server& s = *servers_[index];
    std::optional<Bytes> reply = s.device.answerDatagram(request, destination);
    if (options_.verbose) {
        // The std::to_string temporary lives until the end of the full expression, so its c_str()
        // stays valid while log() runs.
        log("%s: datagram 0x%02X (%zu bytes) from %s:%u%s -> %s", text(s.device.address()).c_str(),
            request.empty() ? 0u : unsigned{request[0]}, request.size(),
            text(fromInAddr(from.sin_addr)).c_str(), unsigned{ntohs(from.sin_port)},
            destination == Destination::Broadcast ? " (broadcast)" : "",
            reply ? (std::to_string(reply->size()) + "-byte reply").c_str() : "no reply");
    }
    if (!reply) return;
    if (!s.device.faults().delay) {
        sendDatagram(index, *reply, from, ifindex);
        return;
    }
    // The reply moves into the timer; if the server restarts or goes offline before the delay
    // ends, the reply is dropped.
    const std::uint32_t generation = s.generation;
    after(std::chrono::milliseconds(s.device.settings().delayMs),
          [this, index, generation, bytes = std::move(*reply), from, ifindex] {
              const Server& server = *servers_[index];
              if (server.generation == generation && server.online) {
                  sendDatagram(index, bytes, from, ifindex);
              }
          });
}

void Simulator::sendDatagram(std::size_t index, const Bytes& reply, const sockaddr_in& to,
                             int ifindex) {
    const Server& s = *servers_[index];
    ssize_t sent = -1;
    // A per-server socket already has the server's address as its source.
    if (s.udpFd >= 0) {
        sent = sendto(s.udpFd, reply.data(), reply.size(), 0,
                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } else {
        // From the dialled server's own address, out of the interface the request came in on, so
        // that a server outside the configurator's subnet still answers on the link.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        iovec iov{const_cast<std::uint8_t*>(reply.data()), reply.size()};
        msghdr msg{};
        msg.msg_name = const_cast<sockaddr_in*>(&to);
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // spec_dst sets the source address of the reply and ipi_ifindex the outgoing interface; an
        // ifindex of 0 leaves the interface to routing.
        info.ipi_ifindex = ifindex;
        info.ipi_spec_dst.s_addr = htonl(s.device.address().hostOrder());
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        sent = sendmsg(sharedUdpFd_, &msg, 0);
    }
    if (sent < 0)
        log("%s: reply not sent: %s", text(s.device.address()).c_str(), std::strerror(errno));
}

// ---- console connections ----

void Simulator::onAccept(int listenFd, std::ptrdiff_t serverIndex) {
    // As in onUdp, at most 64 accepts per wake-up, and any accept error ends the round.
    for (int round = 0; round < 64; ++round) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        std::ptrdiff_t index = serverIndex;
        // On the shared listener, getsockname gives the local address the client dialled; the
        // first online server with that address takes the connection.
        if (index < 0) {
            sockaddr_in local{};
            socklen_t length = sizeof local;
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
            const Ipv4 dialled = fromInAddr(local.sin_addr);
            for (std::size_t i = 0; i < servers_.size() && index < 0; ++i) {
                if (servers_[i]->online && servers_[i]->device.address() == dialled) {
                    index = static_cast<std::ptrdiff_t>(i);
                }
            }
        }
        // Connections with no matching server, or over the per-server limit, are accepted and
        // closed at once.
        if (index < 0 || servers_[static_cast<std::size_t>(index)]->connections.size() >=
                             kMaxConnectionsPerServer) {
            close(fd);
            continue;
        }
        const auto server = static_cast<std::size_t>(index);
        if (servers_[server]->device.faults().stall) {
            // A small, fixed window, as an embedded server has: once it stops reading, the
            // sender's writes stop being taken instead of filling an autotuned host buffer.
            const int window = 32768;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        }
        // Ids start at 1 and only grow, and the id is also the epoll tag index.
        const std::uint32_t id = nextConnection_++;
        auto c = std::make_unique<Connection>(id, fd, server, servers_[server]->device);
        c->events = EPOLLIN | EPOLLRDHUP;
        if (!addToEpoll(fd, c->events, tag(kConn, id))) {
            close(fd);
            continue;
        }
        // Registered in both places only after epoll accepted the descriptor, so a failed add
        // leaves no record behind.
        servers_[server]->connections.insert(id);
        connections_.emplace(id, std::move(c));
        log("%s: console connection %u", text(servers_[server]->device.address()).c_str(), id);
    }
}

// Skips the system call when the interest is unchanged; c.events always mirrors what epoll holds.
void Simulator::setInterest(Connection& c, std::uint32_t events) {
    if (events == c.events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag(kConn, c.id);
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
    c.events = events;
}

void Simulator::onConnection(std::uint32_t id, std::uint32_t events) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    // Hang-up or error closes at once, dropping anything still in the outbox.
    if (events & (EPOLLHUP | EPOLLERR)) {
        closeConnection(id);
        return;
    }
    if (events & EPOLLOUT) {
        flush(id);
        // flush can close this connection (After::Close, a send error) or restart the server,
        // which closes all its connections, so the id is looked up again; c stays valid if it
        // survives because the map holds it by unique_ptr.
        it = connections_.find(id);
        if (it == connections_.end()) return;
    }
    // Write readiness alone needs nothing more than the flush above.
    if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
    std::vector<Answer> answers;
    // Up to 16 reads of 64 KiB each, and only while the session still takes input; data left after
    // the session stops reading stays in the socket.
    for (int round = 0; round < 16 && c.session.reading(); ++round) {
        std::uint8_t buffer[65536];
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            log("console connection %u closed by the client", id);
            closeConnection(id);
            return;
        }
        if (n < 0) break;
        // Only input refreshes lastActivity, which closeIdleConnections compares with kIdleLimit.
        c.lastActivity = Clock::now();
        c.session.onInput(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)),
                          answers);
    }
    const auto now = Clock::now();
    for (Answer& a : answers) {
        auto due = now + std::chrono::milliseconds(a.delayMs);
        // No answer may fall due before the one queued ahead of it, keeping the outbox in time
        // order: a 500 ms answer followed by an undelayed one sends both at now + 500 ms.
        if (!c.outbox.empty() && c.outbox.back().due > due) due = c.outbox.back().due;
        if (!a.bytes.empty()) {
            log("%s: console answer 0x%02X, %zu bytes%s",
                text(servers_[c.server]->device.address()).c_str(), unsigned{a.bytes[0]},
                a.bytes.size(), a.delayMs > 0 ? " (later)" : "");
        }
        c.outbox.push_back(Outgoing{due, std::move(a.bytes), 0, a.after});
    }
    // A session that takes no more input must not keep the loop awake with a readable socket.
    std::uint32_t wanted = c.session.reading() ? (EPOLLIN | EPOLLRDHUP) : 0u;
    // Keeps EPOLLOUT registered if an earlier flush is still waiting for the socket to drain.
    wanted |= c.events & EPOLLOUT;
    setInterest(c, wanted);
    flush(id);
}

// Sends entries from the front in order. A head not yet due arms a timer and stops; an entry
// without bytes goes straight to its After action once due.
void Simulator::flush(std::uint32_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    const auto now = Clock::now();
    bool blocked = false;
    while (!c.outbox.empty()) {
        Outgoing& o = c.outbox.front();
        if (o.due > now) {
            // Several such timers can pile up for one id; each extra flush finds nothing due, or
            // an unknown id, and does nothing.
            after(o.due - now, [this, id] { flush(id); });
            break;
        }
        if (o.sent < o.bytes.size()) {
            const ssize_t n =
                send(c.fd, o.bytes.data() + o.sent, o.bytes.size() - o.sent, MSG_NOSIGNAL);
            // The kernel buffer is full: stop and wait for EPOLLOUT, keeping the partial progress
            // in o.sent.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                blocked = true;
                break;
            }
            if (n < 0) {
                closeConnection(id);
                return;
            }
            o.sent += static_cast<std::size_t>(n);
            continue;
        }
        // Copied before pop_front, which destroys the entry o refers to.
        const After next = o.after;
        c.outbox.pop_front();
        if (next == After::Close) {
            closeConnection(id);
            return;
        }
        if (next == After::Restart) {
            // restartServer closes every connection of the server, this one included, so c must
            // not be touched afterwards.
            restartServer(c.server);
            return;
        }
    }
    // EPOLLOUT stays registered only while a send is blocked, since an always-writable socket
    // would wake the loop constantly.
    const std::uint32_t wanted = blocked ? (c.events | EPOLLOUT) : (c.events & ~EPOLLOUT);
    setInterest(c, wanted);
}

// An unknown id does nothing, so closing twice is harmless. Erasing the map entry destroys the
// Connection, so no caller may use its reference afterwards.
void Simulator::closeConnection(std::uint32_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    // Unread input would turn the close into a reset, which can cost the client the last answer.
    std::uint8_t sink[4096];
    // Reads away at most 256 × 4096 bytes, 1 MiB, of pending input before closing.
    for (int i = 0; i < 256 && recv(c.fd, sink, sizeof sink, 0) > 0; ++i) {
    }
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    servers_[c.server]->connections.erase(id);
    connections_.erase(it);
}

void Simulator::closeIdleConnections() {
    const auto now = Clock::now();
    std::vector<std::uint32_t> idle;
    // Ids are collected first because closeConnection erases from the map being iterated.
    for (const auto& [id, c] : connections_) {
        if (c->outbox.empty() && now - c->lastActivity > kIdleLimit) idle.push_back(id);
    }
    for (std::uint32_t id : idle) closeConnection(id);
    after(kIdleCheck, [this] { closeIdleConnections(); });
}

// ---- timers and the loop ----

void Simulator::after(Clock::duration delay, std::function<void()> fn) {
    // Equal due times are kept, and std::multimap places a new entry after existing equal keys, so
    // such timers run in the order they were added.
    timers_.emplace(Clock::now() + delay, std::move(fn));
}

// -1 makes epoll_wait block until an event. Rounding up keeps the loop from waking early and
// spinning: 0.3 ms left becomes 1 ms, not 0.
int Simulator::msUntilNextTimer() const {
    if (timers_.empty()) return -1;
    const auto left = timers_.begin()->first - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// now is read once, so a timer added by a callback, even with zero delay, falls due after it and
// runs on the next pass through run().
void Simulator::runDueTimers() {
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        // The entry is removed before the call so the callback may add timers, or remove none,
        // without invalidating the iteration.
        auto fn = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        fn();
    }
}

int Simulator::run() {
    epoll_event events[64];
    while (!stopping_) {
        const int n = epoll_wait(epollFd_, events, 64, msUntilNextTimer());
        // On EINTR, n is -1, so no events are handled, but due timers still run.
        if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "vexor-sim: epoll_wait: %s\n", std::strerror(errno));
            return 1;
        }
        // A signal handled earlier in the batch leaves the remaining events unprocessed.
        for (int i = 0; i < n && !stopping_; ++i) {
            const std::uint64_t t = events[i].data.u64;
            const auto kind = static_cast<Kind>(t >> 32);
            const auto index = static_cast<std::uint32_t>(t);
            switch (kind) {
                case kSignal: {
                    signalfd_siginfo info;
                    while (read(signalFd_, &info, sizeof info) == sizeof info) stopping_ = true;
                    break;
                }
                case kServerUdp:
                    // The server may have gone offline earlier in the same batch, leaving its
                    // descriptor at -1.
                    if (servers_[index]->udpFd >= 0) {
                        onUdp(servers_[index]->udpFd, static_cast<std::ptrdiff_t>(index));
                    }
                    break;
                case kServerTcp:
                    if (servers_[index]->tcpFd >= 0) {
                        onAccept(servers_[index]->tcpFd, static_cast<std::ptrdiff_t>(index));
                    }
                    break;
                case kSharedUdp:
                    onUdp(sharedUdpFd_, -1);
                    break;
                case kSharedTcp:
                    onAccept(sharedTcpFd_, -1);
                    break;
                case kConn:
                    // onConnection ignores ids closed earlier in the batch.
                    onConnection(index, events[i].events);
                    break;
            }
        }
        // Timers run after each batch, including after a timeout with no events.
        runDueTimers();
    }
    log("stopping");
    return 0;
}

}  // namespace vexorsim
