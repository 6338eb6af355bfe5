// The "Broadcast Search" engine: by address against vexor-sim and a scripted peer on loopback, and
// broadcast only inside a network namespace of the test's own.
#include "configurator/tasks/search_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "configurator/hosttables/tests/netns.h"
#include "configurator/tasks/tests/task_fixtures.h"

namespace vexor::tasks {
namespace {

using ::testing::ElementsAre;
using vexor::testing::Bytes;
using vexor::testing::UdpPeer;
using namespace testing;

std::shared_ptr<SearchContext> byAddress(const char* address, int timeoutMs = 300) {
    auto context = std::make_shared<SearchContext>();
    context->destination = ip(address);
    context->timeoutMs = timeoutMs;
    return context;
}

Bytes identityReply(std::uint16_t id, std::uint16_t model, std::uint8_t passwordState) {
    Bytes r(86, 0);
    r[0] = 0x81;
    r[3] = 86;
    std::memcpy(&r[4], &id, 2);
    r[10] = static_cast<std::uint8_t>(model), r[11] = static_cast<std::uint8_t>(model >> 8);
    r[24] = 0x03, r[25] = 0x02;  // firmware 2.3
    r[26] = passwordState;
    return r;
}

TEST(SearchTask, ByAddressLoadsAServerAndLeavesAPasswordServerUnloaded) {
    if (access(simPath().c_str(), X_OK) != 0) GTEST_SKIP() << simPath() << " is not built";
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.93.1.1,model=0x311,mac=02:7c:4b:04:30:39",
                               "127.93.1.2,model=0x334,password=pw1"}));
    auto protocol = simContext();

    struct Case {
        const char* address;
        TaskRow row;
        std::uint32_t flags;  // of the record handed out
    };
    const Case cases[] = {
        {"127.93.1.1",
         {"VX-B1", "127.93.1.1", "02:7C:4B:04:30:39", "Finish"},
         kFlagFixed | kFlagIdentityKnown | kFlagConfigLoaded},
        // A server with a password ends "Finish" without its configuration, still Locked.
        {"127.93.1.2",
         {"VX-D4", "127.93.1.2", "", "Finish"},
         kFlagFixed | kFlagIdentityKnown | kFlagLocked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        SearchTask task(protocol, byAddress(c.address), true);
        EXPECT_EQ(task.title(), std::string("Broadcast Search"));
        task.start();
        EXPECT_EQ(task.statusText(), "Total Count = 0, timeout = 0sec\n");
        std::vector<std::string> statuses, progress;
        ASSERT_TRUE(tickUntil(
            task, [&] { return task.ended(); }, 10000,
            [&] {
                statuses.push_back(task.statusText());
                if (!task.rows().empty()) progress.push_back(task.rows()[0][3]);
            }));
        EXPECT_EQ(task.outcome(), TaskOutcome::Ok);
        EXPECT_FALSE(task.ticking());
        ASSERT_EQ(task.rows().size(), 1u);
        const TaskRow row = task.rows()[0];
        EXPECT_EQ(row[0], c.row[0]);
        EXPECT_EQ(row[1], c.row[1]);
        if (!c.row[2].empty()) {
            EXPECT_EQ(row[2], c.row[2]);
        }
        EXPECT_EQ(row[3], c.row[3]);
        EXPECT_EQ(statuses.front(), "1 Vexor(s) found, timeout = 5 seconds\n");
        // A new row reads "Detected" for the tick that adds it, then moves on.
        ASSERT_GE(progress.size(), 2u);
        EXPECT_EQ(progress[0], "Detected");
        EXPECT_EQ(progress[1], "Wait...");
        const auto found = task.finishedServers();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]->flags, c.flags);
        EXPECT_EQ(found[0]->configLength > 0, (c.flags & kFlagConfigLoaded) != 0);
    }
}

