/*
 * Tests ValueCollector, classifyRun, RunTable and plotLevel. Each collector test scripts a reply
 * on a ScriptedLink and runs runTransaction through a ValueCollector that wraps a RecordingSink.
 * It then checks which logged rows became DecodedValue entries, with their label, optional number,
 * text and row offset. The classification test maps RunOutcome flags, result codes and socket
 * errors to RunResult values. The table test checks column interning, per-run cells, row-to-column
 * lookup and plot levels.
 */
#include "tester/protocol/run_values.h"

#include <gtest/gtest.h>

#include "tester/protocol/reply_decoder.h"
#include "tester/protocol/testing/frames.h"
#include "tester/protocol/testing/recording_sink.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex;
using testing::RecordingSink;
using testing::ScriptedLink;
using testing::withChecksum;

// Only the ostrel hook is set, and it forwards to decodeOstrelReply, so the other decoder hooks
// stay empty.
Decoders ostrelOnly() {
    Decoders d;
    d.ostrel = [](LogSink& s, auto request, auto reply, int type) {
        decodeOstrelReply(s, request, reply, type);
    };
    return d;
}

// Wraps the bytes in a RunRequest titled "Cmd" and runs it with no message-box callback, so a
// failure can only show up in the rows and the outcome.
RunOutcome runCollected(ScriptedLink& link, ValueCollector& collector, int code, Bytes request,
                        int softwareType) {
    RunRequest r{code, "Cmd", softwareType, 1, std::move(request)};
    return runTransaction(r, link, collector, ostrelOnly(), {});
}

// Get Status of a 4-component type: "Reserved" comes eight times and the headings carry nothing.
TEST(ValueCollector, KeepsDecodedRowsAsValuesAndForwardsEveryRowUnchanged) {
    // The first run goes into a bare RecordingSink, which gives a reference log without the
    // collector in between.
    const Bytes reply = withChecksum(hex("01 35 41 01 85 30"));

    ScriptedLink plainLink;
    plainLink.answers.push_back({static_cast<int>(reply.size()), reply});
    RecordingSink plain;
    runTransaction({0x35, "Cmd", 1, 1, {0x01, 0x35, 0xC9}}, plainLink, plain, ostrelOnly(), {});

    // The second run goes through the collector, and its forwarded rows must match the reference
    // row for row.
    ScriptedLink link;
    link.answers.push_back({static_cast<int>(reply.size()), reply});
    RecordingSink log;
    ValueCollector collector(log);
    const RunOutcome outcome = runCollected(link, collector, 0x35, {0x01, 0x35, 0xC9}, 1);
    ASSERT_TRUE(outcome.replied);

    // The same rows, the clock's apart.
    const auto timed = [](const std::string& action) {
        // Only these two rows carry clock readings, and those differ between the two runs, so
        // their data is not compared.
        return action == "Elapsed Time..." || action == "Request Time:";
    };
    ASSERT_EQ(log.view.size(), plain.view.size());
    for (std::size_t i = 0; i < log.view.size(); ++i) {
        EXPECT_EQ(log.view[i].action, plain.view[i].action) << i;
        if (!timed(log.view[i].action)) {
            EXPECT_EQ(log.view[i].data, plain.view[i].data) << i;
        }
    }
    // The exported log must have the same length as the reference, not just the view.
    ASSERT_EQ(log.log.size(), plain.log.size());
    // rowsAdded counts every forwarded view row, whether or not it became a value.
    EXPECT_EQ(collector.rowsAdded(), log.view.size());

    const auto& values = collector.values();
    std::vector<std::string> labels;
    for (const auto& v : values) labels.push_back(v.label);
    // A repeated label keeps its first spelling and gets "#2", "#3" and so on from its second
    // occurrence. The count runs across the whole reply, which is why "Reserved #8" follows
    // "Regrind". The heading rows produce no values at all.
    const std::vector<std::string> expected = {"Mixer Valve",
                                               "Reserved",
                                               "Reserved #2",
                                               "Reserved #3",
                                               "Reserved #4",
                                               "Reserved #5",
                                               "Reserved #6",
                                               "Reserved #7",
                                               "Mixer Motor",
                                               "Alarm",
                                               "Weigh Bin Valve",
                                               "Additive",
                                               "Color",
                                               "Natural",
                                               "Regrind",
                                               "Reserved #8",
                                               "Alarm Code",
                                               "Alarm Silenced",
                                               "Empty Bin Mix Motor",
                                               "Reserved #9",
                                               "Reserved #10",
                                               "Reserved #11",
                                               "Manual Mode",
                                               "Program Mode",
                                               "Running Mode",
                                               "Soft Stop Mode"};
    EXPECT_EQ(labels, expected);
    for (const auto& v : values) {
        // Every value points at its own row of the view.
        ASSERT_LT(v.rowOffset, log.view.size());
        // rowOffset indexes the collector's own forwarded view, so each value's text equals that
        // row's data.
        EXPECT_EQ(log.view[v.rowOffset].data, v.text) << v.label;
    }
    const auto alarm = std::find_if(values.begin(), values.end(),
                                    [](const DecodedValue& v) { return v.label == "Alarm Code"; });
    ASSERT_NE(alarm, values.end());
    EXPECT_EQ(alarm->number, 5);                      // 0x85 & 0x7F, a number row
    EXPECT_FALSE(values.front().number.has_value());  // "Mixer Valve" is a text row
    EXPECT_EQ(values.front().text, "Open");
}

