/*
 * Provides worker threads that can be waited on with a time limit or abandoned, the engine's wake
 * hook, and private record copies. Each Worker shares a Done block (mutex, condition variable,
 * returned flag) with its thread, and running, waitFor and abandon read that flag under the mutex.
 * Abandoned threads that still run go to a process-wide list, and that list is swept for returned
 * threads whenever a worker starts or is abandoned, and at exit. An atomic counter tracks threads
 * that have started and not yet returned.
 */
#include "configurator/tasks/task_engine.h"

#include <arpa/inet.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace vexor::tasks {
namespace {

std::atomic<int>& liveWorkers() {
    static std::atomic<int> count{0};
    return count;
}

}  // namespace

struct Worker::Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
};

Worker::~Worker() {
    abandon();
}

// Abandoning first matters because assigning over a joinable std::thread calls std::terminate.
Worker& Worker::operator=(Worker&& other) noexcept {
    if (this != &other) {
        abandon();
        thread_ = std::move(other.thread_);
        done_ = std::move(other.done_);
    }
    return *this;
}

void Worker::reapAbandoned(std::thread thread, std::shared_ptr<Done> done) {
    struct Abandoned {
        std::mutex mutex;
        std::vector<std::pair<std::thread, std::shared_ptr<Done>>> threads;
    };
    // Never destroyed: a thread still running at exit must not meet a std::thread destructor.
    // Those that have returned by then are joined on the way out.
    static auto* abandoned = [] {
        // The exit hook is registered once, on the first call, and sweeps without adding a thread.
        std::atexit([] { reapAbandoned(); });
        return new Abandoned;
    }();
    std::vector<std::thread> returned;
    {
        std::lock_guard lock(abandoned->mutex);
        auto& list = abandoned->threads;
        for (auto it = list.begin(); it != list.end();) {
            bool over;
            {
                std::lock_guard doneLock(it->second->mutex);
                over = it->second->returned;
            }
            if (over) {
                returned.push_back(std::move(it->first));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        if (thread.joinable()) list.emplace_back(std::move(thread), std::move(done));
    }
    // The joins run after the list lock is released, and each waits only for the last steps after
    // returned was set.
    for (std::thread& t : returned) t.join();
}

void Worker::start(std::function<void()> work) {
    abandon();
    // Sweeping here keeps the abandoned list from growing with every start.
    reapAbandoned();
    done_ = std::make_shared<Done>();
    liveWorkers().fetch_add(1);
    thread_ = std::thread([done = done_, work = std::move(work)]() mutable {
        work();
        work = nullptr;  // lets go of everything the work held before it counts as ended
        {
            std::lock_guard lock(done->mutex);
            done->returned = true;
        }
        done->changed.notify_all();
        liveWorkers().fetch_sub(1);
    });
}

bool Worker::running() const {
    if (!thread_.joinable()) return false;
    std::lock_guard lock(done_->mutex);
    return !done_->returned;
}

bool Worker::waitFor(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return true;
    {
        std::unique_lock lock(done_->mutex);
        // This returns false only if the limit passes with returned still false, and the thread
        // then stays joinable.
        if (!done_->changed.wait_for(lock, limit, [&] { return done_->returned; })) return false;
    }
    thread_.join();
    return true;
}

void Worker::abandon() {
    if (!thread_.joinable()) return;
    bool returned;
    {
        std::lock_guard lock(done_->mutex);
        returned = done_->returned;
    }
    if (returned)
        thread_.join();
    else
        reapAbandoned(std::move(thread_), done_);
}

void TaskWake::set(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void TaskWake::ring() {
    std::lock_guard lock(mutex_);
    // Calling the hook under the mutex means set(nullptr) waits for a ring in progress, so once it
    // returns the old hook is never called again.
    if (hook_) hook_();
}

TaskMessage numberedMessage(int id) {
    return {id, std::string(messageText(id))};
}

int liveWorkerCount() {
    return liveWorkers().load();
}

std::shared_ptr<ServerRecord> privateCopy(const ServerRecord& record) {
    return std::shared_ptr<ServerRecord>(new ServerRecord(record), [](ServerRecord* r) {
        explicit_bzero(r, sizeof *r);
        delete r;
    });
}

}  // namespace vexor::tasks
