// What may only run inside a network namespace of the test's own: broadcast searches, and device
// operations that put real ARP entries and host routes into the tables.
#include <gtest/gtest.h>

#include <cstring>

#include "configurator/hosttables/tests/netns.h"
#include "configurator/protocol/discovery.h"
#include "configurator/protocol/host_entries.h"
#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/tests/fake_peers.h"

namespace vexor {
namespace {

using testing::Bytes;
using testing::ip;
using testing::sh;
using testing::shOutput;
using testing::UdpPeer;

constexpr MacAddress kMacA{0x02, 0x7C, 0x4B, 0x04, 0x00, 0x01};
constexpr MacAddress kMacB{0x02, 0x7C, 0x4B, 0x04, 0x00, 0x02};

// A broadcast search from the namespace's loopback against the peer, rounds of roundMs.
std::unique_ptr<SearchContext> searchAgainst(const UdpPeer& peer, int roundMs, Result& rc) {
    ProtocolContext context = testing::recordingContext({ip("127.0.0.1")});
    context.settings.datagramPort = peer.port();
    auto ctx = std::make_unique<SearchContext>();
    ctx->timeoutMs = roundMs;
    rc = search(context, *ctx);
    return ctx;
}

// Two servers answer the first request only; the next four requests exclude both.
TEST(BroadcastSearch, TwoServersThenFourSilentRounds) {
    RUN_IN_NETNS([] {
        UdpPeer peer("0.0.0.0", 0, [](const Bytes& rq) -> std::vector<Bytes> {
            if (rq.size() != 6) return {};
            return {testing::searchReply(0x301, 0x0001, kMacA),
                    testing::searchReply(0x332, 0x0002, kMacB)};
        });
        NS_CHECK(peer.ok());
        Result rc = kErrSocket;
        auto ctx = searchAgainst(peer, 150, rc);
        NS_CHECK(rc == kOk);
        NS_CHECK(ctx->servers.total == 2);
        NS_CHECK(ctx->found.load() == 2);
        NS_CHECK(ctx->servers.items[0]->mac == kMacA);
        NS_CHECK(ctx->servers.items[1]->mac == kMacB);
        NS_CHECK(ctx->servers.items[1]->portCount == 2);
        const std::vector<Bytes> requests = peer.requests();
        NS_CHECK(requests.size() == 5);
        const Bytes excluding{0x49, 0, 0, 14, 0, 0, 0x01, 0x03, 0x01, 0x00, 0x32, 0x03, 0x02, 0x00};
        for (std::size_t i = 1; i < requests.size(); ++i) NS_CHECK(requests[i] == excluding);
        return 0;
    });
}

// A server that ignores the exclusion list and answers every request appears once.
TEST(BroadcastSearch, RepeatedAnswersMakeOneRecord) {
    RUN_IN_NETNS([] {
        UdpPeer peer("0.0.0.0", 0, [](const Bytes&) {
            return std::vector<Bytes>{testing::searchReply(0x311, 0x0005, kMacA)};
        });
        NS_CHECK(peer.ok());
        Result rc = kErrSocket;
        auto ctx = searchAgainst(peer, 150, rc);
        NS_CHECK(rc == kOk);
        NS_CHECK(ctx->servers.total == 1);
        NS_CHECK(ctx->replies.total == 1);
        NS_CHECK(peer.requestCount() == 5);
        return 0;
    });
}

// A peer that invents a new server for every request cannot keep a search going: it ends after
// kMaxSearchRounds rounds with what it found, long before the list is full.
TEST(BroadcastSearch, RoundsHaveACeiling) {
    RUN_IN_NETNS([] {
        std::atomic<std::uint16_t> serial{0};
        UdpPeer peer("0.0.0.0", 0, [&](const Bytes&) {
            const std::uint16_t s = ++serial;
            MacAddress mac = kMacA;
            mac[4] = static_cast<std::uint8_t>(s >> 8), mac[5] = static_cast<std::uint8_t>(s);
            return std::vector<Bytes>{testing::searchReply(0x301, s, mac)};
        });
        NS_CHECK(peer.ok());
        Result rc = kErrSocket;
        auto ctx = searchAgainst(peer, 40, rc);
        NS_CHECK(rc == kOk);
        NS_CHECK(peer.requestCount() == static_cast<std::size_t>(kMaxSearchRounds));
        NS_CHECK(ctx->servers.total == kMaxSearchRounds);
        return 0;
    });
}

// A server in a foreign subnet: the identity worker's exchange runs with the ARP entry, the host
// route in our table and the rules that lead this user's device traffic there in place, and all
// are gone afterwards.
TEST(HostEntries, PresentDuringTheExchangeAndGoneAfter) {
    RUN_IN_NETNS([] {
        NS_CHECK(sh("ip link add vA type veth peer name vB"));
        NS_CHECK(sh("ip addr add 10.77.0.1/24 dev vA"));
        NS_CHECK(sh("ip link set vA up"));
        NS_CHECK(sh("ip link set vB up"));
        // The server's address answers locally, so the exchange works whatever the tables say.
        // Local only for our own sockets: an address of this host gets no neighbour entry or route.
        NS_CHECK(sh("ip route add local 10.99.0.5/32 dev lo table 100"));
        NS_CHECK(sh("ip rule add pref 10 to 10.99.0.5 lookup 100"));
        std::atomic<bool> sawEntries{false};
        UdpPeer peer("10.99.0.5", 0, [&](const Bytes& rq) {
            const std::string n = shOutput("ip -4 neigh show to 10.99.0.5 dev vA");
            const std::string r = shOutput("ip -4 route show table 2110 to 10.99.0.5/32");
            const std::string u = shOutput("ip -4 rule show to 10.99.0.5/32");
            sawEntries = n.find("02:7c:4b:04:00:01 PERMANENT") != std::string::npos &&
                         r.find("dev vA") != std::string::npos &&
                         u.find("ipproto udp dport 1029 lookup 2110") != std::string::npos;
            Bytes reply(86, 0);
            reply[0] = 0x81;
            reply[3] = 86;
            reply[4] = rq[4], reply[5] = rq[5];  // the request id, echoed
            reply[10] = 0x11, reply[11] = 0x03;
            return std::vector<Bytes>{reply};
        });
        NS_CHECK(peer.ok());
        ProtocolContext context;  // the real host table helpers, inside this namespace only
        context.localAddresses.assign({ip("10.77.0.1")});
        context.settings.datagramPort = peer.port();
        ServerRecord r;
        r.replyAddress = ip("10.99.0.5");
        r.localAddress = ip("10.77.0.1");
        r.mac = kMacA;
        SocketSet sockets;
        std::atomic<int> stop{0};
        NS_CHECK(identityWorker(context, sockets, r, stop) == kOk);
        NS_CHECK(sawEntries.load());
        NS_CHECK(shOutput("ip -4 neigh show to 10.99.0.5 dev vA").empty());
        NS_CHECK(shOutput("ip -4 route show table all to 10.99.0.5/32").find("2110") ==
                 std::string::npos);
        NS_CHECK(shOutput("ip -4 rule show to 10.99.0.5/32").find("2110") == std::string::npos);
        return 0;
    });
}

}  // namespace
}  // namespace vexor