TEST(ValueCollector, CollectsNothingFromFailedOrUndecodedRuns) {
    struct Case {
        const char* name;
        std::vector<ScriptedLink::Answer> answers;
    };
    // Flipping the low bit of the last byte turns the passing frame into one that fails its check.
    const Bytes good = withChecksum(hex("01 10 02 07 00 2A 00 00 00 00 00 00"));
    Bytes bad = good;
    bad.back() ^= 1;
    const Case cases[] = {
        {"timeout", {{0, {}}}},
        {"failed check", {{static_cast<int>(bad.size()), bad}}},
    };
    for (const Case& c : cases) {
        ScriptedLink link;
        link.answers.assign(c.answers.begin(), c.answers.end());
        RecordingSink log;
        ValueCollector collector(log);
        runCollected(link, collector, 0x10, {0x01, 0x10, 0xEE}, 7);
        EXPECT_TRUE(collector.values().empty()) << c.name;
        // Failed runs still log their rows; only the value list stays empty.
        EXPECT_FALSE(log.view.empty()) << c.name;
    }
    // The same reply that passes: the rows before the decoded ones ("Elapsed Time...",
    // "Checksum...") are not values.
    ScriptedLink link;
    link.answers.push_back({static_cast<int>(good.size()), good});
    RecordingSink log;
    ValueCollector collector(log);
    runCollected(link, collector, 0x10, {0x01, 0x10, 0xEE}, 7);
    // Five values come from the decoded rows, and the transaction's own rows are left out.
    ASSERT_EQ(collector.values().size(), 5u);
    EXPECT_EQ(collector.values()[0].label, "System Type");
    EXPECT_EQ(collector.values()[2].label, "Cycle Count");
    EXPECT_EQ(collector.values()[2].number, 42);
}

// The multi-packet parameter sequence feeds its final listing into the collector, one value per
// name and number pair.
TEST(ValueCollector, ParameterDumpListingIsCollected) {
    // One packet announcing one packet: names ABC DEF, END, values 1 and 2.
    const Bytes reply =
        withChecksum(hex("01 16 00 01 00 01 41 42 43 44 45 46 45 4E 44 00 01 00 02"));
    ScriptedLink link;
    link.answers.push_back({static_cast<int>(reply.size()), reply});
    RecordingSink log;
    ValueCollector collector(log);
    // The request bytes are empty because the parameter sequence sends its own packet requests.
    runCollected(link, collector, kGetAllParameters, {}, 7);
    ASSERT_EQ(collector.values().size(), 2u);
    EXPECT_EQ(collector.values()[0].label, "ABC");
    EXPECT_EQ(collector.values()[1].number, 2);
}

// Flags are tested on outcomes that replied, and result codes on outcomes that did not. An aborted
// run counts as a failed check. Over serial, results 0, -3 and -4 are timeouts. Over TCP, -4 is a
// timeout with socket error 10060 but a connection error with 104, and 0 is a connection error. A
// result of -1 over serial and -2 over TCP are connection errors.
TEST(ClassifyRun, OutcomesGiveTheCsvResults) {
    struct Case {
        RunOutcome outcome;
        RunResult expected;
    };
    auto replied = [] {
        RunOutcome o;
        o.replied = true;
        o.result = 9;
        return o;
    };
    auto failed = [](int result, bool tcp, int socketError = 0) {
        RunOutcome o;
        o.result = result;
        o.overTcp = tcp;
        o.socketError = socketError;
        return o;
    };
    RunOutcome checkFailed = replied();
    checkFailed.checkFailed = true;
    RunOutcome nak = replied();
    nak.nak = true;
    RunOutcome aborted = replied();
    aborted.aborted = true;
    const Case cases[] = {
        {replied(), RunResult::Passed},
        {checkFailed, RunResult::FailedCheck},
        {nak, RunResult::Nak},
        {aborted, RunResult::FailedCheck},
        {failed(0, false), RunResult::Timeout},
        {failed(-3, false), RunResult::Timeout},
        {failed(-4, false), RunResult::Timeout},
        {failed(-4, true, 10060), RunResult::Timeout},
        {failed(-4, true, 104), RunResult::ConnectionError},
        {failed(0, true), RunResult::ConnectionError},
        {failed(-1, false), RunResult::ConnectionError},
        {failed(-2, true), RunResult::ConnectionError},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifyRun(c.outcome), c.expected)
            << c.outcome.result << " tcp " << c.outcome.overTcp;
    }
}

