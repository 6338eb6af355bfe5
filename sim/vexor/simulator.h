// vexor-sim's engine: many simulated servers in one process, one thread, one epoll loop.
//
// In the machine's own namespace every server has its own UDP socket and TCP listener bound to its
// 127.x.x.x address. With bind-any (inside a lab namespace) one UDP socket on 0.0.0.0 learns the
// dialled address from IP_PKTINFO and answers from it on the interface the request came in on, and
// one TCP listener tells the servers apart by the local address of each accepted connection.
//
// A restart takes a server away for `restartMs`; it comes back with the record it committed, at
// the address that record holds (offline with a warning when that address cannot be bound).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "sim/vexor/console_session.h"
#include "sim/vexor/device.h"
#include "sim/vexor/options.h"

namespace vexorsim {

// One line per server: address, model, MAC ("10.100.0.1 0x311 00:90:e8:30:39:00").
void printServers(const std::vector<ServerSettings>& servers, std::FILE* out);

class Simulator {
public:
    explicit Simulator(const Options& options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the sockets of every server; false, with the reason on stderr, when one cannot be.
    // SIGINT and SIGTERM must be blocked in the calling thread before: the loop takes them from a
    // signalfd.
    bool start();
    // "ready", then printServers' lines.
    void printReady(std::FILE* out) const;
    // Serves until SIGINT or SIGTERM; returns the exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    struct Server {
        explicit Server(const ServerSettings& s) : device(s) {}
        Device device;
        int udpFd = -1;
        int tcpFd = -1;
        bool online = false;
        std::uint32_t generation =
            0;  // a timer of an earlier run finds another value and does nothing
        std::set<std::uint32_t> connections;
    };

    struct Outgoing {
        Clock::time_point due;
        Bytes bytes;
        std::size_t sent = 0;
        After after = After::Nothing;
    };

    struct Connection {
        Connection(std::uint32_t i, int f, std::size_t s, Device& d)
            : id(i), fd(f), server(s), session(d) {}
        std::uint32_t id;
        int fd;
        std::size_t server;
        ConsoleSession session;
        std::deque<Outgoing> outbox;
        Clock::time_point lastActivity = Clock::now();
        std::uint32_t events = 0;  // epoll interest now registered
    };

    bool goOnline(std::size_t index, bool atStart);
    void goOffline(std::size_t index);
    void restartServer(std::size_t index);

    void onUdp(int fd, std::ptrdiff_t serverIndex);
    void answerDatagram(std::size_t index, std::span<const std::uint8_t> request,
                        Destination destination, const sockaddr_in& from, int ifindex);
    void sendDatagram(std::size_t index, const Bytes& reply, const sockaddr_in& to, int ifindex);

    void onAccept(int listenFd, std::ptrdiff_t serverIndex);
    void onConnection(std::uint32_t id, std::uint32_t events);
    void flush(std::uint32_t id);
    void setInterest(Connection& c, std::uint32_t events);
    void closeConnection(std::uint32_t id);
    void closeIdleConnections();

    void after(Clock::duration delay, std::function<void()> fn);
    int msUntilNextTimer() const;
    void runDueTimers();

    bool addToEpoll(int fd, std::uint32_t events, std::uint64_t tag);
    void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    Options options_;
    std::vector<std::unique_ptr<Server>> servers_;
    std::unordered_map<std::uint32_t, std::unique_ptr<Connection>> connections_;
    std::uint32_t nextConnection_ = 1;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
    int epollFd_ = -1;
    int signalFd_ = -1;
    int sharedUdpFd_ = -1;
    int sharedTcpFd_ = -1;
    int broadcastIfindex_ = 0;  // 0: broadcasts from any link
    bool stopping_ = false;
};

}  // namespace vexorsim
