/*
 * Runs Set Configuration over the selected servers in batches. Each worker logs in, reads the
 * configuration, passes it to the backup writer, and writes the edited settings under the change
 * mask, storing its step in the row's state. tick() folds finished workers back into the caller's
 * records and keeps each row's backup path. It schedules the next batch when no slot row is
 * unfinished. Once remaining_ reaches 0, the engine stops ticking and its button reads Close.
 */
#include "configurator/tasks/set_configuration_task.h"

#include "configurator/tasks/backup.h"

namespace vexor::tasks {
namespace {

using std::chrono::milliseconds;

constexpr struct {
    int step;
    const char* text;
} kStepTexts[] = {
    {kStepWaiting, "Wait..."},    {kStepConnecting, "Connecting"}, {kStepLogin, "Login..."},
    {kStepLoad, "Load..."},       {kStepUpdate, "Update..."},      {kStepUpload, "Upload"},
    {kStepRestart, "Restart..."},
};

// The low 8 bits hold the step and the higher bits hold the outcome. A finished state reads "OK"
// only when kTaskSucceeded is set, and a step missing from the table gives an empty text.
std::string stepText(int state) {
    const int step = state & 0xFF;
    if (step == kStepFinished) return (state & kTaskSucceeded) ? "OK" : "FAIL";
    for (const auto& s : kStepTexts)
        if (s.step == step) return s.text;
    return {};
}

// The worker: the configuration that its own session has just read goes to the backup before
// anything is written, so the server sees one login and the backup is exactly what was replaced.
void setWithBackup(RowWork& w, const ServerRecord& edited, std::uint32_t changeMask,
                   const BackupWriter& backup, std::string& backupPath) {
    setConfiguration(*w.protocol, *w.record, edited, changeMask, w.state, *w.connection,
                     [&](const ServerRecord& asRead) {
                         std::string error;
                         // An empty path means the backup failed, and the callback then returns
                         // false to setConfiguration.
                         backupPath = backup(asRead, error);
                         return !backupPath.empty();
                     });
}

}  // namespace

SetConfigurationTask::SetConfigurationTask(std::shared_ptr<const ProtocolContext> protocol,
                                           std::vector<std::shared_ptr<ServerRecord>> servers,
                                           const ServerRecord& edited, std::uint32_t changeMask,
                                           BackupWriter backup)
    : ServerTask(std::move(protocol), std::move(servers)),
      edited_(privateCopy(edited)),
      changeMask_(changeMask),
      backup_(std::make_shared<const BackupWriter>(backup ? std::move(backup) : writeBackup)),
      finishedPaths_(rows_.size()) {
    // Each row gets one path string, shared with its worker, which writes it; finishedPaths_
    // copies it only after that worker has been joined.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        backupPaths_.push_back(std::make_shared<std::string>());
}

std::vector<TaskColumn> SetConfigurationTask::columns() const {
    return {{"MAC Address", 100}, {"Progress", 120}};
}

void SetConfigurationTask::start() {
    remaining_ = static_cast<int>(rows_.size());
    openRows(kStepWaiting);
}

std::string SetConfigurationTask::backupPath(std::size_t row) const {
    return row < finishedPaths_.size() ? finishedPaths_[row] : std::string();
}

void SetConfigurationTask::tick() {
    if (!ticking_) return;
    bool busy = false;
    for (std::size_t i : slots_) {
        Row& r = rows_[i];
        const int state = r.work->state.load();
        // Finished rows are skipped, but any other slot row keeps the batch busy.
        if ((state & 0xFF) == kStepFinished) continue;
        busy = true;
        if (r.worker.running()) continue;
        // Joins the returned worker before its copy and its path are read.
        r.worker.waitFor(milliseconds(0));
        *r.server = *r.work->record;
        // refreshFromConfiguration runs only when the record has a family set.
        if (r.server->family) refreshFromConfiguration(*r.server);
        r.work->record.reset();
        finishedPaths_[i] = *backupPaths_[i];
        --remaining_;
        // The outcome bits the worker left are kept and the step becomes finished, so the skip
        // above makes sure each row is counted down only once.
        r.work->state.store((state & (kTaskFailed | kTaskSucceeded)) | kStepFinished);
    }
    // schedule also runs on the first tick, when slots_ is still empty.
    if (!busy) schedule();
    // The rows show the states as this tick left them.
    for (Row& r : rows_) r.progress = stepText(r.work->state.load());
}

void SetConfigurationTask::schedule() {
    if (remaining_ <= 0) {
        ticking_ = false;
        closeButton_ = true;
        return;
    }
    takeSlots(kStepWaiting);
    for (std::size_t i : slots_) {
        // Set to Login before the worker starts, so this tick's progress text already shows it;
        // after that the worker stores its own steps.
        rows_[i].work->state.store(kStepLogin);
        startWorker(
            i, [edited = edited_, mask = changeMask_, backup = backup_, path = backupPaths_[i]](
                   RowWork& w) { setWithBackup(w, *edited, mask, *backup, *path); });
    }
}

void SetConfigurationTask::stop() {
    // Stop waits 100 ms per running worker in each round for up to 5 s, then up to 1 s more for
    // each, and ends Ok without folding back any worker's copy.
    closeAndWait(milliseconds(100), milliseconds(5000), milliseconds(1000));
    end(TaskOutcome::Ok);
}

}  // namespace vexor::tasks
