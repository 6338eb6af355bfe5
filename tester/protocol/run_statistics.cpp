/*
 * Accumulates run outcomes into counters and a list of reply round-trip times. Min, max and sum
 * are updated as each run is added, the percentile is found on demand from a copy of the times,
 * and summary joins everything into one line.
 */
#include "tester/protocol/run_statistics.h"

#include <algorithm>
#include <cstdio>

namespace ostrel {

void RunStatistics::add(const RunOutcome& outcome) {
    ++runs_;
    if (!outcome.replied) ++timeouts_;
    if (outcome.checkFailed) ++failedChecks_;
    if (outcome.nak) ++naks_;
    // Runs without a reply are counted but add no time, so min, max, mean and p95 cover replied
    // runs only; the empty check seeds min and max from the first reply.
    if (!outcome.replied) return;
    const std::int64_t us = outcome.elapsedUs;
    if (times_.empty() || us < min_) min_ = us;
    if (times_.empty() || us > max_) max_ = us;
    sum_ += us;
    times_.push_back(us);
}

void RunStatistics::clear() {
    *this = RunStatistics{};
}

std::int64_t RunStatistics::meanUs() const {
    return times_.empty() ? 0 : sum_ / static_cast<std::int64_t>(times_.size());
}

std::int64_t RunStatistics::p95Us() const {
    if (times_.empty()) return 0;
    std::vector<std::int64_t> sorted = times_;
    // Example: 20 replies give (1900 + 99) / 100 = 19, the 19th smallest; one reply gives rank 1.
    const std::size_t rank = (sorted.size() * 95 + 99) / 100;  // ceil(0.95 n), 1-based
    auto nth = sorted.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    // nth_element orders only the ranked element, and the copy leaves times_ in arrival order.
    std::nth_element(sorted.begin(), nth, sorted.end());
    return *nth;
}

std::string RunStatistics::summary() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "count %zu, min %lld us, mean %lld us, p95 %lld us, max %lld us; timeouts %zu, "
                  "failed checks %zu, "
                  "NAKs %zu",
                  replies(), static_cast<long long>(minUs()), static_cast<long long>(meanUs()),
                  static_cast<long long>(p95Us()), static_cast<long long>(maxUs()), timeouts_,
                  failedChecks_, naks_);
    return text;
}

}  // namespace ostrel
