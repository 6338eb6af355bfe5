/*
 * Runs the unlock login on each listed server in batches. start puts every row in the waiting
 * state; each tick refreshes the row texts and the counter, then calls schedule. schedule starts
 * nothing until the current batch has finished and its threads have returned. It then copies the
 * Locked flag back and either shows the close button or starts the next waiting rows.
 */
#include "configurator/tasks/unlock_task.h"

#include <string.h>

#include <cstdio>
#include <cstring>

namespace vexor::tasks {
namespace {

using std::chrono::milliseconds;

// Only these two states count toward the counter and toward a finished batch.
bool finishedState(int state) {
    return state == UnlockTask::kFailed || state == UnlockTask::kUnlocked;
}

}  // namespace

UnlockTask::UnlockTask(std::shared_ptr<const ProtocolContext> protocol,
                       std::vector<std::shared_ptr<ServerRecord>> servers,
                       const std::string& password)
    : ServerTask(std::move(protocol), std::move(servers)) {
    // password_ is zeroed and one byte longer than kPasswordSize, so the copy always ends in a
    // NUL; longer text is cut.
    std::memcpy(password_, password.data(), std::min(password.size(), kPasswordSize));
}

UnlockTask::~UnlockTask() {
    explicit_bzero(password_, sizeof password_);
}

std::vector<TaskColumn> UnlockTask::columns() const {
    return {{"MAC Address", 100}, {"Progress", 100}};
}

void UnlockTask::start() {
    openRows(kWaiting);
}

void UnlockTask::carryBack(Row& row) {
    // Only the login's outcome: the worker changed nothing else.
    const std::uint32_t locked = row.work->record->flags & kFlagLocked;
    // Only the Locked bit comes from the worker's copy, e.g. Locked set in the list and clear in
    // the copy leaves it clear.
    row.server->flags = (row.server->flags & ~kFlagLocked) | locked;
    // Dropping the copy lets schedule skip this row if it meets it again.
    row.work->record.reset();
}

void UnlockTask::tick() {
    if (!ticking_) return;
    // The texts and the counter first, then the next batch: a row just scheduled still reads
    // "Wait" (running leaves the text as it was), so running and queued rows never read apart
    // from what the states say.
    int finished = 0;
    // Running rows keep their text.
    for (Row& r : rows_) {
        const int state = r.work->state.load();
        if (state == kWaiting) r.progress = "Wait";
        if (state == kFailed) r.progress = "FAIL";
        if (state == kUnlocked) r.progress = "OK";
        finished += finishedState(state) ? 1 : 0;
    }
    char counter[32];
    std::snprintf(counter, sizeof counter, "%d / %d", finished, static_cast<int>(rows_.size()));
    counter_ = counter;
    schedule();
}

void UnlockTask::schedule() {
    // An empty slots_ passes at once, so the first call goes straight to the first batch.
    for (std::size_t i : slots_)
        if (!finishedState(rows_[i].work->state.load()) || rows_[i].worker.running()) return;
    for (std::size_t i : slots_) {
        if (!rows_[i].work->record) continue;
        rows_[i].worker.waitFor(milliseconds(0));
        carryBack(rows_[i]);
    }
    slots_.clear();
    bool allFinished = true;
    for (const Row& r : rows_) allFinished &= finishedState(r.work->state.load());
    if (allFinished) {
        closeButton_ = true;
        return;
    }
    takeSlots(kWaiting);
    for (std::size_t i : slots_) {
        Row& r = rows_[i];
        ServerRecord& s = *r.server;
        // A server without bit 0 of passwordSet logs in with the all-zero password.
        explicit_bzero(s.password, sizeof s.password);
        if (s.passwordSet & 1) std::memcpy(s.password, password_, sizeof s.password);
        // Set before the thread starts, so the next tick already sees this batch as unfinished.
        r.work->state.store(kRunning);
        startWorker(i, [](RowWork& w) {
            const Result rc = unlockServer(*w.protocol, *w.record, *w.connection);
            w.state.store(rc == kOk ? kUnlocked : kFailed);
        });
    }
}

void UnlockTask::stop() {
    closeAndWait(milliseconds(100), milliseconds(5000), milliseconds(1000));
    end(TaskOutcome::Ok);
}

}  // namespace vexor::tasks
