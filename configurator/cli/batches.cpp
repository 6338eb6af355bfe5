/*
 * Splits rows into batches where no two rows share an address and each batch holds at most
 * maxWorkers rows, then runs each batch with one thread per row. The calling thread ticks while it
 * waits, and every thread is joined before the next batch starts.
 */
#include "configurator/cli/batches.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vexor::cli {

std::vector<std::vector<std::size_t>> planBatches(std::span<const std::uint32_t> addresses,
                                                  std::size_t maxWorkers) {
    std::vector<std::vector<std::size_t>> batches;
    std::vector<bool> taken(addresses.size(), false);
    std::size_t left = addresses.size();
    // Without this early return, a zero cap would yield empty batches forever, since left would
    // never drop.
    if (maxWorkers == 0) return batches;
    while (left > 0) {
        std::vector<std::size_t> batch;
        // Each pass rescans from the first row, so addresses {A, A, B} give batches {0, 2} then
        // {1}.
        for (std::size_t i = 0; i < addresses.size() && batch.size() < maxWorkers; ++i) {
            if (taken[i]) continue;
            bool clash = false;
            for (std::size_t j : batch) clash |= addresses[j] == addresses[i];
            if (clash) continue;
            batch.push_back(i);
            taken[i] = true;
        }
        left -= batch.size();
        batches.push_back(std::move(batch));
    }
    return batches;
}

void runInBatches(std::span<const std::uint32_t> addresses,
                  const std::function<void(std::size_t)>& work, const std::function<void()>& tick,
                  int tickMs) {
    struct Count {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t running = 0;
    };
    for (const auto& batch : planBatches(addresses)) {
        auto count = std::make_shared<Count>();
        count->running = batch.size();
        std::vector<std::thread> threads;
        threads.reserve(batch.size());
        for (std::size_t index : batch) {
            threads.emplace_back([&work, index, count] {
                work(index);
                std::lock_guard lock(count->mutex);
                if (--count->running == 0) count->done.notify_all();
            });
        }
        for (;;) {
            if (tick) tick();
            std::unique_lock lock(count->mutex);
            // The wait ends early once the last worker reports; otherwise it times out and tick
            // runs again.
            if (count->done.wait_for(lock, std::chrono::milliseconds(tickMs),
                                     [&] { return count->running == 0; }))
                break;
        }
        // Joining is required before the thread vector is destroyed, which would otherwise
        // terminate the program.
        for (std::thread& t : threads) t.join();
        if (tick) tick();
    }
}

}  // namespace vexor::cli
