/*
 * Tests the CSV export: csvField quoting, spreadsheetText guarding against formula starts,
 * isoLocalTime formatting, and writeValuesCsv on a RunTable, both to a stream and to a file path
 * with an error string. UtcTime sets the process time zone to UTC, so the local-time output has
 * fixed expected text.
 */
#include "tester/protocol/values_csv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

namespace ostrel {
namespace {

class UtcTime : public ::testing::Test {
protected:
    // setenv plus tzset changes the time zone for the whole process, including any tests that run
    // afterwards.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST(CsvField, QuotesOnlyWhatRfc4180Needs) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Quotes are added for a comma, a quote, CR or LF, and a leading or trailing space. Inner
    // quotes are doubled, and an empty field stays empty.
    const Case cases[] = {
        {"Hopper 1", "Hopper 1"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"Line\r\nTwo", "\"Line\r\nTwo\""},
        {"lf\nonly", "\"lf\nonly\""},
        {" padded", "\" padded\""},
        {"Grams ", "\"Grams \""},
        {"M\xC3\xA9lange", "M\xC3\xA9lange"},  // UTF-8 goes through untouched
    };
    for (const Case& c : cases) EXPECT_EQ(csvField(c.in), c.out) << c.in;
}

TEST(SpreadsheetText, ControllerTextsNeverBecomeFormulas) {
    struct Case {
        const char* in;
        const char* out;
    };
    // An apostrophe is prefixed when the text starts with =, +, -, @, a tab or their full-width
    // forms, after leading blanks, including Unicode spaces, are skipped. A well-formed signed
    // number is left alone, while a lone "-", "-2-1" or "-1e" still gets the prefix. A leading
    // blank also keeps a number from being exempt.
    const Case cases[] = {
        {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
        {"+1+1", "'+1+1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"-1+2", "'-1+2"},
        {"\tx", "'\tx"},
        {"Open", "Open"},
        {"", ""},
        {"a=b", "a=b"},
        // Spreadsheets skip these before they look for a formula.
        {" =1+1", "' =1+1"},
        {"\n=1+1", "'\n=1+1"},
        {"\u00A0=1+1", "'\u00A0=1+1"},                // no-break space
        {"\u200B@SUM(A1)", "'\u200B@SUM(A1)"},        // zero-width space
        {"\uFEFF+1+1", "'\uFEFF+1+1"},                // byte-order mark
        {" \u3000\u2003-1+2", "' \u3000\u2003-1+2"},  // ideographic and em spaces
        // Full-width forms that some spreadsheets fold to their ASCII twins.
        {"\uFF1D1+1", "'\uFF1D1+1"},
        {"\uFF0B1", "'\uFF0B1"},
        {"\uFF0D1", "'\uFF0D1"},
        {"\uFF20SUM(A1)", "'\uFF20SUM(A1)"},
        // Blanks before ordinary text are left alone; a lone or broken sequence is no formula.
        {" Open", " Open"},
        {"\u00A0", "\u00A0"},
        {"\xEF\xBC", "\xEF\xBC"},
        // A plain number stays a number for the reader, whatever its sign.
        {"-2", "-2"},
        {"+15", "+15"},
        {"-0.25", "-0.25"},
        {"-1.5e3", "-1.5e3"},
        {"-", "'-"},
        {"-2-1", "'-2-1"},
        {"-1e", "'-1e"},
        {"-.", "'-."},
        {" -2", "' -2"},
    };
    for (const Case& c : cases) EXPECT_EQ(spreadsheetText(c.in), c.out) << c.in;

    // Labels and text cells both go through the guard, so "=1+" and "=cmd" get the apostrophe. The
    // number cell -3 and the text "-2" are written unchanged.
    RunTable table;
    table.add({0, 6, "Cmd 45 - Get Parameter", 1, RunResult::Passed},
              std::vector<DecodedValue>{{"=1+", 7, "7", 0},
                                        {"Name", std::nullopt, "=cmd", 0},
                                        {"Alarm Code", -3, "-3", 0},
                                        {"Heat %", std::nullopt, "-2", 0}});
    std::ostringstream out;
    writeValuesCsv(out, table);
    EXPECT_NE(out.str().find(",'=1+,Name,Alarm Code,Heat %\r\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(",passed,7,'=cmd,-3,-2\r\n"), std::string::npos) << out.str();
}

TEST_F(UtcTime, IsoLocalTimeHasMilliseconds) {
    // At -1 ms, the time rolls back to the previous second with .999, so the milliseconds are
    // floored rather than truncated toward zero.
    EXPECT_EQ(isoLocalTime(0), "1970-01-01T00:00:00.000");
    EXPECT_EQ(isoLocalTime(1797241124123), "2026-12-14T09:38:44.123");
    EXPECT_EQ(isoLocalTime(-1), "1969-12-31T23:59:59.999");
}

TEST_F(UtcTime, OneLinePerRunWithTheUnionOfLabels) {
    RunTable table;
    table.add({1797241124123, 6, "Cmd 35 - Get Status", 873, RunResult::Passed},
              std::vector<DecodedValue>{{"Alarm Code", 5, "5", 0},
                                        {"Mixer Valve", std::nullopt, "Open", 0}});
    table.add({1797241124133, 6, "Cmd 35 - Get Status", 3000123, RunResult::Timeout}, {});
    table.add({1797241124143, 6, "Cmd 10, \"Totals\"", 900, RunResult::FailedCheck}, {});
    table.add({1797241124153, 3, "Cmd 03", 1200, RunResult::Nak},
              std::vector<DecodedValue>{{"Name", std::nullopt, "a,\"b\"", 0},
                                        {"Alarm Code", -7, "-7", 0}});
    table.add({1797241124163, 3, "Cmd 03", 0, RunResult::ConnectionError}, {});

    std::ostringstream out;
    writeValuesCsv(out, table);
    // Software types 6 and 3 are written as names. Round trips are blank for timeout and
    // connection-error runs. Result words are lowercase except NAK. Missing cells stay empty, and
    // every line ends in CRLF.
    EXPECT_EQ(out.str(),
              "time,software type,command,round trip (us),result,Alarm Code,Mixer Valve,Name\r\n"
              "2026-12-14T09:38:44.123,Dalen/12,Cmd 35 - Get Status,873,passed,5,Open,\r\n"
              "2026-12-14T09:38:44.133,Dalen/12,Cmd 35 - Get Status,,timeout,,,\r\n"
              "2026-12-14T09:38:44.143,Dalen/12,\"Cmd 10, \"\"Totals\"\"\",900,failed check,,,\r\n"
              "2026-12-14T09:38:44.153,Modbus,Cmd 03,1200,NAK,-7,,\"a,\"\"b\"\"\"\r\n"
              "2026-12-14T09:38:44.163,Modbus,Cmd 03,,connection error,,,\r\n");
}

TEST(ValuesCsvFile, UnwritablePathFails) {
    RunTable table;
    std::string error;
    // When the file cannot be opened, the call returns false and fills error with the path, a
    // colon and the system message.
    EXPECT_FALSE(writeValuesCsv("/nonexistent-dir/values.csv", table, error));
    EXPECT_EQ(error, "/nonexistent-dir/values.csv: No such file or directory");
}

}  // namespace
}  // namespace ostrel
