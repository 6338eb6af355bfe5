/*
 * Tests RunStatistics with a hundred replies added from 100 down to 1, plus one timeout, one
 * failed check and one NAK. It checks the counts, the extremes, the integer mean, the 95th
 * percentile and the summary text, both before and after clear().
 */
#include "tester/protocol/run_statistics.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

RunOutcome reply(std::int64_t us) {
    RunOutcome o;
    o.replied = true;
    o.result = 5;
    o.elapsedUs = us;
    return o;
}

TEST(RunStatistics, CountsRoundTripsAndFailures) {
    RunStatistics stats;
    EXPECT_EQ(
        stats.summary(),
        "count 0, min 0 us, mean 0 us, p95 0 us, max 0 us; timeouts 0, failed checks 0, NAKs 0");
    for (int us = 100; us >= 1; --us) stats.add(reply(us));  // 1..100, added out of order
    RunOutcome timeout;
    stats.add(timeout);
    RunOutcome failed = reply(7);
    failed.checkFailed = true;
    stats.add(failed);
    RunOutcome nak = reply(3);
    nak.nak = true;
    stats.add(nak);

    EXPECT_EQ(stats.runs(), 103u);
    EXPECT_EQ(stats.replies(), 102u);
    EXPECT_EQ(stats.minUs(), 1);
    EXPECT_EQ(stats.maxUs(), 100);
    // The timeout never replied, so 102 of the 103 runs count, and integer division gives 5060 /
    // 102 = 49.
    EXPECT_EQ(stats.meanUs(), (5050 + 7 + 3) / 102);
    EXPECT_EQ(stats.p95Us(), 95);  // rank ceil(0.95 * 102) = 97 of 1,2,3,3,4,..,7,7,..
    EXPECT_EQ(stats.summary(),
              "count 102, min 1 us, mean 49 us, p95 95 us, max 100 us; timeouts 1, failed checks "
              "1, NAKs 1");
    stats.clear();
    EXPECT_EQ(stats.runs(), 0u);
    EXPECT_EQ(stats.maxUs(), 0);
}

}  // namespace
}  // namespace ostrel
