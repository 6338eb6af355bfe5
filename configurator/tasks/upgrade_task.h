// The "Upgrade Firmware" engine: reads the firmware file once, then uploads it to each selected
// server, at most ten at a time under the batch rule, showing "Transmit - %d%%", "Write Flash -
// %d%%", then "OK" or the failure's text per row.
//
// The file is read into at most 1,024,000 bytes; a file that cannot be read (message 138), a buffer
// that cannot be had (130) or a larger file (a message of its own) leaves the list empty and starts
// no task. The image is shared read-only by the workers, each of which uploads from a private copy
// of its server's record. Threads: task_engine.h.
#pragma once

#include <string>

#include "configurator/tasks/server_task.h"

namespace vexor::tasks {

class UpgradeTask : public ServerTask {
public:
    UpgradeTask(std::shared_ptr<const ProtocolContext> protocol,
                std::vector<std::shared_ptr<ServerRecord>> servers, std::string firmwareFile);

    const char* title() const override { return "Upgrade Firmware"; }
    std::vector<TaskColumn> columns() const override;
    void start() override;
    void tick() override;
    // Closes the connections, waits up to 1 s for each worker and abandons those that still run.
    // Ends with Ok when no batch was left (the work was done, or never started), else Cancel: only
    // after Ok does the caller offer to refresh the list (message 148).
    void stop() override;

private:
    void schedule();

    std::string file_;
    std::shared_ptr<const std::vector<std::uint8_t>> image_;
    int remaining_ = 0;
};

}  // namespace vexor::tasks
