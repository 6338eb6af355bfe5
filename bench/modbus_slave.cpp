// A libmodbus TCP slave on 127.0.0.1 for the Modbus throughput benchmark: it serves one
// connection after another, answers every unit id, and counts and times the requests it answers,
// so that clients which cannot report their own rate (mbpoll) are measured the same way as ours.
//
// Usage: modbus_slave [PORT [SECONDS [MARK]]]
//   PORT     TCP port on 127.0.0.1 (0, the default, picks a free one)
//   SECONDS  time limit after which the slave ends by itself (default 120)
//   MARK     print a "mark" line when a connection has answered this many requests (0: never)
//
// Lines on stdout, each flushed at once:
//   ready PORT
//   mark conn=K requests=N seconds=S idle=I
//   closed conn=K requests=N seconds=S idle=I
// S runs from the first request received to the last reply sent on the connection; I is the part
// of S spent in gaps of more than 5 ms between a reply and the next request (a client sleeping
// between poll cycles), so that S - I is the time the client kept the slave busy.
//
// The register values are fixed: holding register address a (0-based) holds 1000 + a, input
// register a holds 2000 + a, coil and discrete input a are a % 2.
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRegisters = 256;
constexpr int kHoldingBase = 1000;
constexpr int kInputBase = 2000;
constexpr long kDefaultSeconds = 120;
constexpr long kMaxSeconds = 86400;
// How often the blocking waits look at the time limit and the stop flag.
constexpr int kWakeMs = 200;
constexpr auto kIdleGap = std::chrono::milliseconds(5);

volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

bool parseNumber(const char* text, long min, long max, long& value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    value = v;
    return true;
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

struct ConnectionTally {
    long number = 0;
    long requests = 0;
    bool started = false;
    Clock::time_point first;
    Clock::time_point lastReply;
    Clock::duration idle{};

    void print(const char* what) const {
        const double seconds = started ? secondsBetween(first, lastReply) : 0.0;
        std::printf("%s conn=%ld requests=%ld seconds=%.6f idle=%.6f\n", what, number, requests,
                    seconds, std::chrono::duration<double>(idle).count());
        std::fflush(stdout);
    }
};

// Errors after which the connection is gone; anything else (a malformed frame, a frame cut off by
// the byte time-out) leaves it usable, so the loop keeps reading.
bool connectionLost(int error) {
    return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == EBADF ||
           error == ECONNABORTED;
}

modbus_mapping_t* knownRegisters() {
    modbus_mapping_t* map = modbus_mapping_new(kRegisters, kRegisters, kRegisters, kRegisters);
    if (map == nullptr) return nullptr;
    for (int a = 0; a < kRegisters; ++a) {
        map->tab_bits[a] = static_cast<std::uint8_t>(a % 2);
        map->tab_input_bits[a] = static_cast<std::uint8_t>(a % 2);
        map->tab_registers[a] = static_cast<std::uint16_t>(kHoldingBase + a);
        map->tab_input_registers[a] = static_cast<std::uint16_t>(kInputBase + a);
    }
    return map;
}

// Waits for a connection until the deadline or a stop signal; false when there is none to take.
bool waitForClient(int listenFd, Clock::time_point deadline) {
    while (!stopRequested && Clock::now() < deadline) {
        pollfd p{listenFd, POLLIN, 0};
        const int rc = ::poll(&p, 1, kWakeMs);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
    return false;
}

void serveConnection(modbus_t* ctx, modbus_mapping_t* map, ConnectionTally& tally, long mark,
                     Clock::time_point deadline) {
    std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stopRequested && Clock::now() < deadline) {
        const int length = modbus_receive(ctx, request);
        if (length == 0) continue;  // a request meant for another slave; TCP never filters
        if (length < 0) {
            if (errno == ETIMEDOUT) continue;  // no request within the wake interval
            if (connectionLost(errno)) return;
            continue;
        }
        const auto received = Clock::now();
        if (!tally.started) {
            tally.started = true;
            tally.first = received;
        } else if (received - tally.lastReply > kIdleGap) {
            tally.idle += received - tally.lastReply;
        }
        if (modbus_reply(ctx, request, length, map) < 0 && connectionLost(errno)) return;
        tally.lastReply = Clock::now();
        ++tally.requests;
        if (tally.requests == mark) tally.print("mark");
    }
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    long limitSeconds = kDefaultSeconds;
    long mark = 0;
    if (argc > 4 || (argc > 1 && !parseNumber(argv[1], 0, 65535, port)) ||
        (argc > 2 && !parseNumber(argv[2], 1, kMaxSeconds, limitSeconds)) ||
        (argc > 3 && !parseNumber(argv[3], 0, 1000000000, mark))) {
        std::fprintf(stderr, "usage: modbus_slave [PORT [SECONDS [MARK]]]\n");
        return 2;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);

    // No SA_RESTART: a signal must cut the blocking waits short.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    modbus_t* ctx = modbus_new_tcp("127.0.0.1", static_cast<int>(port));
    modbus_mapping_t* map = knownRegisters();
    if (ctx == nullptr || map == nullptr) {
        std::fprintf(stderr, "modbus_slave: cannot create the context: %s\n",
                     modbus_strerror(errno));
        return 1;
    }
    // A bounded wait for each request, so that the time limit and the stop flag are seen.
    modbus_set_indication_timeout(ctx, 0, kWakeMs * 1000);

    int listenFd = modbus_tcp_listen(ctx, 1);
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    if (listenFd < 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        std::fprintf(stderr, "modbus_slave: cannot listen on 127.0.0.1:%ld: %s\n", port,
                     modbus_strerror(errno));
        modbus_mapping_free(map);
        modbus_free(ctx);
        return 1;
    }
    std::printf("ready %u\n", ntohs(bound.sin_port));
    std::fflush(stdout);

    long connections = 0;
    while (waitForClient(listenFd, deadline)) {
        if (modbus_tcp_accept(ctx, &listenFd) < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::fprintf(stderr, "modbus_slave: accept failed: %s\n", modbus_strerror(errno));
            break;
        }
        ConnectionTally tally;
        tally.number = ++connections;
        serveConnection(ctx, map, tally, mark, deadline);
        modbus_close(ctx);  // closes the accepted socket only
        tally.print("closed");
    }

    ::close(listenFd);
    modbus_mapping_free(map);
    modbus_free(ctx);
    return 0;
}
