// ostrel-cli end to end against ostrel-sim over loopback TCP and a pseudo-terminal.
#include "tester/cli/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/scratch_folder.h"
#include "tests/support/sim_process.h"

namespace ostrel::cli {
namespace {

using ov::testing::Sim;
using ov::testing::SimProcess;

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Everything one call of run leaves behind: its exit status and the text it wrote to each of its
// two streams.
struct Result {
    int status;
    std::string out;
    std::string err;
    // Splits the captured standard output at newlines; getline drops each newline and a final
    // newline adds no empty row, so "a\nb\n" gives the two rows "a" and "b", tabs kept inside
    // them.
    std::vector<std::string> lines() const {
        std::vector<std::string> rows;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) rows.push_back(line);
        return rows;
    }
};

// Calls run in-process with string streams in place of std::cout and std::cerr, so each test can
// read the exact text that main would print.
Result cli(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = run(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(OstrelCli, GetTotalsOverTcpAndPtyWritesTheRows) {
    SimProcess sim;
    // With --pty the simulator also offers a pseudo-terminal, which the loop below opens as a
    // serial port; an empty path would leave the serial route nothing to open.
    ASSERT_TRUE(sim.start(Sim::Ostrel, {"--pty"}));
    ASSERT_FALSE(sim.pty().empty());
    // The same command goes over both routes, and every expectation in the loop must hold for
    // each, so the printed rows must not depend on the link.
    for (const auto& route : {std::vector<std::string>{"--tcp", sim.tcpAddress()},
                              std::vector<std::string>{"--serial", sim.pty(), "--baud", "9600"}}) {
        std::vector<std::string> args = route;
        args.insert(args.end(), {"--type", "0", "--command", "10"});
        const Result r = cli(args);
        EXPECT_EQ(r.status, kExitOk) << r.err;
        const auto rows = r.lines();
        // The size check guards the indexed rows below; the elapsed-time and checksum rows are
        // matched anywhere in the output instead, as their position depends on what the reply
        // decodes to.
        ASSERT_GE(rows.size(), 8u) << r.out;
        EXPECT_EQ(rows[0], "Cmd 10 - Get Totals\t");
        EXPECT_THAT(
            rows[1],
            MatchesRegex("Request Time:\t[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4}"));
        EXPECT_EQ(rows[2], "Sending Command...\t3 Bytes");
        // Each request byte is printed as two hex digits and a trailing space, after a tab that
        // puts it in the value column.
        EXPECT_EQ(rows[3], "\t01 10 EE ");
        EXPECT_THAT(rows[4], MatchesRegex("Receiving\\.\\.\\.\t[0-9]+ Bytes"));
        // MatchesRegex must match the whole text, so (.|\n)* lets the pattern span lines; the
        // elapsed-time row must be directly followed by a passed checksum row.
        EXPECT_THAT(
            r.out,
            MatchesRegex(
                "(.|\n)*\nElapsed Time\\.\\.\\.\t[0-9]+ us\nChecksum\\.\\.\\.\tPassed\n(.|\n)*"));
    }
}

TEST(OstrelCli, RepeatEndsWithStatisticsAndExportAppendsCrLfRows) {
    SimProcess sim;
    ASSERT_TRUE(sim.start(Sim::Ostrel, {}));
    const ov::testing::ScratchFolder scratch;
    const std::string file = scratch.file("ostrel-cli-export.log");
    // The command is given as 0x10 here, yet the rows read "Cmd 10", as they do for the plain 10
    // above; --interval 0 runs the five exchanges back to back.
    const Result r = cli({"--tcp", sim.tcpAddress(), "--type", "Dalen/12", "--command", "0x10",
                          "--repeat", "5", "--interval", "0", "--export", file});
    EXPECT_EQ(r.status, kExitOk) << r.err;
    // The pattern ends at the summary's newline, so the summary is the last output, and it counts
    // all five runs with no timeouts, failed checks or NAKs.
    EXPECT_THAT(
        r.out,
        MatchesRegex("(.|\n)*summary\tcount 5, min [0-9]+ us, mean [0-9]+ us, p95 [0-9]+ us, max "
                     "[0-9]+ us; timeouts 0, failed checks 0, NAKs 0\n"));
    // Binary mode keeps the CR LF line ends in the string as written.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind at position 0 is a starts-with check; in the export the view's tab becomes a space and
    // each row ends in CR LF, so "Cmd 10 - Get Totals\t" becomes "Cmd 10 - Get Totals \r\n".
    EXPECT_EQ(text.rfind("Cmd 10 - Get Totals \r\nRequest Time: ", 0), 0u) << text.substr(0, 80);
    EXPECT_THAT(text, HasSubstr("\r\nSending Command... 3 Bytes\r\n 01 10 EE \r\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Receiving...")))
        << "view-only rows are not exported";
    // Counts the command rows; moving one past each hit keeps find from returning the same place
    // again, and five means one exported block per run.
    std::size_t commands = 0;
    for (std::size_t at = 0; (at = text.find("Cmd 10 - Get Totals \r\n", at)) != std::string::npos;
         ++at)
        ++commands;
    EXPECT_EQ(commands, 5u);
}

TEST(OstrelCli, FailuresAndRefusalsSetTheExitStatus) {
    SimProcess closing;
    // With --close no reply arrives: the error names the closed connection, and the log still
    // shows the Receiving row with the time-out text.
    ASSERT_TRUE(closing.start(Sim::Ostrel, {"--close"}));
    const Result closed = cli({"--tcp", closing.tcpAddress(), "--type", "0", "--command", "10"});
    EXPECT_EQ(closed.status, kExitFailed);
    EXPECT_EQ(closed.err, "Connection Error: Error: Connection closed by remote host.\n");
    EXPECT_THAT(closed.out, HasSubstr("Receiving...\tTimed out while sending command\n"));

    SimProcess bad;
    // With --bad-check a reply arrives but fails its checksum, which alone is enough for status 1.
    ASSERT_TRUE(bad.start(Sim::Ostrel, {"--bad-check"}));
    const Result failed = cli({"--tcp", bad.tcpAddress(), "--type", "0", "--command", "10"});
    EXPECT_EQ(failed.status, kExitFailed);
    EXPECT_THAT(failed.out, HasSubstr("Checksum...\tFailed\n"));

    // A serial port that cannot be opened is a failed run (1), not a usage error (2).
    const Result noPort =
        cli({"--serial", "/dev/ostrel-no-such-port", "--type", "0", "--command", "10"});
    EXPECT_EQ(noPort.status, kExitFailed);
    EXPECT_EQ(noPort.err, "Error: Unable to open COM port.\n");

    // A port with no listener gets the connection refused, which prints the two-line network
    // message.
    const int closedPort = ov::testing::freeTcpPort();  // nobody listens there now
    const Result refused =
        cli({"--tcp", "127.0.0.1:" + std::to_string(closedPort), "--type", "0", "--command", "10"});
    EXPECT_EQ(refused.status, kExitFailed);
    EXPECT_EQ(refused.err,
              "Network Error: Unable to connect to the specified IP address.\n"
              "Please check your connections and settings.\n");

    SimProcess sim;
    ASSERT_TRUE(sim.start(Sim::Ostrel, {}));
    // The simulator is live and every other argument is valid, so only the device ID causes the
    // refusal; status 2 and an empty standard output show that nothing was run.
    const Result badId =
        cli({"--tcp", sim.tcpAddress(), "--type", "0", "--command", "10", "--device", "256"});
    EXPECT_EQ(badId.status, kExitUsage);
    EXPECT_EQ(badId.err, "Error: The specified device ID is not valid!\n");
    EXPECT_EQ(badId.out, "");
}

TEST(OstrelCli, UsageErrorsNameWhatIsWrong) {
    // Each case pairs the arguments with a piece of the expected message; HasSubstr lets the text
    // around that piece change.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Arguments are checked in order: "--bogus" fails before "--help" is reached, and
    // "--list-fields 0 13" still fails on its malformed --field.
    const Case cases[] = {
        {{"--type", "0", "--command", "10"}, "give exactly one of --tcp and --serial"},
        {{"--tcp", "127.0.0.1", "--type", "Nonesuch", "--command", "10"},
         "unknown software type 'Nonesuch'"},
        {{"--tcp", "127.0.0.1", "--type", "8", "--command", "10"}, "has no command list"},
        {{"--tcp", "127.0.0.1", "--type", "0", "--command", "EE"}, "has no command 'EE'"},
        {{"--tcp", "127.0.0.1", "--type", "0", "--command", "10", "--field", "entry1=5"},
         "field entry1 is not shown; this command shows no fields"},
        {{"--list-fields", "0", "13", "--field", "x"},
         "--field: 'x' is not NAME=VALUE (NAME: choice1..choice15, entry1..entry15, "
         "address1..address3)"},
        {{"--tcp", "127.0.0.1", "--type", "0", "--command", "10", "--repeat", "0"},
         "--repeat: '0' is not a whole number from 1 to 100000000"},
        {{"--list-fields", "0"}, "--list-fields: 2 required TYPE CMD missing"},
        {{"--list-types=yes"}, "--list-types: takes no value"},
        // "--name=" gives an empty value; it never takes the next word.
        {{"--list-types="}, "--list-types: takes no value"},
        {{"--tcp", "127.0.0.1", "--type=", "--command", "10"}, "--type and --command are required"},
        // --help answers only a line that is good up to it.
        {{"--bogus", "--help"}, "not expected: --bogus"},
    };
    // Every case must end in the usage status, whatever is wrong with the arguments.
    for (const Case& c : cases) {
        const Result r = cli(c.args);
        EXPECT_EQ(r.status, kExitUsage) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

TEST(OstrelCli, FieldsAreSetByTextIndexOrTypedText) {
    // --list-fields TYPE CMD needs no link; it prints one tab-separated row per field with its
    // name, quoted label and default.
    const Result list = cli({"--list-fields", "0", "13"});
    ASSERT_EQ(list.status, kExitOk);
    EXPECT_THAT(list.out, HasSubstr("entry13\t\"Recipe\"\tdefault \"\"\n"));

    SimProcess sim;
    ASSERT_TRUE(sim.start(Sim::Ostrel, {}));
    // entry13=R1 names a field of command 13, but choice9 does not, so the whole call is refused
    // as usage and the message lists the fields that are shown.
    const Result r = cli({"--tcp", sim.tcpAddress(), "--type", "0", "--command", "13", "--field",
                          "entry13=R1", "--field", "choice9=x"});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_THAT(
        r.err,
        HasSubstr("field choice9 is not shown; this command shows entry13, entry14, entry15"));
}

}  // namespace
}  // namespace ostrel::cli

namespace ostrel::cli {
namespace {

// The fields of one CSV line whose fields hold no quotes (what Get Status decodes).
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) out.push_back(field);
    // getline yields nothing for an empty last field, so a trailing comma adds it here: "a,b,"
    // gives "a", "b" and "" (three fields), while an empty line gives none.
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

TEST(OstrelCli, CsvHasOneLinePerRunAndEmptyValuesForATimeout) {
    // The second request gets no answer: over the pty that is the 3 s read time-out.
    SimProcess sim;
    // The simulator answers as Dalen/12 over a pty and leaves its second request unanswered, so
    // run 2 of the four below times out.
    ASSERT_TRUE(sim.start(Sim::Ostrel,
                          {"--pty", "--type", "Dalen/12", "--no-answer", "--fault-request", "2"}));
    ASSERT_FALSE(sim.pty().empty());
    const ov::testing::ScratchFolder scratch;
    const std::string file = scratch.file("ostrel-cli-values.csv");
    const Result r = cli({"--serial", sim.pty(), "--type", "Dalen/12", "--command", "35",
                          "--repeat", "4", "--interval", "0", "--csv", file});
    // One timed-out run among the four makes the whole call fail with status 1.
    EXPECT_EQ(r.status, kExitFailed) << r.err;

    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    // getline splits at LF only, which leaves the CR on each line to check and then strip.
    for (std::string line; std::getline(in, line);) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r') << "RFC 4180 lines end in CR LF";
        line.pop_back();
        lines.push_back(line);
    }
    // One header line plus one line for each of the four runs.
    ASSERT_EQ(lines.size(), 5u);
    const auto header = fields(lines[0]);
    // More than ten columns: the five fixed ones checked next, followed by one column per decoded
    // value.
    ASSERT_GT(header.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 5),
              (std::vector<std::string>{"time", "software type", "command", "round trip (us)",
                                        "result"}));
    // Repeated labels are numbered; every label is its own column.
    EXPECT_NE(std::find(header.begin(), header.end(), "Component 1"), header.end());
    EXPECT_NE(std::find(header.begin(), header.end(), "Reserved #3"), header.end());
    // A set as large as the header means no two columns share a label.
    EXPECT_EQ(std::set<std::string>(header.begin(), header.end()).size(), header.size());

    // Index of the Alarm Code column, used below to check that an answered run fills in a decoded
    // value.
    const auto alarm = std::find(header.begin(), header.end(), "Alarm Code") - header.begin();
    for (std::size_t run = 1; run <= 4; ++run) {
        const auto row = fields(lines[run]);
        ASSERT_EQ(row.size(), header.size()) << lines[run];
        EXPECT_THAT(row[0], MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                         "\\.[0-9]{3}"));
        EXPECT_EQ(row[1], "Dalen/12");
        EXPECT_EQ(row[2], "Cmd 35 - Get Status");
        // The timed-out row keeps the full width: no round trip, the result "timeout", and every
        // value column empty.
        if (run == 2) {
            EXPECT_EQ(row[3], "");
            EXPECT_EQ(row[4], "timeout");
            for (std::size_t c = 5; c < row.size(); ++c) EXPECT_EQ(row[c], "") << header[c];
        } else {
            EXPECT_THAT(row[3], MatchesRegex("[0-9]+"));
            EXPECT_EQ(row[4], "passed");
            EXPECT_THAT(row[static_cast<std::size_t>(alarm)], MatchesRegex("[0-9]+"));
        }
    }

