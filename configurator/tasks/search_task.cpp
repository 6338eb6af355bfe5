/*
 * Drives a search. start() launches the search thread on the shared context. Each tick() turns
 * newly published records into rows, updates the countdown status, and moves rows through
 * detected, waiting, identity, loading and finished. Only one batch of rows (slots_) has workers
 * at a time, and a new batch is taken only when every slot row has finished. Each row's workers
 * share a RowWork through a shared_ptr, so the destructor can abort and abandon them without
 * waiting. stop() escalates from stopping the search to setting the force flag that tick() acts
 * on.
 */
#include "configurator/tasks/search_task.h"

#include <algorithm>
#include <cstdio>

#include "configurator/protocol/model_table.h"
#include "configurator/tasks/batches.h"

namespace vexor::tasks {
namespace {

using std::chrono::milliseconds;

// The countdown restarts at 5 s whenever a tick finds a new server and loses kTickMs on each tick
// that finds none; for example, 50 quiet ticks bring it from 5000 to 0.
constexpr int kCountdownMs = 5000;
constexpr int kTickMs = 100;

// Strips the failed bit, so kFinished | kFailed gives kFinished.
int low(int state) {
    return state & 0xFFF;
}

}  // namespace

SearchTask::SearchTask(std::shared_ptr<const ProtocolContext> protocol,
                       std::shared_ptr<SearchContext> context, bool byAddress)
    : protocol_(std::move(protocol)), context_(std::move(context)), byAddress_(byAddress) {}

SearchTask::~SearchTask() {
    // Both flags are raised so that the search and every identity worker see a stop before their
    // threads are abandoned; the workers keep their RowWork alive through their own shared_ptr.
    context_->stop.store(1);
    force_->store(1);
    for (Row& r : rows_) {
        r.work->connection->abort();
        r.worker.abandon();
    }
    search_.abandon();
}

std::vector<TaskColumn> SearchTask::columns() const {
    return {{"Model", 70}, {"IP Address", 120}, {"MAC Address", 120}, {"Progress", 100}};
}

void SearchTask::start() {
    char text[64];
    // Both counts read 0 until the first tick rewrites the status.
    std::snprintf(text, sizeof text, "Total Count = %d, timeout = %dsec\n", 0, 0);
    status_ = text;
    countdownMs_ = kCountdownMs;
    search_.start([protocol = protocol_, context = context_] { search(*protocol, *context); });
    ticking_ = true;
}

void SearchTask::tick() {
    if (!ticking_) return;
    // New servers since the last tick; the search publishes each record before it counts it.
    const auto found = static_cast<std::size_t>(context_->found.load(std::memory_order_acquire));
    // Rows are appended in index order from rows_.size() up to found, so row i always holds
    // servers.items[i].
    if (found > rows_.size()) {
        for (std::size_t i = rows_.size(); i < found; ++i) {
            Row& r = rows_.emplace_back();
            r.work = std::make_shared<RowWork>();
            r.work->protocol = protocol_;
            r.work->record = context_->servers.items[i];
            r.work->force = force_;
            const ServerRecord& s = *r.work->record;
            // The texts are taken now: the workers write the record while the row is shown.
            r.model = modelLabel(s.model);
            r.replyAddress = s.replyAddress;
            r.address = ov::dottedText(ov::Ipv4Address::fromNetworkOrder(s.replyAddress));
            r.mac = ov::macText(s.mac);
        }
        countdownMs_ = kCountdownMs;
    } else {
        countdownMs_ = std::max(0, countdownMs_ - kTickMs);
    }

    char text[96];
    // After a stop, or once the countdown reaches 0, the status switches to the stopping text.
    if (context_->stop.load() == 0 && countdownMs_ > 0)
        std::snprintf(text, sizeof text, "%d Vexor(s) found, timeout = %d seconds\n",
                      static_cast<int>(rows_.size()), countdownMs_ / 1000);
    else
        std::snprintf(text, sizeof text, "Stopping, please wait...\n");
    status_ = text;

    const bool force = force_->load() != 0;
    // forceRows runs before the texts are set, so the forced rows already read "Fail" on this
    // tick.
    if (force) forceRows();
    // The texts as the states stand before this tick moves them on, so that a new row reads
    // "Detected" until the next tick.
    for (Row& r : rows_) {
        r.progress = "Wait...";
        if (r.state == kDetected) r.progress = "Detected";
        if (r.state == kFinished) r.progress = "Finish";
        if (r.state == (kFinished | kFailed)) r.progress = "Fail";
    }

    const bool allFinished = std::all_of(rows_.begin(), rows_.end(),
                                         [](const Row& r) { return low(r.state) == kFinished; });
    // all_of is true when there are no rows, so if no server was found the task ends as soon as
    // the search thread has returned.
    if (allFinished && !search_.running()) {
        end(TaskOutcome::Ok);
        return;
    }
    if (force) {
        // While forced, the search and each slot worker get up to kTickMs and are then abandoned;
        // the rows are not advanced any further.
        if (!search_.waitFor(milliseconds(kTickMs))) search_.abandon();
        for (std::size_t i : slots_)
            if (!rows_[i].worker.waitFor(milliseconds(kTickMs))) rows_[i].worker.abandon();
        return;
    }

    for (Row& r : rows_)
        if (r.state == kDetected) r.state = kWaiting;
    advanceSlots();
}

void SearchTask::forceRows() {
    for (Row& r : rows_) {
        if (low(r.state) == kFinished) continue;
        // Only a Loading row has a connection to abort; an Identity row's worker is left to see
        // the force flag it was given.
        if (r.state == kLoading) r.work->connection->abort();
        r.state = kFinished | kFailed;
    }
}

void SearchTask::advanceSlots() {
    bool busy = false;
    // Each slot row moves at most one step per call.
    for (std::size_t i : slots_) {
        Row& r = rows_[i];
        RowWork& w = *r.work;
        if (r.state == kWaiting) {
            // Fixed is set on the shared record before the worker starts, so the identity query
            // sees it.
            if (byAddress_) w.record->flags |= kFlagFixed;
            r.worker.start([work = r.work] {
                SocketSet sockets;
                work->result.store(
                    identityWorker(*work->protocol, sockets, *work->record, *work->force));
            });
            r.state = kIdentity;
        } else if (r.state == kIdentity && !r.worker.running()) {
            // Joins the worker that has returned, so result and record are read after it is done.
            r.worker.waitFor(milliseconds(0));
            if (w.result.load() != kOk) {
                r.state = kFinished | kFailed;
            } else if (w.record->passwordSet & 1) {
                r.state = kFinished;  // its configuration waits for the password
            } else {
                r.worker.start([work = r.work] {
                    const Result rc =
                        getConfiguration(*work->protocol, *work->record, *work->connection);
                    // A model without a family row is still a server found.
                    work->result.store(rc == kErrNoFamily ? kOk : rc);
                });
                r.state = kLoading;
            }
        } else if (r.state == kLoading && !r.worker.running()) {
            r.worker.waitFor(milliseconds(0));
            // A failed load gives kFinished | kFailed; a success gives plain kFinished, which
            // finishedServers hands out.
            r.state = kFinished | (w.result.load() != kOk ? kFailed : 0);
        }
        busy |= low(r.state) != kFinished;
    }
    // A new batch is taken only when every slot row has finished. On the first tick slots_ is
    // empty, so busy stays false and the first batch is taken at once.
    if (busy) return;
    std::vector<std::uint32_t> addresses;
    for (const Row& r : rows_) addresses.push_back(r.replyAddress);
    // takeBatch gets every row's address but picks only among Waiting rows; rows found while a
    // batch runs wait for the next batch.
    slots_ = takeBatch(addresses, [&](std::size_t i) { return rows_[i].state == kWaiting; });
}

void SearchTask::stop() {
    // The first press only stops the search; every later press sets force.
    if (presses_++ == 0)
        context_->stop.store(1);
    else
        force_->store(1);
}

void SearchTask::stopKey() {
    context_->stop.store(1);
}

std::vector<TaskRow> SearchTask::rows() const {
    std::vector<TaskRow> out;
    out.reserve(rows_.size());
    for (const Row& r : rows_) out.push_back({r.model, r.address, r.mac, r.progress});
    return out;
}

std::vector<std::shared_ptr<ServerRecord>> SearchTask::finishedServers() const {
    std::vector<std::shared_ptr<ServerRecord>> out;
    // Empty before the end, since rows may still be changing until then.
    if (!ended()) return out;
    for (const Row& r : rows_)
        if (r.state == kFinished) out.push_back(r.work->record);
    return out;
}

}  // namespace vexor::tasks
