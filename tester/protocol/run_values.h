// The decoded values of the runs, kept as values rather than as log text: what the plot and the
// CSV export read.
//
// A ValueCollector stands between the transaction and the command log for one run: it forwards
// every row and keeps the decoded ones (number rows as numbers, text rows as texts). A label that
// comes again within one run is numbered from its second occurrence on ("Reserved #2"), so each
// value has a column of its own. A RunTable holds the runs compactly (16 bytes per value, texts
// interned) so that an hour of auto resend fits.
//
// Error model: nothing throws but std::bad_alloc. Thread rules: one thread; no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tester/protocol/log_sink.h"
#include "tester/protocol/transaction.h"

namespace ostrel {

enum class RunResult : std::uint8_t { Passed, Timeout, FailedCheck, Nak, ConnectionError };

// "passed", "timeout", "failed check", "NAK", "connection error".
std::string_view runResultText(RunResult result);
// No reply: "timeout" unless the TCP connection was refused, reset or closed by the peer.
RunResult classifyRun(const RunOutcome& outcome);

struct DecodedValue {
    std::string label;
    std::optional<long long> number;  // set for number rows
    std::string text;                 // the row's data text (number rows: the printed number)
    std::size_t rowOffset = 0;        // view rows added by the run before this one
};

class ValueCollector : public LogSink {
public:
    explicit ValueCollector(LogSink& log) : log_(log) {}

    void addLogRow(std::string_view action, std::string_view data) override;
    void addViewRow(std::string_view action) override;
    void setLastData(std::string_view data) override;
    void addNumberRow(std::string_view name, long long number) override;
    void beginDecodedRows() override { decoding_ = true; }

    const std::vector<DecodedValue>& values() const { return values_; }
    // View rows the run has added so far.
    std::size_t rowsAdded() const { return rowsAdded_; }

private:
    void keep(std::string_view label, std::optional<long long> number, std::string_view text);

    LogSink& log_;
    bool decoding_ = false;
    std::size_t rowsAdded_ = 0;
    std::vector<DecodedValue> values_;
    std::unordered_map<std::string, int> seen_;
};

// When and how a run went, without its values.
struct RunHeader {
    std::int64_t timeMs = 0;  // wall clock, milliseconds since the Unix epoch
    int softwareType = -1;
    std::string command;
    std::int64_t roundTripUs = 0;  // meaningful only when the run got a reply
    RunResult result = RunResult::Passed;
};

// Milliseconds since the Unix epoch, now.
std::int64_t wallClockMs();
RunHeader runHeader(const RunRequest& run, const RunOutcome& outcome, std::int64_t startedMs);

class RunTable {
public:
    struct Cell {
        std::uint32_t column;
        std::uint32_t text;  // kNumber: the cell holds `number`
        std::int64_t number;
    };
    static constexpr std::uint32_t kNumber = 0xFFFFFFFFu;

    RunTable() = default;
    // The string index points into the table's own strings: moving keeps them, copying would not.
    RunTable(const RunTable&) = delete;
    RunTable& operator=(const RunTable&) = delete;
    RunTable(RunTable&&) = default;
    RunTable& operator=(RunTable&&) = default;

    // Appends one run; returns its index.
    std::size_t add(const RunHeader& header, std::span<const DecodedValue> values);
    void clear();

    std::size_t runCount() const { return runs_.size(); }
    RunHeader header(std::size_t run) const;
    std::span<const Cell> cells(std::size_t run) const;

    // Columns in order of first appearance over all runs.
    std::size_t columnCount() const { return columns_.size(); }
    const std::string& columnLabel(std::size_t column) const { return strings_[columns_[column]]; }
    std::optional<std::size_t> findColumn(std::string_view label) const;
    const std::string& text(std::uint32_t id) const { return strings_[id]; }

    // The cell of that column in that run, if the run has it.
    const Cell* find(std::size_t run, std::size_t column) const;
    // The column of the value shown `rowOffset` view rows after the run's first row, if any.
    std::optional<std::size_t> columnAtRow(std::size_t run, std::size_t rowOffset) const;

private:
    struct Run {
        std::int64_t timeMs;
        std::int64_t roundTripUs;
        std::uint64_t firstCell;
        std::uint32_t command;
        std::int16_t softwareType;
        RunResult result;
    };
    std::uint32_t intern(std::string_view text);

    std::vector<Run> runs_;
    std::vector<Cell> cells_;
    std::vector<std::uint32_t> cellRows_;  // each cell's DecodedValue::rowOffset
    std::vector<std::uint32_t> columns_;   // string ids of the labels
    std::unordered_map<std::uint32_t, std::uint32_t> columnOfString_;
    std::deque<std::string> strings_;  // a deque: the map's keys point into its items
    std::unordered_map<std::string_view, std::uint32_t> stringIds_;
};

// The level a value plots at: a number as it is; a two-state flag as the decoders write them
// ("Open"/"Closed", "On"/"Off", "ON"/"OFF", "Yes"/"No", "1"/"0") as 1 or 0; other texts none.
std::optional<double> plotLevel(const RunTable& table, const RunTable::Cell& cell);

}  // namespace ostrel