TEST(RunTable, ColumnsAreTheUnionInOrderOfFirstAppearance) {
    RunTable table;
    // Each DecodedValue gives the label, the optional number, the text and the row offset, in that
    // order.
    const std::vector<DecodedValue> first = {{"A", 1, "1", 0}, {"B", std::nullopt, "Open", 1}};
    const std::vector<DecodedValue> second = {{"C", 3, "3", 0}, {"A", 4, "4", 1}};
    // Each header gives the time in milliseconds, the software type, the command text, the round
    // trip in microseconds and the result.
    table.add({1000, 7, "Cmd 35", 10, RunResult::Passed}, first);
    table.add({2000, 7, "Cmd 35", 0, RunResult::Timeout}, {});
    table.add({3000, 3, "Cmd 03", 12, RunResult::Passed}, second);

    // Columns are the union of labels in the order they first appear: A and B come from run 0 and
    // C from run 2. The second A reuses column 0.
    ASSERT_EQ(table.columnCount(), 3u);
    EXPECT_EQ(table.columnLabel(0), "A");
    EXPECT_EQ(table.columnLabel(1), "B");
    EXPECT_EQ(table.columnLabel(2), "C");
    EXPECT_EQ(table.findColumn("C"), 2u);
    // Command texts go into the same string store but never become columns.
    EXPECT_FALSE(table.findColumn("Cmd 35").has_value());  // interned, but not a label

    EXPECT_EQ(table.runCount(), 3u);
    // A run added with no values has no cells.
    EXPECT_TRUE(table.cells(1).empty());
    EXPECT_EQ(table.header(2).command, "Cmd 03");
    EXPECT_EQ(table.header(1).result, RunResult::Timeout);
    const RunTable::Cell* b = table.find(0, 1);
    ASSERT_NE(b, nullptr);
    // Text cells hold an id into the table's string store, which text() resolves.
    EXPECT_EQ(table.text(b->text), "Open");
    const RunTable::Cell* a = table.find(2, 0);
    ASSERT_NE(a, nullptr);
    // Number cells mark their text with kNumber and keep the value in number.
    EXPECT_EQ(a->text, RunTable::kNumber);
    EXPECT_EQ(a->number, 4);
    // Run 2 has no B value, so the lookup returns null rather than a cell.
    EXPECT_EQ(table.find(2, 1), nullptr);
    // columnAtRow maps a run's row offset to a column. In run 2, offset 1 was A, so it gives
    // column 0; in run 0, offset 1 was B, so it gives column 1; no run row sits at offset 2.
    EXPECT_EQ(table.columnAtRow(2, 1), 0u);  // "A" was the run's second row
    EXPECT_EQ(table.columnAtRow(0, 1), 1u);
    EXPECT_FALSE(table.columnAtRow(0, 2).has_value());

    // A number plots as itself, "Open" plots as 1.0 and "Closed" as 0.0. A text such as "Running"
    // has no level.
    EXPECT_EQ(plotLevel(table, *a), 4.0);
    EXPECT_EQ(plotLevel(table, *b), 1.0);  // "Open"
    table.add({4000, 3, "Cmd 03", 12, RunResult::Passed},
              std::vector<DecodedValue>{{"B", std::nullopt, "Closed", 0},
                                        {"D", std::nullopt, "Running", 1}});
    EXPECT_EQ(plotLevel(table, *table.find(3, 1)), 0.0);
    EXPECT_FALSE(plotLevel(table, *table.find(3, 3)).has_value());

    // Moving the table keeps its column index, and clear() drops both the runs and the columns.
    RunTable moved = std::move(table);
    EXPECT_EQ(moved.findColumn("B"), 1u);
    moved.clear();
    EXPECT_EQ(moved.runCount(), 0u);
    EXPECT_EQ(moved.columnCount(), 0u);
}

}  // namespace
}  // namespace ostrel
