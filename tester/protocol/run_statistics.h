// Response-time statistics over a series of runs (auto resend, ostrel-cli --repeat): round-trip
// count, min, mean, p95 and max in microseconds, and the runs that timed out, failed their check or
// were refused. Not thread-safe; one owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tester/protocol/transaction.h"

namespace ostrel {

class RunStatistics {
public:
    void add(const RunOutcome& outcome);
    void clear();

    std::size_t runs() const { return runs_; }
    std::size_t replies() const { return times_.size(); }
    std::size_t timeouts() const { return timeouts_; }
    std::size_t failedChecks() const { return failedChecks_; }
    std::size_t naks() const { return naks_; }
    std::int64_t minUs() const { return times_.empty() ? 0 : min_; }
    std::int64_t maxUs() const { return times_.empty() ? 0 : max_; }
    std::int64_t meanUs() const;
    // Nearest-rank 95th percentile of the round trips of the runs that got a reply.
    std::int64_t p95Us() const;

    // "count 20000, min 41 us, mean 55 us, p95 70 us, max 912 us; timeouts 0, failed checks 0, NAKs
    // 0"
    std::string summary() const;

private:
    std::vector<std::int64_t> times_;
    std::int64_t min_ = 0, max_ = 0, sum_ = 0;
    std::size_t runs_ = 0, timeouts_ = 0, failedChecks_ = 0, naks_ = 0;
};

}  // namespace ostrel
