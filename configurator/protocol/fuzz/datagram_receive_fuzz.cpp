// The configuration datagram receive path as a server's replies reach it: a search by address and
// an identity query run for real over loopback UDP, and a peer thread answers the request with the
// input's datagrams (any length, oversized included), then with one well-formed reply so that the
// exchange ends at once instead of waiting out its timeout. Identity queries carry an id that the
// library draws at random, so the peer writes the request's id into that closing reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "configurator/protocol/discovery.h"
#include "configurator/protocol/fuzz/datagrams.h"
#include "configurator/protocol/protocol_context.h"

namespace {

using Datagram = std::vector<std::uint8_t>;

// Loopback addresses of their own, so that other programs' ports do not get in the way.
const std::uint32_t kLocal = inet_addr("127.0.79.1");
const std::uint32_t kServer = inet_addr("127.0.79.2");
constexpr std::uint16_t kModel = 0x311;  // a known model: the terminator is always taken

void noHostTables(std::uint32_t, const vexor::MacAddress&, std::uint32_t) {}
void noHostTables2(std::uint32_t, std::uint32_t, const vexor::MacAddress&) {}
void noRoute(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void noDelete(std::uint32_t) {}

class Peer {
public:
    Peer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = kServer;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("fuzz peer socket");
            std::abort();
        }
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        std::thread([this] { run(); }).detach();  // lives as long as the fuzzing process
    }
    std::uint16_t port() const { return port_; }
    // The answer to the next request; later requests of the same exchange get nothing. With
    // `echoId`, the last datagram gets the request's id.
    void script(std::vector<Datagram> answer, bool echoId) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
        echoId_ = echoId;
    }

private:
    void run() {
        for (;;) {
            std::uint8_t request[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t got =
                recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (got < 0) continue;
            std::vector<Datagram> answer;
            {
                std::lock_guard lock(mutex_);
                answer.swap(answer_);
                if (echoId_ && got >= 6 && !answer.empty() && answer.back().size() >= 6)
                    std::memcpy(answer.back().data() + 4, request + 4, 2);
            }
            for (const Datagram& d : answer)
                sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<Datagram> answer_;
    bool echoId_ = false;
};

Datagram reply(std::uint8_t opcode, std::size_t size, std::uint16_t id) {
    Datagram r(size, 0);
    r[0] = opcode | 0x80;
    r[2] = static_cast<std::uint8_t>(size >> 8);
    r[3] = static_cast<std::uint8_t>(size);
    r[4] = static_cast<std::uint8_t>(id);
    r[5] = static_cast<std::uint8_t>(id >> 8);
    r[10] = kModel & 0xFF;
    r[11] = kModel >> 8;
    r[18] = 0x02, r[23] = 0xEE;  // a MAC no fuzzed search reply is likely to repeat
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Peer& peer = *new Peer;  // its thread outlives every exit path
    static vexor::ProtocolContext context = [] {
        vexor::ProtocolContext c;
        c.localAddresses.assign({kLocal});
        c.hostTables = {&noHostTables, &noHostTables2, &noRoute, &noDelete};
        c.settings.datagramPort = peer.port();
        c.settings.receiveRoundMs = 1;
        return c;
    }();
    if (size < 1) return 0;
    const bool identity = data[0] & 1;
    std::vector<Datagram> answer = vexor::fuzzing::splitDatagrams({data + 1, size - 1}, 64);

    std::atomic<int> stop{0};
    if (identity) {
        vexor::ServerRecord record;
        record.replyAddress = kServer;
        record.requestId = 0x1234;
        record.flags = vexor::kFlagFixed;
        answer.push_back(reply(vexor::kOpIdentity, vexor::kIdentityReplySize, record.requestId));
        peer.script(std::move(answer), true);
        vexor::SocketSet sockets;
        vexor::identityQuery(context, sockets, record, 200, stop);
        if (std::strlen(record.serverName) > vexor::kServerNameSize) std::abort();
    } else {
        auto search = std::make_unique<vexor::SearchContext>();
        search->destination = kServer;
        search->timeoutMs = 200;
        search->modelFilter = data[0] & 2 ? kModel : 0;
        answer.push_back(reply(vexor::kOpSearch, vexor::kSearchReplySize, 0));
        peer.script(std::move(answer), false);
        vexor::search(context, *search);
        if (search->found.load() != search->servers.total || search->servers.total > 1)
            std::abort();
    }
    return 0;
}
