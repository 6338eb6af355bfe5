// Running work on many servers at once, the way the task dialogs do: worker threads in batches of
// at most ten, never two with the same server address in one batch, and a batch ends completely
// before the next one starts (so that one server's temporary host entries are never removed under
// another exchange with the same address).
//
// Threads: `work` runs in worker threads, one call per index; `tick` runs in the calling thread
// while a batch runs. Each worker writes only what belongs to its own index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vexor::cli {

inline constexpr std::size_t kMaxWorkers = 10;
inline constexpr int kTickMs = 100;

// The batches, in order, each a list of indexes: walking the rows still waiting in order, a row
// is taken when no row taken into the batch so far has the same address, up to `maxWorkers`.
std::vector<std::vector<std::size_t>> planBatches(std::span<const std::uint32_t> addresses,
                                                  std::size_t maxWorkers = kMaxWorkers);

// Runs work(i) for every index of `addresses` batch by batch; tick() is called every tickMs while
// a batch has workers running and once after each batch.
void runInBatches(std::span<const std::uint32_t> addresses,
                  const std::function<void(std::size_t)>& work, const std::function<void()>& tick,
                  int tickMs = kTickMs);

}  // namespace vexor::cli
