// Transactions per second of LinkChannel over loopback TCP against ostrel-sim, next to a plain
// blocking send/recv ping-pong of the same request and reply bytes measured in the same run.
// The ratio is the figure to watch: both rates move with the machine's load, the ratio much less.
//
// Usage: link_bench [--seconds S] [--sim PATH]
//   S: measuring time per side (default 3), split into rounds that alternate the two sides.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tester/link/link_channel.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRounds = 3;
constexpr std::size_t kReplySize = 512;  // the single transaction's reply buffer
constexpr std::uint8_t kDeviceId = 1;
constexpr std::uint8_t kGetTotals = 0x10;

std::uint8_t frameChecksum(const Bytes& bytes) {
    std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return static_cast<std::uint8_t>(~sum);
}

bool checksumMatches(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return false;
    return frameChecksum(Bytes(bytes, bytes + length - 1)) == bytes[length - 1];
}

// A port that was free a moment ago; the simulator binds it right after.
std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Simulator {
public:
    Simulator(const std::string& path, std::uint16_t port) {
        const std::string portText = std::to_string(port);
        const std::string device = std::to_string(kDeviceId);
        std::vector<std::string> args = {path, "--tcp-port", portText, "--device", device};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Its own progress lines would mix with the figures; its errors still show.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Simulator() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {  // 2 s, then by force
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Waits (at most 5 s) until the simulator accepts connections.
    bool waitListening(std::uint16_t port) {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < until && running()) {
            const int fd = connectLoopback(port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

struct Tally {
    long long transactions = 0;
    double seconds = 0;
    bool ok = true;
    double rate() const { return seconds > 0 ? transactions / seconds : 0; }
};

// Plain blocking ping-pong: one send of the request, one recv of the reply.
void rawRound(std::uint16_t port, const Bytes& request, double seconds, Tally& tally) {
    const int fd = connectLoopback(port);
    if (fd < 0) {
        tally.ok = false;
        return;
    }
    std::uint8_t reply[kReplySize];
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    long long count = 0;
    while (Clock::now() < until) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size()) ||
            ::recv(fd, reply, sizeof reply, 0) <= 0) {
            tally.ok = false;
            break;
        }
        ++count;
    }
    tally.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    tally.transactions += count;
    ::close(fd);
}

// The same exchange through the link channel, with the reply buffer handled as the transaction
// code handles it (sized before, cut after).
void linkRound(std::uint16_t port, const Bytes& request, double seconds, Tally& tally) {
    ostrel::LinkChannel link;
    if (!link.openTcp(htonl(INADDR_LOOPBACK), port)) {
        tally.ok = false;
        return;
    }
    Bytes reply;
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    long long count = 0;
    while (Clock::now() < until) {
        reply.assign(kReplySize, 0);
        const int result = link.transact(request, reply);
        if (result <= 0) {
            tally.ok = false;
            break;
        }
        reply.resize(static_cast<std::size_t>(result));
        ++count;
    }
    tally.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    tally.transactions += count;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    std::string simPath = OV_BIN_DIR "/ostrel-sim";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--sim") == 0) simPath = argv[i + 1];
    }
    if (!(seconds > 0 && seconds <= 60)) seconds = 3;

    if (::access(simPath.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "link_bench: %s is not built\n", simPath.c_str());
        return 1;
    }
    const std::uint16_t port = freeLoopbackPort();
    Simulator sim(simPath, port);
    if (!sim.started() || !sim.waitListening(port)) {
        std::fprintf(stderr, "link_bench: ostrel-sim did not listen on 127.0.0.1:%u\n", port);
        return 1;
    }

    Bytes request = {kDeviceId, kGetTotals};
    request.push_back(frameChecksum(request));

    // One checked exchange first, so that the rates below count real replies.
    {
        ostrel::LinkChannel link;
        Bytes reply(kReplySize);
        const int result =
            link.openTcp(htonl(INADDR_LOOPBACK), port) ? link.transact(request, reply) : -1;
        if (result <= 0 || !checksumMatches(reply.data(), static_cast<std::size_t>(result)) ||
            reply[0] != kDeviceId) {
            std::fprintf(stderr, "link_bench: no valid Get Totals reply (result %d)\n", result);
            return 1;
        }
        std::printf("Get Totals: %zu request bytes, %d reply bytes\n", request.size(), result);
    }

    Tally raw;
    Tally channel;
    for (int round = 0; round < kRounds; ++round) {
        rawRound(port, request, seconds / kRounds, raw);
        linkRound(port, request, seconds / kRounds, channel);
    }
    if (!raw.ok || !channel.ok) {
        std::fprintf(stderr, "link_bench: an exchange failed (raw %s, link %s)\n",
                     raw.ok ? "ok" : "failed", channel.ok ? "ok" : "failed");
        return 1;
    }
    std::printf("raw socket ping-pong: %lld transactions in %.2f s = %.0f/s\n", raw.transactions,
                raw.seconds, raw.rate());
    std::printf("LinkChannel:          %lld transactions in %.2f s = %.0f/s\n",
                channel.transactions, channel.seconds, channel.rate());
    std::printf("ratio LinkChannel / raw: %.3f\n",
                raw.rate() > 0 ? channel.rate() / raw.rate() : 0);
    return 0;
}
