// The "Broadcast Search" engine: runs the search (broadcast, or by address) in a thread of its own
// and, for each server it finds, the identity query and then, for a server without a password,
// the configuration load, at most ten servers at a time under the batch rule. It ends by itself
// when the search has ended and every row reads "Finish" or "Fail".
//
// Stop: the first press stops the search after its current wait (the workers go on); a later
// press sets the force flag, which fails every unfinished row, closes the loads' connections and
// abandons whatever does not end within 100 ms. Enter and Escape only stop the search.
//
// The found records belong to the engine until it has ended; then finishedServers() hands out
// those whose task ended finished and not failed (their workers have all returned). Threads:
// task_engine.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "configurator/protocol/console.h"
#include "configurator/protocol/discovery.h"
#include "configurator/tasks/task_engine.h"

namespace vexor::tasks {

class SearchTask : public TaskEngine {
public:
    // Row states: the low 12 bits, plus the failed bit.
    static constexpr int kDetected = 0, kWaiting = 1, kIdentity = 2, kLoading = 3, kFinished = 4;
    static constexpr int kFailed = 0x1000;

    // `context` is the prepared search (destination, model filter, round time-out); the search
    // thread shares it. `byAddress` marks every found record Fixed before its identity query.
    SearchTask(std::shared_ptr<const ProtocolContext> protocol,
               std::shared_ptr<SearchContext> context, bool byAddress);
    ~SearchTask() override;

    const char* title() const override { return "Broadcast Search"; }
    TaskFrame frame() const override { return TaskFrame::Search; }
    std::vector<TaskColumn> columns() const override;
    void start() override;
    void tick() override;
    void stop() override;
    void stopKey() override;

    std::vector<TaskRow> rows() const override;
    std::string statusText() const override { return status_; }

    // Rows so far (servers found).
    std::size_t foundCount() const { return rows_.size(); }
    int rowState(std::size_t row) const { return rows_.at(row).state; }
    // After the end: the records whose task ended finished and not failed, in the order found.
    std::vector<std::shared_ptr<ServerRecord>> finishedServers() const;

private:
    // What a row's workers touch.
    struct RowWork {
        std::shared_ptr<const ProtocolContext> protocol;
        std::shared_ptr<ServerRecord> record;
        std::shared_ptr<const std::atomic<int>> force;
        std::shared_ptr<ConsoleConnection> connection = std::make_shared<ConsoleConnection>();
        std::atomic<int> result{0};
    };
    struct Row {
        std::shared_ptr<RowWork> work;
        Worker worker;
        int state = kDetected;
        std::string model, address, mac;
        const char* progress = "Detected";  // as the last tick wrote it
        std::uint32_t replyAddress = 0;
    };
    void forceRows();
    void advanceSlots();

    std::shared_ptr<const ProtocolContext> protocol_;
    std::shared_ptr<SearchContext> context_;
    std::shared_ptr<std::atomic<int>> force_ = std::make_shared<std::atomic<int>>(0);
    bool byAddress_;
    Worker search_;
    std::vector<Row> rows_;
    std::vector<std::size_t> slots_;
    int countdownMs_ = 5000;
    int presses_ = 0;
    std::string status_;
};

}  // namespace vexor::tasks
