// The "Set Configuration" engine: writes the groups of the change mask from the edited record into
// each selected server (connect, login, load, update, upload, restart), at most ten at a time under
// the batch rule, and shows each row's step and then "OK" or "FAIL".
//
// Each worker saves the configuration that its session has just read with the backup writer
// (backup.h) before it writes anything, in the same session, so a server sees one login; a server
// whose read or backup fails ends "FAIL" and nothing is written to it. Workers work on private
// copies of the records; the tick that sees a worker finished copies its record back over the
// caller's and refreshes it from its configuration. Stop copies nothing back, so the caller's
// records stay as they were before the unfinished tasks.
// Threads: task_engine.h; the backup writer is called in the worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "configurator/tasks/server_task.h"

namespace vexor::tasks {

// Saves a record's configuration before it is overwritten: the path of the backup, or "" with the
// reason in `error`. Called in worker threads.
using BackupWriter = std::function<std::string(const ServerRecord& record, std::string& error)>;

class SetConfigurationTask : public ServerTask {
public:
    // `backup` defaults to writeBackup (backup.h).
    SetConfigurationTask(std::shared_ptr<const ProtocolContext> protocol,
                         std::vector<std::shared_ptr<ServerRecord>> servers,
                         const ServerRecord& edited, std::uint32_t changeMask,
                         BackupWriter backup = {});

    const char* title() const override { return "Set Configuration"; }
    std::vector<TaskColumn> columns() const override;
    void start() override;
    void tick() override;
    // Closes the connections, waits for the workers (100 ms at a time, up to 5 s, then up to 1 s
    // each before abandoning them) and ends the dialog.
    void stop() override;

    // The backup file of a row once its task has finished; "" when none was written.
    std::string backupPath(std::size_t row) const;

private:
    void schedule();

    std::shared_ptr<const ServerRecord> edited_;
    std::uint32_t changeMask_;
    std::shared_ptr<const BackupWriter> backup_;
    std::vector<std::shared_ptr<std::string>> backupPaths_;
    std::vector<std::string> finishedPaths_;
    int remaining_ = 0;
};

}  // namespace vexor::tasks
