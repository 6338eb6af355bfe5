/*
 * Splits row indexes into batches and runs them. takeBatch greedily picks one batch, planBatches
 * calls it until every index is taken, and runInBatches starts one thread per index of each
 * planned batch. The calling thread collects the indexes the workers report under a shared lock,
 * calls the hooks, and joins every thread before the next batch.
 */
#include "configurator/tasks/batches.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace vexor::tasks {

std::vector<std::size_t> takeBatch(std::span<const std::uint32_t> addresses,
                                   const std::function<bool(std::size_t)>& waiting,
                                   std::size_t maxWorkers) {
    std::vector<std::size_t> batch;
    // For example, with addresses A, B, A, C the first batch is {0, 1, 3}; index 2 clashes with 0
    // and waits for the next one.
    for (std::size_t i = 0; i < addresses.size() && batch.size() < maxWorkers; ++i) {
        if (!waiting(i)) continue;
        bool clash = false;
        for (std::size_t j : batch) clash |= addresses[j] == addresses[i];
        if (!clash) batch.push_back(i);
    }
    return batch;
}

std::vector<std::vector<std::size_t>> planBatches(std::span<const std::uint32_t> addresses,
                                                  std::size_t maxWorkers) {
    std::vector<std::vector<std::size_t>> batches;
    std::vector<bool> taken(addresses.size(), false);
    std::size_t left = addresses.size();
    // With zero workers takeBatch would always return an empty batch, so `left` would never shrink
    // and the loop would never end. When maxWorkers is above zero, the first untaken index never
    // clashes, so every pass takes at least one.
    if (maxWorkers == 0) return batches;
    while (left > 0) {
        std::vector<std::size_t> batch = takeBatch(
            addresses, [&](std::size_t i) { return !taken[i]; }, maxWorkers);
        for (std::size_t i : batch) taken[i] = true;
        left -= batch.size();
        batches.push_back(std::move(batch));
    }
    return batches;
}

void runInBatches(std::span<const std::uint32_t> addresses,
                  const std::function<void(std::size_t)>& work, const BatchHooks& hooks) {
    // Shared with the workers, which may still be unwinding when a batch is handed on.
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::size_t> indexes;
    };
    const auto pollEvery = std::chrono::milliseconds(hooks.pollMs > 0 ? hooks.pollMs : 100);
    for (const auto& batch : planBatches(addresses)) {
        auto done = std::make_shared<Done>();
        std::vector<std::thread> threads;
        threads.reserve(batch.size());
        for (std::size_t index : batch) {
            threads.emplace_back([&work, index, done] {
                work(index);
                std::lock_guard lock(done->mutex);
                done->indexes.push_back(index);
                done->changed.notify_all();
            });
        }
        std::size_t reported = 0;
        auto nextPoll = std::chrono::steady_clock::now();
        while (reported < batch.size()) {
            if (hooks.poll && std::chrono::steady_clock::now() >= nextPoll) {
                hooks.poll();
                nextPoll = std::chrono::steady_clock::now() + pollEvery;
            }
            std::deque<std::size_t> finished;
            {
                std::unique_lock lock(done->mutex);
                const auto arrived = [&] { return !done->indexes.empty(); };
                // With a poll hook, the wait also ends at nextPoll when nothing has arrived, so
                // polling goes on while workers are slow. Without one, it wakes only on an
                // arrival.
                if (hooks.poll)
                    done->changed.wait_until(lock, nextPoll, arrived);
                else
                    done->changed.wait(lock, arrived);
                // Swapping takes every index that has arrived at once, so the finished callbacks
                // run with the lock released.
                finished.swap(done->indexes);
            }
            for (std::size_t index : finished) {
                ++reported;
                if (hooks.finished) hooks.finished(index);
            }
        }
        // Every index has been reported here, but a worker may still be returning from its notify,
        // so the join waits for it.
        for (std::thread& t : threads) t.join();
        if (hooks.poll) hooks.poll();
    }
}

}  // namespace vexor::tasks
