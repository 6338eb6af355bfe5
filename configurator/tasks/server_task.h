// What the "Unlock status", "Set Configuration" and "Upgrade Firmware" engines share: one row per
// selected server, each with the block its worker owns, the slots of the current batch, and the
// close-and-wait sequence of Stop. The engines' thread rules are those of task_engine.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "configurator/protocol/console.h"
#include "configurator/tasks/task_engine.h"

namespace vexor::tasks {

// What one row's worker touches; the worker holds it through a shared_ptr.
struct RowWork {
    std::shared_ptr<const ProtocolContext> protocol;
    std::shared_ptr<ServerRecord> record;  // the worker's private copy
    std::shared_ptr<ConsoleConnection> connection = std::make_shared<ConsoleConnection>();
    std::atomic<int> state{0};
    std::atomic<int> progress{0};
    std::atomic<int> result{0};
};

class ServerTask : public TaskEngine {
public:
    // `protocol` is kept by the workers; the records are the selected servers of the caller's
    // list, in the order their rows show them. The engine writes them only in tick().
    ServerTask(std::shared_ptr<const ProtocolContext> protocol,
               std::vector<std::shared_ptr<ServerRecord>> servers);
    ~ServerTask() override;

    std::vector<TaskRow> rows() const override;
    std::string buttonText() const override { return closeButton_ ? "Close" : "Stop"; }

protected:
    struct Row {
        std::shared_ptr<ServerRecord> server;  // the caller's record
        std::shared_ptr<RowWork> work;
        Worker worker;
        std::string mac;
        std::string progress;  // the "Progress" column
    };

    // Fills the rows with their MAC address and "Starting..." and sets every state to `waiting`.
    void openRows(int waiting);
    // The batch rule on the rows whose state is `waiting`; the slots become that batch.
    void takeSlots(int waiting);
    // Starts a row's worker on a fresh private copy of its server's record.
    void startWorker(std::size_t row, std::function<void(RowWork&)> work);
    // Closes the connection of every slot whose worker runs and waits for each up to `wait`,
    // again and again while workers run and `total` has not passed; then waits up to `last` for
    // each that still runs and abandons it.
    void closeAndWait(std::chrono::milliseconds wait, std::chrono::milliseconds total,
                      std::chrono::milliseconds last);

    std::shared_ptr<const ProtocolContext> protocol_;
    std::vector<Row> rows_;
    std::vector<std::size_t> slots_;
    bool closeButton_ = false;
};

}  // namespace vexor::tasks
