#include "configurator/tasks/server_step.h"

#include "configurator/config/server_checks.h"
#include "configurator/protocol/discovery.h"
#include "configurator/protocol/result.h"
#include "configurator/protocol/transport.h"

namespace vexor::tasks {
namespace {

constexpr StepOutcome kSucceeded{kOk, nullptr, {}};

StepOutcome unlock(const ProtocolContext& protocol, ServerRecord& r, ConsoleConnection& c) {
    const std::uint32_t locked = r.flags & kFlagLocked;
    r.flags &= ~kFlagLocked;
    const int rc = unlockServer(protocol, r, c);
    if (rc == kOk) return kSucceeded;
    if (r.flags & kFlagLocked) return {rc, "login", loginFailure(rc)};
    r.flags |= locked;
    return {rc, "connect", resultText(rc)};
}

StepOutcome load(const ProtocolContext& protocol, ServerRecord& r, ConsoleConnection& c) {
    if (!protocol.lookupFamily(r.model, r.firmware))
        return {kErrNoFamily, "load", config::firmwareNotice(r)};
    const int rc = getConfiguration(protocol, r, c);
    if (rc == kOk) return kSucceeded;
    if (rc == kErrNoFamily) return {rc, "load", config::firmwareNotice(r)};
    if (r.flags & kFlagLocked) return {rc, "login", loginFailure(rc)};
    return {rc, "load", std::string(messageText(kMsgGetConfigFail)) + " (" + resultText(rc) + ")"};
}

}  // namespace

std::string loginFailure(int rc) {
    return rc == kErrRefused ? std::string(messageText(kMsgPasswordError)) : resultText(rc);
}

std::string loadFailure(int rc) {
    return std::string(messageText(kMsgGetConfigFail)) + " (" + resultText(rc) + ")";
}

StepOutcome runServerStep(const ProtocolContext& protocol, ServerStep step, ServerRecord& record,
                          ConsoleConnection& connection, const std::atomic<int>& stop) {
    switch (step) {
        case ServerStep::Unlock:
            return unlock(protocol, record, connection);
        case ServerStep::Load:
            return load(protocol, record, connection);
        case ServerStep::Identity: {
            SocketSet sockets;
            const int rc = identityWorker(protocol, sockets, record, stop);
            return rc == kOk ? kSucceeded : StepOutcome{rc, "identity", resultText(rc)};
        }
    }
    return {kErrStopped, "step", resultText(kErrStopped)};
}

// What the worker touches; it holds it through a shared_ptr.
struct ServerStepTask::Work {
    std::shared_ptr<const ProtocolContext> protocol;
    std::shared_ptr<ServerRecord> copy;
    ConsoleConnection connection;
    std::atomic<int> stop{0};
    StepOutcome outcome;  // written by the worker, read after it returned
    std::atomic<bool> finished{false};
};

ServerStepTask::ServerStepTask(std::shared_ptr<const ProtocolContext> protocol,
                               std::shared_ptr<ServerRecord> record, ServerStep step)
    : protocol_(std::move(protocol)), record_(std::move(record)), step_(step) {}

ServerStepTask::~ServerStepTask() {
    // Silenced before the abort below frees the worker: the base class would clear the wake only
    // after this body, by when the worker may already have rung for an engine that is going away.
    wake_->set(nullptr);
    if (!work_) return;
    work_->connection.abort();
    work_->stop = 1;
    worker_.abandon();
}

void ServerStepTask::start() {
    work_ = std::make_shared<Work>();
    work_->protocol = protocol_;
    work_->copy = privateCopy(*record_);
    // No timer: the worker's wake tells when to look.
    ticking_ = false;
    worker_.start([work = work_, step = step_, wake = wake_] {
        work->outcome =
            runServerStep(*work->protocol, step, *work->copy, work->connection, work->stop);
        work->finished = true;
        wake->ring();
    });
}

void ServerStepTask::tick() {
    if (ended() || !work_ || !work_->finished.load()) return;
    // The worker has nothing left to do but return.
    if (!worker_.waitFor(std::chrono::seconds(1))) return;
    // Joined: the copy and the outcome are this thread's now.
    *record_ = *work_->copy;
    outcome_ = work_->outcome;
    end(TaskOutcome::Ok);
}

}  // namespace vexor::tasks
