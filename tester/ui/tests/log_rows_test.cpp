/*
 * Tests for LogRows, which keeps two sequences of action and data rows: a view that shows every
 * row and an in-memory log that only addLogRow feeds. setLastData edits the data of the newest
 * view row. The tests check that this edit never reaches the log, that rows survive growing,
 * shrinking and very large texts, and that clear empties both sequences. appendTo writes each log
 * row as action, space, data and CRLF, appends on every call and reports failure as false. It also
 * refuses links, pipes and files with another owner or no permissions.
 */
#include "tester/ui/log_rows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace ostrel::ui {
namespace {

// Creates a fresh directory under the system temp path and deletes it with all its contents on
// destruction, so each test writes its files apart from the others.
class TempDir {
public:
    TempDir() {
        std::string patternText = (std::filesystem::temp_directory_path() / "log_rows_testXXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so it must get the string's own writable
        // buffer.
        char* pattern = patternText.data();
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Reads the file as raw bytes so the CRLF line ends written by appendTo are compared exactly.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LogRows, ViewRowsAndLastDataStayOutOfTheInMemoryLog) {
    LogRows rows;
    rows.addLogRow("Sending Command...", "5 Bytes");
    rows.addViewRow("Receiving...");
    rows.setLastData("Timed out while sending command");
    rows.addLogRow("Checksum...", "Passed");
    // set last data on a row that the in-memory log shares changes the view only.
    rows.setLastData("changed");

    // The view row counts only in the view, and the second setLastData changed the view's copy of
    // Checksum... while logData(1) still reads Passed.
    ASSERT_EQ(rows.viewSize(), 3u);
    EXPECT_EQ(rows.viewAction(1), "Receiving...");
    EXPECT_EQ(rows.viewData(1), "Timed out while sending command");
    EXPECT_EQ(rows.viewData(2), "changed");
    ASSERT_EQ(rows.logSize(), 2u);
    EXPECT_EQ(rows.logAction(0), "Sending Command...");
    EXPECT_EQ(rows.logData(0), "5 Bytes");
    EXPECT_EQ(rows.logAction(1), "Checksum...");
    EXPECT_EQ(rows.logData(1), "Passed");
}

TEST(LogRows, SetLastDataGrowsAndShrinksWithoutDisturbingOtherRows) {
    LogRows rows;
    // With no rows, setLastData adds nothing and changes nothing.
    rows.setLastData("ignored without rows");
    EXPECT_EQ(rows.viewSize(), 0u);
    rows.addLogRow("a", "1");
    rows.addViewRow("Receiving...");
    // The same row's data goes from 9 bytes to empty to 300 bytes, and rows 0 and 2 must keep
    // their texts through each resize.
    rows.setLastData("512 Bytes");
    rows.setLastData("");
    rows.setLastData(std::string(300, 'x'));
    rows.addLogRow("b", "2");
    EXPECT_EQ(rows.viewData(1), std::string(300, 'x'));
    EXPECT_EQ(rows.viewAction(1), "Receiving...");
    EXPECT_EQ(rows.viewData(0), "1");
    EXPECT_EQ(rows.viewData(2), "2");
}

TEST(LogRows, RowsCrossingChunksAndTextsLargerThanAChunkKeepTheirText) {
    LogRows rows;
    const std::string hex(48, 'F');
    // 40000 rows of 48 bytes give 1,920,000 bytes of data alone.
    for (int i = 0; i < 40000; ++i) rows.addLogRow(std::to_string(i), hex);  // > 1 MiB of text
    const std::string huge(3u << 20, 'h');
    rows.addLogRow("huge", huge);
    rows.addViewRow("Receiving...");
    rows.setLastData("after the huge row");
    rows.addLogRow("last", "row");
    // 40000 numbered rows plus huge, the view row and last give 40003 view rows, while the log
    // holds one fewer.
    ASSERT_EQ(rows.viewSize(), 40003u);
    for (int i : {0, 21844, 21845, 39999}) {
        EXPECT_EQ(rows.viewAction(static_cast<std::size_t>(i)), std::to_string(i));
        EXPECT_EQ(rows.logData(static_cast<std::size_t>(i)), hex);
    }
    // Log index 40000 is the huge row, and view index 40001 is the view row that the log skips.
    EXPECT_EQ(rows.logData(40000), huge);
    EXPECT_EQ(rows.viewData(40001), "after the huge row");
    EXPECT_EQ(rows.viewAction(40002), "last");
    rows.clear();
    EXPECT_EQ(rows.viewSize(), 0u);
    EXPECT_EQ(rows.logSize(), 0u);
}

TEST(LogRows, ExportWritesTheInMemoryLogWithCrLfAndAppends) {
    TempDir dir;
    const std::string path = dir.file("Ostrel Tester.log");
    LogRows rows;
    rows.addLogRow("Elapsed Time...", "1234 us");
    rows.addLogRow("", "01 03 00 00 ");  // hex dump rows keep their trailing space
    rows.addViewRow("Receiving...");
    rows.setLastData("Timed out while sending command");
    rows.addLogRow("Line 1", "two\nlines");
    rows.addLogRow("Grüße", "µs");

    // The empty action of the hex row leaves a leading space, the newline inside data is written
    // as CRLF, UTF-8 passes through as bytes, and the view row is absent.
    ASSERT_TRUE(rows.appendTo(path));
    const std::string once =
        "Elapsed Time... 1234 us\r\n"
        " 01 03 00 00 \r\n"
        "Line 1 two\r\nlines\r\n"
        "Grüße µs\r\n";
    EXPECT_EQ(readAll(path), once);
    // A second export appends the same bytes instead of replacing the file.
    ASSERT_TRUE(rows.appendTo(path));
    EXPECT_EQ(readAll(path), once + once);
}

TEST(LogRows, ExportOfAnEmptyLogCreatesAnEmptyFileAndFailuresReportFalse) {
    TempDir dir;
    LogRows rows;
    const std::string path = dir.file("empty.log");
    ASSERT_TRUE(rows.appendTo(path));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    rows.addLogRow("a", "b");
    // A parent directory that does not exist and a device that fails every write with no space
    // both give false; /dev/full is only tried where it exists.
    EXPECT_FALSE(rows.appendTo(dir.file("missing/dir/x.log")));
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(rows.appendTo("/dev/full"));
    }
    // A failed export leaves the in-memory log as it was.
    EXPECT_EQ(rows.logSize(), 1u);
}

// A name planted in a shared documents folder must not lead the appended rows (texts that the
// controller chose) into another file, where a shell might later run them.
TEST(LogRows, ExportRefusesNamesThatLeadElsewhere) {
    TempDir dir;
    const std::string victim = dir.file("profile");
    const std::string kept = "export PATH=/usr/bin\n";
    const std::string path = dir.file("Ostrel Tester.log");
    LogRows rows;
    rows.addLogRow("Name", "x;touch /tmp/owned;#");

    // Each entry puts something other than a fresh writable file at the log path: a symlink to
    // profile, a hard link to it, or a file the process may not write.
    const std::function<void()> plants[] = {
        [&] { ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0); },
        [&] { ASSERT_EQ(::link(victim.c_str(), path.c_str()), 0); },
        [&] {
            // Permission bits do not stop root, so as root the file's owner is changed to uid and
            // gid 65534 instead of its mode.
            std::ofstream(path) << kept;
            if (::geteuid() == 0)
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            else
                ASSERT_EQ(::chmod(path.c_str(), 0), 0);  // a file that is not to be written
        },
    };
    for (const auto& plant : plants) {
        // symlink and link fail on an existing name, so the path is cleared first, and profile is
        // rewritten so that every round starts from the same content.
        std::filesystem::remove(path);
        std::ofstream(victim) << kept;
        plant();
        EXPECT_FALSE(rows.appendTo(path));
        EXPECT_EQ(readAll(victim), kept);
    }

    // A pipe with a reader would take the rows; it is refused before anything is written.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // A non-blocking read-only open of a FIFO succeeds without a writer, which lets the test hold
    // a reader on the pipe.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(rows.appendTo(path));
    char byte;
    // With nothing written, read returns 0 or -1, so any byte here would mean rows reached the
    // reader.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

}  // namespace
}  // namespace ostrel::ui
