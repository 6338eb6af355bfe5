// Search and identity query by unicast to in-test peers on 127.0.77.x (no broadcast here: the
// broadcast rounds run inside a namespace in broadcast_test.cpp).
#include "configurator/protocol/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/tests/fake_peers.h"

namespace vexor {
namespace {

using testing::Bytes;
using testing::ip;
using testing::UdpPeer;

constexpr MacAddress kMac{0x02, 0x7C, 0x4B, 0x04, 0x00, 0x42};
const char* const kPeer = "127.0.77.12";

long long msSince(testing::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(testing::Clock::now() - t).count();
}

Bytes identityReply(std::uint16_t id, std::uint16_t model, std::uint8_t passwordState) {
    Bytes r(86, 0);
    r[0] = 0x81;
    r[3] = 86;
    std::memcpy(&r[4], &id, 2);
    r[6] = 0xC1;
    r[10] = static_cast<std::uint8_t>(model), r[11] = static_cast<std::uint8_t>(model >> 8);
    r[12] = 0x39, r[13] = 0x30;                              // serial 12345
    r[14] = 0xD1;                                            // reply word
    r[22] = 0x00, r[23] = 0x00, r[24] = 0x03, r[25] = 0x02;  // firmware 2.3
    r[26] = passwordState;
    const char name[] = "Line 4 blender                ";  // blank padded to 30
    std::memcpy(&r[28], name, 30);
    const std::uint8_t addresses[] = {10, 1, 2, 3, 255, 255, 0, 0, 10, 1, 0, 254};
    std::memcpy(&r[74], addresses, sizeof addresses);
    return r;
}

// A server answering identity queries, as servers do: the request's id echoed.
UdpPeer::Handler answersIdentity(std::uint16_t model, std::uint8_t passwordState) {
    return [=](const Bytes& rq) -> std::vector<Bytes> {
        if (rq.size() != 6 || rq[0] != 0x01) return {};
        return {identityReply(requestIdOf(rq), model, passwordState)};
    };
}

struct Discovery : ::testing::Test {
    void SetUp() override { testing::takeHostCalls(); }
    // Starts the peer and points the library's datagram port at it.
    void start(UdpPeer::Handler handler) {
        peer = std::make_unique<UdpPeer>(kPeer, 0, std::move(handler));
        ASSERT_TRUE(peer->ok());
        context.settings.datagramPort = peer->port();
    }
    std::unique_ptr<SearchContext> byAddress(int timeoutMs) {
        auto ctx = std::make_unique<SearchContext>();
        ctx->destination = ip(kPeer);
        ctx->timeoutMs = timeoutMs;
        return ctx;
    }
    ProtocolContext context = testing::recordingContext({ip("127.0.77.11")});
    std::unique_ptr<UdpPeer> peer;
};

TEST_F(Discovery, SearchByAddressEndsWithTheFirstServer) {
    start([](const Bytes& rq) -> std::vector<Bytes> {
        if (rq[0] != 0x49) return {};
        return {testing::searchReply(0x304, 0x0042, kMac)};
    });
    auto ctx = byAddress(1000);
    const auto start = testing::Clock::now();
    ASSERT_EQ(search(context, *ctx), kOk);
    EXPECT_LT(msSince(start), 800);
    ASSERT_EQ(ctx->servers.total, 1);
    EXPECT_EQ(ctx->found.load(), 1);
    EXPECT_EQ(ctx->replies.total, 1);
    const ServerRecord& r = *ctx->servers.items[0];
    EXPECT_EQ(r.model, 0x304);
    EXPECT_EQ(r.serial, 0x0042);
    EXPECT_EQ(r.mac, kMac);
    EXPECT_EQ(r.replyAddress, ip(kPeer));
    EXPECT_EQ(r.reportedAddress, ip(kPeer));
    EXPECT_EQ(r.localAddress, ip("127.0.77.11"));
    EXPECT_EQ(r.portCount, 4u);
    EXPECT_EQ(r.interfaceMask, 0x010u);
    EXPECT_EQ(r.featureMask, 0x3D1u);
    EXPECT_EQ(r.opModeMask, 0x0Fu);
    EXPECT_EQ(r.tag, 0xA4A3A2A1u);
    EXPECT_EQ(r.replyWord, 0xB4B3B2B1u);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(peer->requests(), (std::vector<Bytes>{{0x49, 0, 0, 6, 0, 0}}));
}

TEST_F(Discovery, SilentPeerEndsAfterFiveRequests) {
    start([](const Bytes&) { return std::vector<Bytes>{}; });
    auto ctx = byAddress(100);
    EXPECT_EQ(search(context, *ctx), kOk);
    EXPECT_EQ(peer->requestCount(), 5u);
    EXPECT_EQ(ctx->servers.total, 0);
    EXPECT_EQ(ctx->replies.total, 0);
}

TEST_F(Discovery, UnknownModelIsIgnored) {
    start([](const Bytes&) { return std::vector<Bytes>{testing::searchReply(0x4311, 7, kMac)}; });
    auto ctx = byAddress(100);
    EXPECT_EQ(search(context, *ctx), kOk);
    EXPECT_EQ(peer->requestCount(), 5u);
    EXPECT_EQ(ctx->servers.total, 0);
    EXPECT_EQ(ctx->replies.total, 0);
}

// A peer that sends one reply the search passes over (an unknown model) faster than a round lasts
// must not keep the round open: each round still ends on time, and the search after five.
TEST_F(Discovery, PassedOverRepliesDoNotProlongARound) {
    start([](const Bytes&) { return std::vector<Bytes>{}; });
    peer->dripEvery(40, testing::searchReply(0x4311, 7, kMac));
    auto ctx = byAddress(150);
    std::thread watchdog([&] {  // ends a search that would otherwise never end
        const auto until = testing::Clock::now() + std::chrono::seconds(4);
        while (ctx->stop.load() == 0 && testing::Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ctx->stop = 1;
    });
    const auto start = testing::Clock::now();
    const Result rc = search(context, *ctx);
    const long long ms = msSince(start);
    ctx->stop = 1;
    watchdog.join();
    EXPECT_EQ(rc, kOk);
    EXPECT_EQ(peer->requestCount(), 5u);
    EXPECT_GE(ms, 5 * 150);
    EXPECT_LT(ms, 5 * 150 + 600);
    EXPECT_EQ(ctx->servers.total, 0);
}

// A filtered model stays in the reply list, so later requests exclude it.
TEST_F(Discovery, ModelFilterKeepsTheReplyForTheExclusionList) {
    start([](const Bytes& rq) -> std::vector<Bytes> {
        if (rq.size() > 6) return {};  // excluded: need not answer again
        return {testing::searchReply(0x311, 0x0102, kMac)};
    });
    // Long enough for more than one receive poll, so the reply is taken in the round it answers.
    auto ctx = byAddress(300);
    ctx->modelFilter = 0x301;
    EXPECT_EQ(search(context, *ctx), kOk);
    EXPECT_EQ(ctx->servers.total, 0);
    ASSERT_EQ(ctx->replies.total, 1);
    auto requests = peer->requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1], (Bytes{0x49, 0, 0, 10, 0, 0, 0x11, 0x03, 0x02, 0x01}));
}

TEST_F(Discovery, OldReplyWithoutMacIsRebuilt) {
    start([](const Bytes&) {
        return std::vector<Bytes>{testing::searchReply(0x303, 0x1234, {}, 0, false)};
    });
    auto ctx = byAddress(1000);
    ASSERT_EQ(search(context, *ctx), kOk);
    ASSERT_EQ(ctx->servers.total, 1);
    EXPECT_EQ(ctx->servers.items[0]->mac, (MacAddress{0x02, 0x7C, 0x4B, 0x05, 0x12, 0x34}));
}

TEST_F(Discovery, FullListOrStopFlagEndBeforeAnyRequest) {
    start([](const Bytes&) { return std::vector<Bytes>{testing::searchReply(0x304, 1, kMac)}; });
    auto full = byAddress(100);
    full->servers.total = kMaxServers;
    EXPECT_EQ(search(context, *full), kErrListFull);
    auto stopped = byAddress(100);
    stopped->stop = 1;
    EXPECT_EQ(search(context, *stopped), kOk);
    EXPECT_EQ(stopped->servers.total, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(peer->requestCount(), 0u);
}

TEST_F(Discovery, StopFlagDuringTheWaitReturnsStopped) {
    start([](const Bytes&) { return std::vector<Bytes>{}; });
    auto ctx = byAddress(5000);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ctx->stop = 1;
    });
    const auto start = testing::Clock::now();
    EXPECT_EQ(search(context, *ctx), kErrStopped);
    EXPECT_LT(msSince(start), 700);
    stopper.join();
}

