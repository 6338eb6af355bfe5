// The batch rule and the runner that both front ends use.
#include "configurator/tasks/batches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "configurator/tasks/upgrade_progress.h"

namespace vexor::tasks {
namespace {

using std::chrono::milliseconds;

TEST(Batches, TenAtATimeNeverTwoOnOneAddressInOrder) {
    std::vector<std::uint32_t> addresses(25);
    for (std::uint32_t i = 0; i < 25; ++i) addresses[i] = i;
    auto sizes = [](const auto& batches) {
        std::vector<std::size_t> s;
        for (const auto& b : batches) s.push_back(b.size());
        return s;
    };
    EXPECT_EQ(sizes(planBatches(addresses)), (std::vector<std::size_t>{10, 10, 5}));

    // Rows 0, 2 and 3 share an address: each goes into a batch of its own, in row order.
    const std::vector<std::uint32_t> shared{7, 1, 7, 7, 2};
    EXPECT_EQ(planBatches(shared), (std::vector<std::vector<std::size_t>>{{0, 1, 4}, {2}, {3}}));
    EXPECT_TRUE(planBatches({}).empty());
}

TEST(Batches, TakeBatchLooksOnlyAtWaitingRows) {
    // As a dialog applies it: rows already done or failed are passed over, and a row whose twin
    // is done is free to go.
    const std::vector<std::uint32_t> addresses{5, 5, 6, 7, 5, 8};
    const std::vector<bool> waiting{false, true, false, true, true, true};
    EXPECT_EQ(takeBatch(addresses, [&](std::size_t i) { return waiting[i]; }),
              (std::vector<std::size_t>{1, 3, 5}));
    EXPECT_EQ(takeBatch(
                  addresses, [&](std::size_t i) { return waiting[i]; }, 2),
              (std::vector<std::size_t>{1, 3}));
    EXPECT_TRUE(takeBatch(addresses, [](std::size_t) { return false; }).empty());
}

TEST(Batches, ABatchEndsBeforeTheNextStartsAndNeverRunsMoreThanTen) {
    std::vector<std::uint32_t> addresses(23);
    for (std::uint32_t i = 0; i < 23; ++i) addresses[i] = i % 21;  // two pairs share an address
    std::mutex m;
    std::condition_variable allIn;
    int running = 0, most = 0;
    std::set<std::uint32_t> busy;
    bool clash = false, elsewhere = false;
    std::vector<int> order;
    std::vector<std::size_t> finished;
    int polls = 0;
    BatchHooks hooks;
    const auto caller = std::this_thread::get_id();
    hooks.finished = [&](std::size_t i) {
        finished.push_back(i);
        elsewhere |= std::this_thread::get_id() != caller;
    };
    hooks.poll = [&] { ++polls; };
    hooks.pollMs = 10;
    runInBatches(
        addresses,
        [&](std::size_t i) {
            std::unique_lock lock(m);
            most = std::max(most, ++running);
            clash |= !busy.insert(addresses[i]).second;
            order.push_back(static_cast<int>(i));
            // Stay until the whole batch (10, 10, then 3) runs, so that a slow start on a busy
            // machine cannot hide a worker too many.
            const int batchSize = order.size() <= 20 ? 10 : 3;
            allIn.notify_all();
            allIn.wait_for(lock, milliseconds(2000), [&] { return running >= batchSize; });
            lock.unlock();
            std::this_thread::sleep_for(milliseconds(10));
            lock.lock();
            --running;
            busy.erase(addresses[i]);
        },
        hooks);
    EXPECT_EQ(order.size(), 23u);
    EXPECT_EQ(most, 10);
    EXPECT_FALSE(clash);
    EXPECT_FALSE(elsewhere);
    // Three batches of 10, 10 and 3: the third batch holds rows 21 and 22 that wait for their
    // twins.
    std::set<int> last(order.end() - 3, order.end());
    EXPECT_EQ(last, (std::set<int>{20, 21, 22}));
    EXPECT_EQ(std::set<std::size_t>(finished.begin(), finished.end()).size(), 23u);
    EXPECT_GE(polls, 3);
}

TEST(Batches, ResultsArriveAsWorkersEndAndBatchesFollowAtOnce) {
    // Row 0 is slow: the others of its batch are reported before it. The poll interval is far
    // longer than the whole run, so nothing waits for it.
    std::vector<std::uint32_t> addresses(12);
    for (std::uint32_t i = 0; i < 12; ++i) addresses[i] = i;
    std::vector<std::size_t> finished;
    BatchHooks hooks;
    hooks.finished = [&](std::size_t i) { finished.push_back(i); };
    hooks.poll = [] {};
    hooks.pollMs = 60000;
    const auto start = std::chrono::steady_clock::now();
    runInBatches(
        addresses,
        [](std::size_t i) { std::this_thread::sleep_for(milliseconds(i == 0 ? 200 : 5)); }, hooks);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(finished.size(), 12u);
    EXPECT_NE(finished.front(), 0u);
    EXPECT_EQ(finished[9], 0u);  // last of the first batch
    EXPECT_LT(took, milliseconds(2000));

    // Without a poll hook the runner waits for workers alone.
    finished.clear();
    BatchHooks quiet;
    quiet.finished = [&](std::size_t i) { finished.push_back(i); };
    runInBatches(
        addresses, [](std::size_t) {}, quiet);
    EXPECT_EQ(finished.size(), 12u);
}

TEST(UpgradeProgress, TransferThenFlashEstimateByModel) {
    struct Case {
        std::uint16_t model;
        int progress;
        const char* text;
        int tenth;
    };
    const Case cases[] = {
        {0x311, 0, "Transmit - 0%", 0},          {0x311, 45, "Transmit - 45%", 4},
        {0x311, 100, "Transmit - 100%", 10},     {0x311, 1000, "Write Flash - 0%", 11},
        {0x311, 11000, "Write Flash - 50%", 16}, {0x311, 30000, "Write Flash - 100%", 21},
        {0x303, 3500, "Write Flash - 50%", 16},  {0x308, 6000, "Write Flash - 100%", 21},
        {0x303, 9000, "Write Flash - 100%", 21},
    };
    for (const Case& c : cases) {
        const UpgradeProgress p = upgradeProgress(c.model, c.progress);
        EXPECT_EQ(p.text, c.text) << c.progress;
        EXPECT_EQ(p.tenth, c.tenth) << c.progress;
    }
}

}  // namespace
}  // namespace vexor::tasks
