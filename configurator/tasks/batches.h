// The batch rule that every task on many servers follows, in the window's task dialogs and in
// vxcfg: at most ten workers at a time, never two with the same server address in one batch, and a
// batch ends completely before the next one starts (so that one server's temporary host entries
// are never removed under another exchange with the same address).
//
// takeBatch and planBatches are pure functions; any thread. runInBatches runs `work` in worker
// threads, one call per index, and every other callback in the calling thread; each worker writes
// only what belongs to its own index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vexor::tasks {

inline constexpr std::size_t kMaxWorkers = 10;

// One batch: walking the rows in order, a row that is waiting is taken when no row taken so far
// has the same address, until `maxWorkers` are taken. A dialog applies it whenever no slot is
// busy, to the rows still in their waiting state.
std::vector<std::size_t> takeBatch(std::span<const std::uint32_t> addresses,
                                   const std::function<bool(std::size_t)>& waiting,
                                   std::size_t maxWorkers = kMaxWorkers);

// Every batch in order, as takeBatch gives them when each batch runs to its end.
std::vector<std::vector<std::size_t>> planBatches(std::span<const std::uint32_t> addresses,
                                                  std::size_t maxWorkers = kMaxWorkers);

struct BatchHooks {
    // Called once per index as soon as its worker has returned.
    std::function<void(std::size_t)> finished;
    // Called every pollMs while workers run (progress, a stop request), and once after each
    // batch. It never delays a batch: the next one starts as soon as the previous has ended.
    std::function<void()> poll;
    int pollMs = 100;
};

// Runs work(i) for every index of `addresses`, batch by batch.
void runInBatches(std::span<const std::uint32_t> addresses,
                  const std::function<void(std::size_t)>& work, const BatchHooks& hooks = {});

}  // namespace vexor::tasks
