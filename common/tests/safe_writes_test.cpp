// The two safe writers against what another user may plant in a shared folder under the name
// the user chose: one table of cases, each with what the replacement and the append must do.
#include "common/safe_writes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace ov {
namespace {

using ::testing::HasSubstr;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SharedFolder : public ::testing::Test {
protected:
    // Gives each test its own fresh folder, inside which the target and the victim file are named.
    void SetUp() override {
        std::string patternText = (std::filesystem::temp_directory_path() / "safe_writes_testXXXXXX").string();
        char* pattern = patternText.data();
        // mkdtemp replaces the XXXXXX in place, so the pattern string then holds the folder's real
        // name.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        target_ = dir_ + "/shared";
        victim_ = dir_ + "/profile";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Brings the folder back to its starting state before each attempt. It removes whatever was
    // planted under the target name, a folder included, and rewrites the victim, which a failed
    // refusal would have changed.
    void reset() {
        std::filesystem::remove_all(target_);
        std::ofstream(victim_, std::ios::binary) << kVictim;
    }
    // The folder's names: no temporary file may stay behind.
    std::size_t entries() const {
        // Counts every name in the folder, hidden .partial-* temporaries included.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                      std::filesystem::directory_iterator()));
    }
    // Stands for a file the user cares about; it must hold this exact text after every attempt.
    static constexpr const char* kVictim = "export PATH=/usr/bin\n";
    std::string dir_, target_, victim_;
};

TEST_F(SharedFolder, ReplacementAndAppendRefuseWhatLeadsElsewhere) {
    // In each case, a null refusal means the write must succeed and leave the matching text. A
    // non-null refusal must appear in the error message right after the path.
    struct Case {
        const char* name;
        std::function<void(const std::string& target, const std::string& victim)> plant;
        const char* replaceRefusal;  // nullptr: written
        const char* appendRefusal;
        const char* replaced;  // the target's text afterwards, when written
        const char* appended;
    };
    const auto writeText = [](const std::string& path, const char* text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    const Case cases[] = {
        {"no file yet", [](auto&, auto&) {}, nullptr, nullptr, "new", "new"},
        {"the user's own file", [&](auto& t, auto&) { writeText(t, "old "); }, nullptr, nullptr,
         "new", "old new"},
        {"a symbolic link to a file",
         [](auto& t, auto& v) { ASSERT_EQ(::symlink(v.c_str(), t.c_str()), 0); },
         "is a symbolic link", "is a symbolic link", nullptr, nullptr},
        {"a symbolic link to nothing yet",
         [&](auto& t, auto&) { ASSERT_EQ(::symlink((dir_ + "/later").c_str(), t.c_str()), 0); },
         "is a symbolic link", "is a symbolic link", nullptr, nullptr},
        // A replacement takes the name away from the other file; an append would write into it.
        {"a hard link", [](auto& t, auto& v) { ASSERT_EQ(::link(v.c_str(), t.c_str()), 0); },
         nullptr, "has other names", "new", nullptr},
        {"a pipe nobody reads", [](auto& t, auto&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); },
         "not a regular file", "not a regular file", nullptr, nullptr},
        {"a folder", [](auto& t, auto&) { ASSERT_TRUE(std::filesystem::create_directory(t)); },
         "not a regular file", "not a regular file", nullptr, nullptr},
        {"another user's file",
         [&](auto& t, auto&) {
             writeText(t, "theirs");
             ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0);
         },
         "belongs to another user", "belongs to another user", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's file" && ::geteuid() != 0) continue;  // chown
        // Runs every case twice, replacing and then appending, with a fresh folder each time.
        for (const bool appending : {false, true}) {
            SCOPED_TRACE(appending ? "append" : "replace");
            reset();
            c.plant(target_, victim_);
            // An ASSERT inside plant returns only from the lambda, so its failure has to be
            // checked here.
            if (HasFatalFailure()) return;
            struct stat before {};
            // lstat finds even a link to a missing file, so only "no file yet" has no entry. In
            // that case before stays zeroed, and st_mode 0 then marks "did not exist" below.
            ASSERT_EQ(::lstat(target_.c_str(), &before) == 0, std::string(c.name) != "no file yet");
            const std::size_t entriesBefore = entries();

            std::string error;
            bool written = false;
            if (appending) {
                if (std::FILE* file = openForAppend(target_, error)) {
                    written = std::fputs("new", file) >= 0;
                    written = std::fclose(file) == 0 && written;
                }
            } else {
                written = replaceFile(target_, "new", 3, error);
            }
            const char* refusal = appending ? c.appendRefusal : c.replaceRefusal;
            // The victim must keep its text in every case. A replacement over a hard link renames
            // a new file onto the name, so the victim's inode is untouched.
            EXPECT_EQ(readFile(victim_), kVictim);
            if (refusal) {
                EXPECT_FALSE(written);
                EXPECT_THAT(error, HasSubstr(target_ + ": " + refusal));
                struct stat after {};
                ASSERT_EQ(::lstat(target_.c_str(), &after), 0);
                // A refused attempt must leave the planted object as it was. The dangling link's
                // destination must not have been created through it.
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(after.st_size, before.st_size);
                EXPECT_FALSE(std::filesystem::exists(dir_ + "/later"));
            } else {
                ASSERT_TRUE(written) << error;
                EXPECT_EQ(readFile(target_), appending ? c.appended : c.replaced);
                struct stat after {};
                ASSERT_EQ(::lstat(target_.c_str(), &after), 0);
                // A new file is the user's alone; an old one keeps what it had.
                EXPECT_EQ(after.st_mode & 07777,
                          appending && before.st_mode ? before.st_mode & 07777 : 0600u);
            }
            // The folder gains a name only when a write created a target that did not exist. A
            // refusal, or a rename over an existing name, leaves the count as it was, so no
            // temporary may stay behind.
            EXPECT_EQ(entries(), entriesBefore + (written && before.st_mode == 0 ? 1 : 0));
        }
    }
}

TEST_F(SharedFolder, AReplacementNotCommittedLeavesTheOldFile) {
    std::ofstream(target_, std::ios::binary) << "previous";
    std::string error;
    {
        FileReplacement replacement;
        ASSERT_TRUE(replacement.open(target_, error)) << error;
        std::fputs("half of it", replacement.file());
        // The target and the open .partial temporary.
        EXPECT_EQ(entries(), 2u);
    }
    EXPECT_EQ(readFile(target_), "previous");
    // The destructor ran discard, which removed the temporary and left the old text in place.
    EXPECT_EQ(entries(), 1u);

    // Both writers report a missing folder as an error naming the path. The replacement fails when
    // creating its temporary there, and the append fails when opening with O_CREAT.
    EXPECT_FALSE(replaceFile(dir_ + "/no/such/file", "x", 1, error));
    EXPECT_THAT(error, HasSubstr(dir_ + "/no/such/file: No such file"));
    EXPECT_EQ(openForAppend(dir_ + "/no/such/file", error), nullptr);
    EXPECT_THAT(error, HasSubstr(dir_ + "/no/such/file: No such file"));
}

}  // namespace
}  // namespace ov