// A server that answers the search but not its identity query: its row ends "Fail" and it is not
// handed out. The second press of Stop fails the unfinished rows at once and ends the search;
// destroying the engine instead abandons the query safely.
TEST(SearchTask, FailedIdentityAndTheSecondStop) {
    UdpPeer peer("127.93.2.1", 0, [](const Bytes& rq) -> std::vector<Bytes> {
        if (rq.empty() || rq[0] != kOpSearch) return {};
        return {vexor::testing::searchReply(0x311, 7, {2, 0x7C, 0x4B, 4, 0, 7})};
    });
    ASSERT_TRUE(peer.ok());
    auto protocol = simContext();
    protocol->settings.datagramPort = peer.port();

    {
        SearchTask task(protocol, byAddress("127.93.2.1"), true);
        task.start();
        ASSERT_TRUE(tickUntil(
            task, [&] { return task.ended(); }, 8000));
        EXPECT_THAT(column(task.rows(), 3), ElementsAre("Fail"));
        EXPECT_TRUE(task.finishedServers().empty());
    }
    {
        SearchTask task(protocol, byAddress("127.93.2.1"), true);
        task.start();
        ASSERT_TRUE(tickUntil(
            task,
            [&] { return task.foundCount() == 1 && task.rowState(0) == SearchTask::kIdentity; },
            3000));
        task.stop();  // the search has ended already; the identity query goes on
        task.tick();
        EXPECT_EQ(task.rowState(0), SearchTask::kIdentity);
        EXPECT_EQ(task.statusText(), "Stopping, please wait...\n");
        task.stop();
        int ticks = 0;
        ASSERT_TRUE(tickUntil(
            task, [&] { return ++ticks, task.ended(); }, 2000));
        EXPECT_LE(ticks, 3);
        EXPECT_THAT(column(task.rows(), 3), ElementsAre("Fail"));
        EXPECT_EQ(task.rowState(0), SearchTask::kFinished | SearchTask::kFailed);
        EXPECT_TRUE(task.finishedServers().empty());
    }
    {
        // Closed while the identity query waits: the engine goes at once, its worker soon after.
        const int baseline = liveWorkerCount();
        auto task = std::make_unique<SearchTask>(protocol, byAddress("127.93.2.1"), true);
        task->start();
        ASSERT_TRUE(tickUntil(
            *task,
            [&] { return task->foundCount() == 1 && task->rowState(0) == SearchTask::kIdentity; },
            3000));
        const auto begin = std::chrono::steady_clock::now();
        task.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
        EXPECT_TRUE(workersDrain(baseline, 3000));
    }
}

// Broadcast, inside a namespace: two servers answer from one address. They never run in one batch;
// both have passwords, so both end "Finish" after their identity alone. Enter and Escape only stop
// the search.
TEST(SearchTask, BroadcastNeverPutsTwoServersWithOneAddressInOneBatch) {
    RUN_IN_NETNS([] {
        UdpPeer peer("0.0.0.0", 0, [](const Bytes& rq) -> std::vector<Bytes> {
            if (rq.size() == 6 && rq[0] == kOpSearch)
                return {vexor::testing::searchReply(0x311, 1, {2, 0x7C, 0x4B, 4, 0, 1}),
                        vexor::testing::searchReply(0x334, 2, {2, 0x7C, 0x4B, 4, 0, 2})};
            if (rq.size() == 6 && rq[0] == kOpIdentity) {
                // Slow enough that a batch spans several ticks.
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                std::uint16_t id = 0;  // servers echo the query's own id
                std::memcpy(&id, &rq[4], sizeof id);
                return {identityReply(id, 0x311, 1)};
            }
            return {};
        });
        NS_CHECK(peer.ok());
        auto protocol =
            std::make_shared<ProtocolContext>(vexor::testing::recordingContext({ip("127.0.0.1")}));
        protocol->settings.datagramPort = peer.port();
        auto context = std::make_shared<SearchContext>();
        context->timeoutMs = 200;
        SearchTask task(protocol, context, false);
        task.start();
        bool together = false;
        const auto running = [&](std::size_t i) {
            const int s = task.rowState(i);
            return s == SearchTask::kIdentity || s == SearchTask::kLoading;
        };
        NS_CHECK(tickUntil(
            task, [&] { return task.ended(); }, 20000,
            [&] { together |= task.foundCount() == 2 && running(0) && running(1); }));
        NS_CHECK(!together);
        NS_CHECK(task.foundCount() == 2);
        NS_CHECK(column(task.rows(), 3) == (std::vector<std::string>{"Finish", "Finish"}));
        NS_CHECK(column(task.rows(), 1) == (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
        const auto found = task.finishedServers();
        NS_CHECK(found.size() == 2);
        NS_CHECK((found[0]->flags & (kFlagLocked | kFlagFixed | kFlagConfigLoaded)) == kFlagLocked);

        // Escape stops the search but neither forces nor ends it.
        auto second = std::make_shared<SearchContext>();
        second->timeoutMs = 200;
        SearchTask again(protocol, second, false);
        again.start();
        again.stopKey();
        again.stopKey();
        NS_CHECK(second->stop.load() == 1);
        NS_CHECK(tickUntil(
            again, [&] { return again.ended(); }, 20000));
        NS_CHECK(again.outcome() == TaskOutcome::Ok);
        for (std::size_t i = 0; i < again.foundCount(); ++i)
            NS_CHECK((again.rowState(i) & SearchTask::kFailed) == 0);
        return 0;
    });
}

}  // namespace
}  // namespace vexor::tasks
