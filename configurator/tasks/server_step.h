// The steps on one server that both front ends run outside the task dialogs' lists: log in, read
// the configuration, ask the identity again. vxcfg runs them in its targets' workers; the window
// runs each in a ServerStepTask under a busy state (TaskFrame::Busy) while it keeps painting.
//
// Threads: runServerStep in any thread, on a record and connection that thread alone uses. The
// engine follows task_engine.h: its worker works on a private copy of the caller's record, which
// goes back into that record in the tick that sees the worker returned, never earlier; an engine
// destroyed while its worker runs stops it and leaves the caller's record as it was.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "configurator/protocol/console.h"
#include "configurator/tasks/task_engine.h"

namespace vexor::tasks {

enum class ServerStep {
    Unlock,    // connect and log in
    Load,      // read the configuration record and bind the family routines
    Identity,  // the identity queries a search makes, for a server added by address
};

struct StepOutcome {
    int result = 0;  // kOk or the protocol's failure code
    // On failure, which part failed ("connect", "login", "load") and why, in words.
    const char* failedPart = nullptr;
    std::string why;
};

// The words of a failed login ("Password error. Please try again." for a refused one) and of a
// failed read of the configuration, for a protocol failure code.
std::string loginFailure(int rc);
std::string loadFailure(int rc);

// Runs `step` on `record` through `connection`. Unlock leaves Locked as it was when the connection
// never came about, so that Locked afterwards tells a refused login from a failed connect.
StepOutcome runServerStep(const ProtocolContext& protocol, ServerStep step, ServerRecord& record,
                          ConsoleConnection& connection, const std::atomic<int>& stop);

// One step on one server as a task: no list, no button; ended with Ok once the worker returned
// and its copy went back into the record.
class ServerStepTask : public TaskEngine {
public:
    ServerStepTask(std::shared_ptr<const ProtocolContext> protocol,
                   std::shared_ptr<ServerRecord> record, ServerStep step);
    // Aborts the connection, raises the stop flag and abandons a worker that still runs.
    ~ServerStepTask() override;

    const char* title() const override { return "Working"; }
    TaskFrame frame() const override { return TaskFrame::Busy; }
    std::vector<TaskColumn> columns() const override { return {}; }
    void start() override;
    void tick() override;
    // The step runs to its end: there is nothing to stop.
    void stop() override {}
    std::vector<TaskRow> rows() const override { return {}; }

    // The step's outcome once ended().
    const StepOutcome& stepOutcome() const { return outcome_; }

private:
    struct Work;
    std::shared_ptr<const ProtocolContext> protocol_;
    std::shared_ptr<ServerRecord> record_;
    ServerStep step_;
    std::shared_ptr<Work> work_;
    Worker worker_;
    StepOutcome outcome_;
};

}  // namespace vexor::tasks