TEST_F(Discovery, ExchangesWaitForTheExchangeLock) {
    start([](const Bytes&) { return std::vector<Bytes>{testing::searchReply(0x304, 1, kMac)}; });
    auto ctx = byAddress(1000);
    std::unique_lock lock(exchangeLock());
    std::thread searcher([&] { search(context, *ctx); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peer->requestCount(), 0u);
    lock.unlock();
    searcher.join();
    EXPECT_EQ(ctx->servers.total, 1);
}

TEST_F(Discovery, IdentityQueryFillsTheRecord) {
    start(answersIdentity(0x311, 1));
    ServerRecord r;
    r.replyAddress = ip(kPeer);
    r.mac = kMac;
    r.portCount = 1;
    SocketSet sockets;
    std::atomic<int> stop{0};
    ASSERT_EQ(identityQuery(context, sockets, r, 1000, stop), kOk);
    const Bytes request = peer->requests()[0];
    const std::uint16_t id = requestIdOf(request);
    EXPECT_EQ(request, (Bytes{0x01, 0, 0, 6, request[4], request[5]}));
    EXPECT_EQ(r.requestId, id);
    EXPECT_EQ(r.model, 0x311);
    EXPECT_EQ(r.serial, 12345);
    EXPECT_EQ(r.firmware, 0x02030000u);
    EXPECT_EQ(r.passwordSet, 1);
    EXPECT_STREQ(r.serverName, "Line 4 blender");
    EXPECT_EQ(r.reportedAddress, ip("10.1.2.3"));
    EXPECT_EQ(r.netmask, ip("255.255.0.0"));
    EXPECT_EQ(r.gateway, ip("10.1.0.254"));
    EXPECT_EQ(r.replyAddress, ip(kPeer));
    EXPECT_EQ(r.localAddress, ip("127.0.77.11"));
    EXPECT_EQ(r.mac, kMac);
    EXPECT_EQ(r.portCount, 1u);
    EXPECT_EQ(sockets.entries[0].fd, -1) << "sockets are closed after the query";
}

// A host off the path forges identity replies blind: it poses as the asked server and sends, to
// every port the configurator may use, replies with the search's id 0 (the id the record got from
// the search) that claim another name and no password. The query takes only the answer that
// echoes its own fresh id, and each query draws a new one.
TEST_F(Discovery, IdentityQueryTakesOnlyTheAnswerWithItsOwnId) {
    UdpPeer::Handler genuine = answersIdentity(0x311, 1);
    start([&](const Bytes& rq) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the forger gets in first
        return genuine(rq);
    });
    Bytes forged = identityReply(0, 0x311, 0);
    std::memcpy(&forged[28], "forged name                   ", 30);
    const int forger = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = ip(kPeer);  // the asked server's address, as a spoofer would use
    ASSERT_EQ(bind(forger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    std::atomic<bool> done{false};
    std::thread flood([&] {
        const auto until = testing::Clock::now() + std::chrono::seconds(10);
        while (!done && testing::Clock::now() < until) {
            for (int k = 0; k < kLocalPortSteps; ++k) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = ip("127.0.77.11");
                to.sin_port = htons(static_cast<std::uint16_t>(kFirstLocalPort + 4096 * k));
                sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::uint16_t> ids;
    for (int i = 0; i < 3; ++i) {
        ServerRecord r;  // as a search made it: request id 0
        r.replyAddress = ip(kPeer);
        SocketSet sockets;
        std::atomic<int> stop{0};
        EXPECT_EQ(identityQuery(context, sockets, r, 1000, stop), kOk);
        EXPECT_STREQ(r.serverName, "Line 4 blender");
        EXPECT_EQ(r.passwordSet, 1);
        ids.push_back(requestIdOf(peer->requests().back()));
        EXPECT_EQ(r.requestId, ids.back());
    }
    done = true;
    flood.join();
    close(forger);
    EXPECT_TRUE(std::find(ids.begin(), ids.end(), 0) == ids.end());
    EXPECT_FALSE(ids[0] == ids[1] && ids[1] == ids[2]);
}

// With the configurator's own rounds of 100 ms, an identity query over loopback ends as soon as
// the answer is in, not at the end of a round (a sleeping wait took about 100 ms for each).
TEST_F(Discovery, IdentityQueryEndsWhenTheAnswerArrives) {
    start(answersIdentity(0x311, 0));
    ASSERT_EQ(context.settings.receiveRoundMs, 100);
    std::vector<long long> times;
    for (int i = 0; i < 5; ++i) {
        ServerRecord r;
        r.replyAddress = ip(kPeer);
        SocketSet sockets;
        std::atomic<int> stop{0};
        const auto start = testing::Clock::now();
        ASSERT_EQ(identityQuery(context, sockets, r, 1000, stop), kOk);
        times.push_back(msSince(start));
    }
    std::sort(times.begin(), times.end());
    EXPECT_LT(times[2], 60) << "the median of five queries";
}

std::atomic<int> g_countedTableCalls{0};
const HostTableOps kCountingOps{
    [](std::uint32_t, const MacAddress&, std::uint32_t) { ++g_countedTableCalls; },
    [](std::uint32_t, std::uint32_t, const MacAddress&) { ++g_countedTableCalls; },
    [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { ++g_countedTableCalls; },
    [](std::uint32_t) { ++g_countedTableCalls; },
};

// Two front ends in one process, each with its own context: while both run at once, each reaches
// the peer its settings name and goes through its own host table helpers.
TEST_F(Discovery, ContextsInOneProcessKeepTheirOwnSettingsAndHooks) {
    start(answersIdentity(0x311, 0));
    UdpPeer otherPeer(kPeer, 0, answersIdentity(0x304, 0));
    ASSERT_TRUE(otherPeer.ok());
    ProtocolContext other = context;
    other.settings.datagramPort = otherPeer.port();
    other.hostTables = kCountingOps;
    g_countedTableCalls = 0;

    ServerRecord mine, theirs;
    for (ServerRecord* r : {&mine, &theirs}) {
        r->replyAddress = ip(kPeer);
        r->localAddress = ip("127.0.77.11");
        r->mac = kMac;
    }
    std::atomic<int> stop{0};
    Result theirResult = kErrSocket;
    std::thread front([&] {
        SocketSet sockets;
        theirResult = identityWorker(other, sockets, theirs, stop);
    });
    SocketSet sockets;
    EXPECT_EQ(identityWorker(context, sockets, mine, stop), kOk);
    front.join();
    EXPECT_EQ(theirResult, kOk);
    EXPECT_EQ(mine.model, 0x311);
    EXPECT_EQ(theirs.model, 0x304);
    EXPECT_EQ(testing::takeHostCalls(), testing::patternFor(ip(kPeer), kMac, ip("127.0.77.11")));
    EXPECT_EQ(g_countedTableCalls.load(), 4);
}

TEST_F(Discovery, IdentityOfUnknownModelLeavesTheRecordUnchanged) {
    start(answersIdentity(0x1234, 0));
    ServerRecord r;
    r.replyAddress = ip(kPeer);
    std::strcpy(r.serverName, "before");
    const ServerRecord before = r;
    SocketSet sockets;
    std::atomic<int> stop{0};
    EXPECT_EQ(identityQuery(context, sockets, r, 1000, stop), kErrUnknownModel);
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
}

TEST_F(Discovery, IdentityWorkerSetsLockedInsideTheHostEntryPattern) {
    start(answersIdentity(0x311, 1));
    ServerRecord r;
    r.replyAddress = ip(kPeer);
    r.localAddress = ip("127.0.77.11");
    r.mac = kMac;
    SocketSet sockets;
    std::atomic<int> stop{0};
    EXPECT_EQ(identityWorker(context, sockets, r, stop), kOk);
    EXPECT_EQ(r.flags, kFlagIdentityKnown | kFlagLocked);
    EXPECT_EQ(testing::takeHostCalls(), testing::patternFor(ip(kPeer), kMac, ip("127.0.77.11")));
}

TEST_F(Discovery, IdentityWorkerOnFixedServerMakesNoHostEntries) {
    start(answersIdentity(0x311, 0));
    ServerRecord r;
    r.flags = kFlagFixed | kFlagLocked;
    r.replyAddress = ip(kPeer);
    SocketSet sockets;
    std::atomic<int> stop{0};
    EXPECT_EQ(identityWorker(context, sockets, r, stop), kOk);
    EXPECT_EQ(r.flags, kFlagFixed | kFlagIdentityKnown);
    EXPECT_TRUE(testing::takeHostCalls().empty());
}

TEST_F(Discovery, IdentityWorkerGivesUpAfterFiveQueries) {
    start([](const Bytes&) { return std::vector<Bytes>{}; });
    ServerRecord r;
    r.flags = kFlagFixed | kFlagIdentityKnown;
    r.replyAddress = ip(kPeer);
    SocketSet sockets;
    std::atomic<int> stop{0};
    EXPECT_EQ(identityWorker(context, sockets, r, stop), kErrTimeout);
    EXPECT_EQ(peer->requestCount(), 5u);
    EXPECT_EQ(r.flags, kFlagFixed);
}

}  // namespace
}  // namespace vexor
