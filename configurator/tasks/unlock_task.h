// The "Unlock status" engine: logs into each selected server with the entered password (a server
// without a password with the empty one), at most ten at a time under the batch rule, and shows
// "Wait", "OK" or "FAIL" per row and the counter "%d / %d".
//
// The workers log in on private copies; the tick that sees a worker finished carries the outcome
// (the Locked flag) into the caller's record, so an abandoned worker never changes a listed
// record. Threads: task_engine.h.
#pragma once

#include <string>

#include "configurator/tasks/server_task.h"

namespace vexor::tasks {

class UnlockTask : public ServerTask {
public:
    // Row states.
    static constexpr int kWaiting = 1, kRunning = 2, kFailed = 4, kUnlocked = 8;

    // `password`: at most 16 characters are used.
    UnlockTask(std::shared_ptr<const ProtocolContext> protocol,
               std::vector<std::shared_ptr<ServerRecord>> servers, const std::string& password);
    ~UnlockTask() override;

    const char* title() const override { return "Unlock status"; }
    TaskFrame frame() const override { return TaskFrame::Progress; }
    std::vector<TaskColumn> columns() const override;
    void start() override;
    void tick() override;
    // Closes the connections, waits for the workers (100 ms at a time, up to 5 s, then up to 1 s
    // each before abandoning them) and ends the dialog.
    void stop() override;
    // The counter of the "Progress" group.
    std::string statusText() const override { return counter_; }

private:
    void schedule();
    void carryBack(Row& row);

    char password_[kPasswordSize + 1] = {};
    std::string counter_;
};

}  // namespace vexor::tasks
