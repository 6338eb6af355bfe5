/*
 * Classifies run outcomes, collects decoded values while forwarding every row to the wrapped log,
 * and stores runs in a compact interned table. ValueCollector keeps values only after
 * beginDecodedRows and tags each with the count of rows added before it. RunTable::add turns those
 * values into cells whose columns are keyed by interned label ids, with cellRows_ kept parallel to
 * cells_ so a view row can be mapped back to its column. plotLevel turns a cell into a plotted
 * level.
 */
#include "tester/protocol/run_values.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ostrel {

std::string_view runResultText(RunResult result) {
    switch (result) {
        case RunResult::Passed:
            return "passed";
        case RunResult::Timeout:
            return "timeout";
        case RunResult::FailedCheck:
            return "failed check";
        case RunResult::Nak:
            return "NAK";
        case RunResult::ConnectionError:
            return "connection error";
    }
    // Reached only for a value outside the listed enumerators, which then reads as "passed".
    return "passed";
}

RunResult classifyRun(const RunOutcome& outcome) {
    // The order decides precedence: a NAK outranks a failed check, and a failed check or abort
    // outranks a reply, so a replied run passes only with neither flag set.
    if (outcome.nak) return RunResult::Nak;
    if (outcome.checkFailed || outcome.aborted) return RunResult::FailedCheck;
    if (outcome.replied) return RunResult::Passed;
    switch (outcome.result) {
        case kNotOpen:
        case kWriteFailed:
            return RunResult::ConnectionError;
        case kNothingReceived:
            // On TCP nothing at all means the peer closed the connection.
            return outcome.overTcp ? RunResult::ConnectionError : RunResult::Timeout;
        // On TCP a read failure is a connection error unless the socket error is 10060, which
        // stays a timeout; on serial it is always a timeout.
        case kReadFailed:
            return outcome.overTcp && outcome.socketError != 10060 ? RunResult::ConnectionError
                                                                   : RunResult::Timeout;
        default:
            return RunResult::Timeout;
    }
}

void ValueCollector::addLogRow(std::string_view action, std::string_view data) {
    // Heading rows ("*Alarm Status*") carry no value.
    if (decoding_ && !data.empty()) keep(action, std::nullopt, data);
    // Log rows and view rows both count here; setLastData adds none because it edits the last row.
    ++rowsAdded_;
    log_.addLogRow(action, data);
}

void ValueCollector::addViewRow(std::string_view action) {
    ++rowsAdded_;
    log_.addViewRow(action);
}

void ValueCollector::setLastData(std::string_view data) {
    log_.setLastData(data);
}

void ValueCollector::addNumberRow(std::string_view name, long long number) {
    if (decoding_) {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", number);
        keep(name, number, text);
    }
    ++rowsAdded_;
    log_.addNumberRow(name, number);
}

void ValueCollector::keep(std::string_view label, std::optional<long long> number,
                          std::string_view text) {
    // Example: a second "Reserved" within the run gets occurrence 2 and is stored as "Reserved
    // #2", while the first keeps its plain label.
    const int occurrence = ++seen_[std::string(label)];
    DecodedValue value{std::string(label), number, std::string(text), rowsAdded_};
    if (occurrence > 1) value.label += " #" + std::to_string(occurrence);
    values_.push_back(std::move(value));
}

std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

RunHeader runHeader(const RunRequest& run, const RunOutcome& outcome, std::int64_t startedMs) {
    return {startedMs, run.softwareType, run.commandText, outcome.elapsedUs, classifyRun(outcome)};
}

// Ids are dense indices in order of first interning; a repeated text returns its first id.
std::uint32_t RunTable::intern(std::string_view text) {
    if (auto it = stringIds_.find(text); it != stringIds_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(strings_.size());
    strings_.emplace_back(text);
    stringIds_.emplace(strings_.back(), id);
    return id;
}

std::size_t RunTable::add(const RunHeader& header, std::span<const DecodedValue> values) {
    // firstCell marks where this run's cells begin, and cells() ends them at the next run's
    // firstCell, so cells must be appended here only, in run order.
    runs_.push_back({header.timeMs, header.roundTripUs, cells_.size(), intern(header.command),
                     static_cast<std::int16_t>(header.softwareType), header.result});
    for (const DecodedValue& value : values) {
        const std::uint32_t label = intern(value.label);
        // emplace inserts only for a new label id, so a new column takes the current column count
        // as its index and a known label reuses its column.
        auto [it, added] =
            columnOfString_.emplace(label, static_cast<std::uint32_t>(columns_.size()));
        if (added) columns_.push_back(label);
        cells_.push_back(
            {it->second, value.number ? kNumber : intern(value.text), value.number.value_or(0)});
        cellRows_.push_back(static_cast<std::uint32_t>(value.rowOffset));
    }
    return runs_.size() - 1;
}

// Replacing the whole table drops strings_ and stringIds_ together, so no view key outlives its
// string.
void RunTable::clear() {
    *this = RunTable{};
}

RunHeader RunTable::header(std::size_t run) const {
    const Run& r = runs_[run];
    return {r.timeMs, r.softwareType, strings_[r.command], r.roundTripUs, r.result};
}

std::span<const RunTable::Cell> RunTable::cells(std::size_t run) const {
    const std::size_t first = runs_[run].firstCell;
    // The last run's cells reach the end of cells_.
    const std::size_t end = run + 1 < runs_.size() ? runs_[run + 1].firstCell : cells_.size();
    return std::span<const Cell>(cells_).subspan(first, end - first);
}

std::optional<std::size_t> RunTable::findColumn(std::string_view label) const {
    auto id = stringIds_.find(label);
    if (id == stringIds_.end()) return std::nullopt;
    auto column = columnOfString_.find(id->second);
    if (column == columnOfString_.end()) return std::nullopt;
    return column->second;
}

// Linear scan over the run's cells that returns the first cell in that column.
const RunTable::Cell* RunTable::find(std::size_t run, std::size_t column) const {
    for (const Cell& cell : cells(run)) {
        if (cell.column == column) return &cell;
    }
    return nullptr;
}

std::optional<std::size_t> RunTable::columnAtRow(std::size_t run, std::size_t rowOffset) const {
    const std::span<const Cell> runCells = cells(run);
    // cellRows_ runs parallel to cells_, so the run's rows start at the same firstCell index.
    const std::size_t first = runs_[run].firstCell;
    for (std::size_t i = 0; i < runCells.size(); ++i) {
        if (cellRows_[first + i] == rowOffset) return runCells[i].column;
    }
    return std::nullopt;
}

std::optional<double> plotLevel(const RunTable& table, const RunTable::Cell& cell) {
    // Number cells are handled first, since kNumber is not a valid index into the strings. Texts
    // must match exactly: "ON" plots at 1.0, but "on" gets no level.
    if (cell.text == RunTable::kNumber) return static_cast<double>(cell.number);
    static constexpr std::string_view kSet[] = {"Open", "On", "ON", "Yes", "1"};
    static constexpr std::string_view kClear[] = {"Closed", "Off", "OFF", "No", "0"};
    const std::string& text = table.text(cell.text);
    for (std::string_view s : kSet) {
        if (text == s) return 1.0;
    }
    for (std::string_view s : kClear) {
        if (text == s) return 0.0;
    }
    return std::nullopt;
}

}  // namespace ostrel
