/*
 * Holds the per-row state that the server engines share. The constructor builds one row and one
 * RowWork per server. openRows readies the rows for display, and takeSlots picks the next batch of
 * waiting rows. startWorker runs a job on a private copy of the row's record, and closeAndWait is
 * the Stop sequence over the current slots. A derived engine calls these from its own start, tick
 * and stop.
 */
#include "configurator/tasks/server_task.h"

#include "configurator/tasks/batches.h"

namespace vexor::tasks {

ServerTask::ServerTask(std::shared_ptr<const ProtocolContext> protocol,
                       std::vector<std::shared_ptr<ServerRecord>> servers)
    : protocol_(std::move(protocol)) {
    rows_.resize(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) {
        rows_[i].server = std::move(servers[i]);
        rows_[i].work = std::make_shared<RowWork>();
        // Every row has its RowWork from construction on, so the destructor can reach its
        // connection even for rows that never started.
        rows_[i].work->protocol = protocol_;
    }
}

ServerTask::~ServerTask() {
    for (Row& r : rows_) {
        // The connection is aborted before the worker is abandoned so that a blocked worker can
        // return; the worker keeps its RowWork through its own shared_ptr.
        r.work->connection->abort();
        r.worker.abandon();
    }
}

std::vector<TaskRow> ServerTask::rows() const {
    std::vector<TaskRow> out;
    out.reserve(rows_.size());
    for (const Row& r : rows_) out.push_back({r.mac, r.progress});
    return out;
}

void ServerTask::openRows(int waiting) {
    for (Row& r : rows_) {
        r.mac = ov::macText(r.server->mac);
        r.progress = "Starting...";
        r.work->state.store(waiting);
    }
    ticking_ = true;
}

void ServerTask::takeSlots(int waiting) {
    std::vector<std::uint32_t> addresses;
    for (const Row& r : rows_) addresses.push_back(r.server->replyAddress);
    slots_ =
        takeBatch(addresses, [&](std::size_t i) { return rows_[i].work->state.load() == waiting; });
}

void ServerTask::startWorker(std::size_t row, std::function<void(RowWork&)> work) {
    Row& r = rows_[row];
    // A fresh copy is made for each start, so a worker never writes the caller's record.
    r.work->record = privateCopy(*r.server);
    r.worker.start([block = r.work, work = std::move(work)] { work(*block); });
}

void ServerTask::closeAndWait(std::chrono::milliseconds wait, std::chrono::milliseconds total,
                              std::chrono::milliseconds last) {
    const auto begin = std::chrono::steady_clock::now();
    bool running = true;
    while (running) {
        running = false;
        for (std::size_t i : slots_) {
            Row& r = rows_[i];
            if (!r.worker.running()) continue;
            r.work->connection->abort();
            // running stays true while any worker outlasts wait, so the loop repeats; with 100 ms
            // waits and a 5000 ms total, a stuck worker gets at most about 50 rounds.
            running |= !r.worker.waitFor(wait);
        }
        // The total is checked only after each full round, so the loop can overrun it by up to one
        // round.
        if (std::chrono::steady_clock::now() - begin >= total) break;
    }
    for (std::size_t i : slots_) {
        Row& r = rows_[i];
        // A worker still running after the loop gets one last wait of `last` before it is
        // abandoned.
        if (r.worker.running() && !r.worker.waitFor(last)) r.worker.abandon();
    }
}

}  // namespace vexor::tasks