    // The CSV path lies in a folder that does not exist, so the call fails with status 1 and says
    // the values could not be written.
    const Result unwritable = cli({"--serial", sim.pty(), "--type", "Dalen/12", "--command", "35",
                                   "--csv", "/nonexistent-dir/values.csv"});
    EXPECT_EQ(unwritable.status, kExitFailed);
    EXPECT_THAT(unwritable.err, HasSubstr("cannot write the values to"));
}

// The whole file as bytes; a file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Another user who may write to the folder where the files go plants a name there first: the
// files must never be written through it into a file of the user's, and a refusal names it.
TEST(OstrelCli, OutputFilesAreNeverWrittenThroughPlantedNames) {
    SimProcess sim;
    ASSERT_TRUE(sim.start(Sim::Ostrel, {}));
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a non-const string.
    std::string patternText =
        (std::filesystem::temp_directory_path() / "ostrel-cli-plantedXXXXXX").string();
    char* pattern = patternText.data();
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The user's own file: after every case it must still hold exactly the kept text.
    const std::string victim = dir + "/profile";
    const std::string kept = "export PATH=/usr/bin\n";

    // The three ways a name can be planted at the path where an output file goes.
    enum class Plant { SymbolicLink, HardLink, OtherUsersFile };
    struct Case {
        const char* option;
        Plant plant;
        const char* refusal;  // nullptr: written, under its own name only
    };
    const Case cases[] = {
        {"--export", Plant::SymbolicLink, "is a symbolic link"},
        {"--csv", Plant::SymbolicLink, "is a symbolic link"},
        {"--pcap", Plant::SymbolicLink, "is a symbolic link"},
        // Appending through a second name would still reach the user's file.
        {"--export", Plant::HardLink, "has other names"},
        {"--csv", Plant::HardLink, nullptr},
        {"--pcap", Plant::HardLink, nullptr},
        {"--export", Plant::OtherUsersFile, "belongs to another user"},
        {"--csv", Plant::OtherUsersFile, "belongs to another user"},
        {"--pcap", Plant::OtherUsersFile, "belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + std::to_string(static_cast<int>(c.plant)));
        if (c.plant == Plant::OtherUsersFile && ::geteuid() != 0) continue;  // needs chown
        // Each case starts fresh, with the user's file rewritten and the shared name removed, so
        // no case sees what an earlier one left.
        std::filesystem::remove(victim);
        std::ofstream(victim, std::ios::binary) << kept;
        const std::string target = dir + "/shared";
        std::filesystem::remove(target);
        switch (c.plant) {
            case Plant::SymbolicLink:
                ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
                break;
            case Plant::HardLink:
                ASSERT_EQ(::link(victim.c_str(), target.c_str()), 0);
                break;
            case Plant::OtherUsersFile:
                std::ofstream(target, std::ios::binary) << kept;
                // Owner and group become id 65534, not the test's user, so the file belongs to
                // another user; only root may do this.
                ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
                break;
        }
        const Result r = cli(
            {"--tcp", sim.tcpAddress(), "--type", "Dalen/12", "--command", "10", c.option, target});
        // Whatever the outcome, the user's file keeps its text.
        EXPECT_EQ(readFile(victim), kept);
        if (c.refusal) {
            EXPECT_EQ(r.status, kExitFailed);
            EXPECT_THAT(r.err, HasSubstr(target + ": " + c.refusal)) << r.err;
            // A refused file that belongs to another user is left as it was too.
            if (c.plant == Plant::OtherUsersFile) {
                EXPECT_EQ(readFile(target), kept);
            }
        } else {
            // Written without refusal: the shared name now holds new output while the user's file
            // is unchanged, so for a hard link the name was replaced rather than written through.
            EXPECT_EQ(r.status, kExitOk) << r.err;
            EXPECT_NE(readFile(target), kept);
        }
    }
    // Nothing but what the test put there: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              2);
    // Removes the mkdtemp folder and all it holds, since it is not a scratch folder that cleans
    // itself up.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::cli
