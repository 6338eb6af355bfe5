// The common frame of the four task engines ("Broadcast Search", "Unlock status", "Set
// Configuration", "Upgrade Firmware"): each owns its state table, its slots and the batch rule,
// starts worker threads and is advanced by tick(), which a dialog calls from a 100 ms timer (tests
// call it by hand). A dialog only shows what the engine yields: the columns, the row texts, a
// status line and the button's text, and ends when ended() says so.
//
// Threads: an engine is used by one thread only (the one that made it: the user-interface thread);
// it calls nothing back. Its workers own everything they touch through std::shared_ptr (their
// argument block, a private record copy, their console connection, the state words as
// std::atomic<int>, the protocol context), so a worker that Stop abandons, or that is still
// running when the engine is destroyed, never writes into freed memory, nor into a record of the
// caller's list. Destroying an engine never blocks: it closes every connection, raises the stop
// flags and abandons the workers that still run. The protocol context's hooks (the message
// handler, message 129) are called in the worker threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/server_record.h"

namespace vexor::tasks {

struct TaskColumn {
    const char* heading;
    int width;  // pixels
};

// The texts of one row, one per column.
using TaskRow = std::vector<std::string>;

enum class TaskOutcome { None, Ok, Cancel };

// A message box the dialog shows (caption "Configurator"): a number of the message table
// (configurator/protocol/message_table.h) with its text, or 0 and a text of this layer's own.
struct TaskMessage {
    int id = 0;
    std::string text;
};

// The numbered message `id` with its text from the table.
TaskMessage numberedMessage(int id);

// What the dialog draws around an engine's list.
enum class TaskFrame {
    List,      // the list and the button
    Search,    // a "Status" group with the searching note and the status line; a taller list
    Progress,  // a "Progress" group with the status line
    // Nothing the user sees: a modal busy state over the window (busy cursor, input dropped)
    // while a single server's step runs.
    Busy,
};

// How a worker tells the engine's user that there is something new to show: the user's hook,
// called in the worker's thread. Cleared, it is never called again, so that a worker still running
// after its user has gone calls nobody.
class TaskWake {
public:
    void set(std::function<void()> hook);
    void ring();

private:
    std::mutex mutex_;
    std::function<void()> hook_;
};

class TaskEngine {
public:
    virtual ~TaskEngine() { wake_->set(nullptr); }
    TaskEngine() = default;
    TaskEngine(const TaskEngine&) = delete;
    TaskEngine& operator=(const TaskEngine&) = delete;

    virtual const char* title() const = 0;
    virtual TaskFrame frame() const { return TaskFrame::List; }
    virtual std::vector<TaskColumn> columns() const = 0;
    // What the dialog does on opening; a message to show afterwards, if any, is in message().
    virtual void start() = 0;
    // One timer tick.
    virtual void tick() = 0;
    // The "Stop"/"Close" button. May block for the waits the engine's Stop allows.
    virtual void stop() = 0;
    // The Enter and Escape keys.
    virtual void stopKey() { stop(); }

    virtual std::vector<TaskRow> rows() const = 0;
    virtual std::string statusText() const { return {}; }
    virtual std::string buttonText() const { return "Stop"; }
    const TaskMessage& message() const { return message_; }
    // A hook its workers call (in their own threads) when they have something new to show, so that
    // the user ticks at once instead of on its next timer round; empty: none. A dialog posts a
    // tick to its own thread from it.
    void setWake(std::function<void()> hook) { wake_->set(std::move(hook)); }
    // False once the engine has nothing more to do on a tick: the dialog stops its timer.
    bool ticking() const { return ticking_; }
    // True when the dialog ends, with outcome().
    bool ended() const { return outcome_ != TaskOutcome::None; }
    TaskOutcome outcome() const { return outcome_; }

protected:
    void end(TaskOutcome outcome) {
        ticking_ = false;
        outcome_ = outcome;
    }
    bool ticking_ = false;
    TaskOutcome outcome_ = TaskOutcome::None;
    TaskMessage message_;
    // Workers hold it by this pointer: it outlives an engine that abandons them.
    std::shared_ptr<TaskWake> wake_ = std::make_shared<TaskWake>();
};

// One worker thread. It can be waited for with a limit and abandoned when it does not end: what
// it runs must own what it touches. An abandoned thread is kept in a process-wide list and joined
// once it has returned (whenever a worker starts or is abandoned, and at exit); one still running
// when the process ends ends with it. No thread is ever detached.
class Worker {
public:
    Worker() = default;
    ~Worker();  // abandons a thread that still runs
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&& other) noexcept;

    void start(std::function<void()> work);
    bool started() const { return done_ != nullptr; }
    // Started and neither returned nor abandoned.
    bool running() const;
    // True when the thread has returned (it is joined then) or was never started.
    bool waitFor(std::chrono::milliseconds limit);
    // Gives up on it: a thread that still runs goes to the list of abandoned ones. Afterwards it
    // no longer counts as running.
    void abandon();

private:
    struct Done;
    // Joins the abandoned threads that have returned; adds `thread` (if any) to those left.
    static void reapAbandoned(std::thread thread = {}, std::shared_ptr<Done> done = nullptr);
    std::shared_ptr<Done> done_;
    std::thread thread_;
};

// Worker threads of every engine that have not yet returned, abandoned ones included. Tests use
// it to see that abandoned workers end; a front end may wait on it briefly before it exits.
int liveWorkerCount();

// A private copy of a record for one worker; its memory is wiped when the last owner lets go (the
// record holds the server's password).
std::shared_ptr<ServerRecord> privateCopy(const ServerRecord& record);

}  // namespace vexor::tasks
