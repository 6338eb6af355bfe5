// Where the backup writer puts its files when the state folder is reached through symbolic links:
// a link is followed when it and the folder it leads to belong to root or the user and nobody else
// may write that folder, refused by name otherwise; the file itself is never written through a
// link. Run as root, the writer runs in a child that has become an ordinary user, so that root,
// the user and another user are three owners; otherwise the cases that need other owners skip.
#include "configurator/tasks/backup.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "configurator/config/default_record.h"
#include "configurator/config/families.h"

namespace vexor::tasks {
namespace {

using ::testing::HasSubstr;

enum class Owner { Root, User, Other };

const bool kRoot = geteuid() == 0;

uid_t uidOf(Owner o) {
    if (!kRoot) return geteuid();
    return o == Owner::Root ? 0 : o == Owner::User ? 4242 : 4243;
}

ServerRecord record() {
    ServerRecord r;
    r.model = 0x311;
    r.firmware = 0x02030000;
    r.portCount = 1;
    r.mac = {0x02, 0x7C, 0x4B, 0x04, 0x30, 0x39};
    r.family = config::findFamily(r.model, r.firmware);
    const auto bytes = config::makeDefaultRecord(r.model, r.firmware);
    std::copy(bytes.begin(), bytes.end(), r.configRecord.begin());
    return r;
}

struct Written {
    std::string path;
    std::string error;
};

// writeBackup with XDG_STATE_HOME=state, in a child process that runs as the user.
Written backupAsUser(const std::string& state) {
    int out[2];
    if (pipe(out) != 0) return {"", "no pipe"};
    const ServerRecord r = record();
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        const uid_t user = uidOf(Owner::User);
        if (kRoot && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
            _exit(3);
        std::string error;
        const std::string text = writeBackup(r, error) + "\n" + error;
        const bool sent = write(out[1], text.data(), text.size()) == ssize_t(text.size());
        _exit(sent ? 0 : 4);
    }
    close(out[1]);
    std::string text;
    char buffer[1024];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"", "the child failed"};
    const std::size_t line = text.find('\n');
    return {text.substr(0, line), text.substr(line + 1)};
}

// One thing of a case's layout, under the case's folder: a folder, or a link to `target` (a
// target that begins with "/" is taken from the case's folder, and stays absolute).
struct Entry {
    const char* path;
    Owner owner;
    mode_t mode;         // folders
    const char* target;  // links
};

struct Case {
    const char* what;
    std::vector<Entry> layout;
    const char* state;     // XDG_STATE_HOME under the case's folder
    const char* lands;     // where the state folder really is; null: refused
    const char* refusing;  // the link the refusal names
};

const Case kCases[] = {
    {"home through root's link to root's folder",
     {{"srv", Owner::Root, 0755, nullptr},
      {"srv/alice", Owner::User, 0700, nullptr},
      {"home", Owner::Root, 0, "srv"}},
     "home/alice/state",
     "srv/alice/state",
     nullptr},
    {"home through the user's own link, absolute",
     {{"data", Owner::User, 0700, nullptr}, {"home", Owner::User, 0, "/data"}},
     "home/state",
     "data/state",
     nullptr},
    {"a link of another user",
     {{"data", Owner::User, 0700, nullptr}, {"home", Owner::Other, 0, "data"}},
     "home/state",
     nullptr,
     "home"},
    {"a link to a group-writable folder",
     {{"data", Owner::User, 0770, nullptr}, {"home", Owner::User, 0, "data"}},
     "home/state",
     nullptr,
     "home"},
    {"a link to a folder anyone may write",
     {{"data", Owner::User, 0757, nullptr}, {"home", Owner::Root, 0, "data"}},
     "home/state",
     nullptr,
     "home"},
    {"a link to another user's folder",
     {{"data", Owner::Other, 0755, nullptr}, {"home", Owner::Root, 0, "data"}},
     "home/state",
     nullptr,
     "home"},
    {"the user's link to another user's link",
     {{"data", Owner::User, 0700, nullptr},
      {"inner", Owner::Other, 0, "data"},
      {"home", Owner::User, 0, "inner"}},
     "home/state",
     nullptr,
     "inner"},
};

class Backups : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = ::testing::TempDir() + "backups_" + info->name() + "_" + std::to_string(getpid());
        std::system(("rm -rf '" + dir + "'").c_str());
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);  // the user must get through it
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Makes a folder of `owner` with exactly `mode`, or a link; false when this process cannot
    // give it that owner.
    bool make(const std::string& base, const Entry& e) {
        const std::string path = base + "/" + e.path;
        if (!kRoot && e.owner != Owner::User) return false;
        const uid_t uid = uidOf(e.owner);
        if (e.target) {
            const std::string target = e.target[0] == '/' ? base + e.target : e.target;
            EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
            EXPECT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
        } else {
            EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
            EXPECT_EQ(chown(path.c_str(), uid, uid), 0) << path;
            EXPECT_EQ(chmod(path.c_str(), e.mode), 0) << path;
        }
        return true;
    }

    std::string dir;
};

TEST_F(Backups, LinksOnTheWayAreFollowedOnlyWhenRootOrTheUserHoldThem) {
    int ran = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string base = dir + "/" + std::to_string(&c - kCases);
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
        ASSERT_EQ(chmod(base.c_str(), 0755), 0);
        if (!std::all_of(c.layout.begin(), c.layout.end(),
                         [&](const Entry& e) { return make(base, e); }))
            continue;  // not root: this case needs other owners
        ++ran;
        const Written w = backupAsUser(base + "/" + c.state);
        if (c.lands) {
            const std::string folder = base + "/" + c.lands + "/vexor-configurator/backups";
            ASSERT_FALSE(w.path.empty()) << w.error;
            // The path named, the file where the links lead, owned by the user and private.
            EXPECT_EQ(w.path.rfind(base + "/" + c.state + "/vexor-configurator/backups/", 0), 0u)
                << w.path;
            const std::string name = w.path.substr(w.path.rfind('/'));
            struct stat st {};
            ASSERT_EQ(lstat((folder + name).c_str(), &st), 0) << folder + name;
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, uidOf(Owner::User));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            ASSERT_EQ(stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            EXPECT_EQ(w.path, "");
            EXPECT_THAT(w.error, HasSubstr(base + "/" + c.refusing + ": a symbolic link"));
            // Nothing was made behind the refused link.
            struct stat st {};
            EXPECT_NE(stat((base + "/data/state").c_str(), &st), 0);
        }
    }
    if (ran == 0) GTEST_SKIP() << "every case needs owners that only root can give";
}

// Links planted under every name the writer may pick in the next seconds: it takes another name
// and writes a new file of its own; the links and the file they point at stay as they were.
TEST_F(Backups, TheFileIsNeverWrittenThroughALink) {
    const std::string state = dir + "/state";
    const std::string folder = state + "/vexor-configurator/backups";
    const std::string victim = dir + "/victim";
    std::ofstream(victim) << "untouched";
    ASSERT_EQ(std::system(("mkdir -p -m 700 '" + folder + "'").c_str()), 0);
    // The user's own file: a write that followed a link would get through to it.
    const std::string user = std::to_string(uidOf(Owner::User));
    ASSERT_EQ(std::system(("chown -R " + user + " '" + state + "' '" + victim + "'").c_str()), 0);

    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> planted;
    for (int ms = 0; ms < 5000; ++ms) {
        const auto at = now + std::chrono::milliseconds(ms);
        const std::time_t t = std::chrono::system_clock::to_time_t(at);
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        char name[96];
        std::snprintf(name, sizeof name, "027C4B043039-%s.%03d.txt", stamp,
                      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           at.time_since_epoch())
                                           .count() %
                                       1000));
        planted.push_back(folder + "/" + name);
        ASSERT_EQ(symlink(victim.c_str(), planted.back().c_str()), 0);
    }

    const Written w = backupAsUser(state);
    ASSERT_FALSE(w.path.empty()) << w.error;
    EXPECT_THAT(w.path, ::testing::EndsWith("-1.txt")) << "a planted name was not met";
    struct stat st {};
    ASSERT_EQ(lstat(w.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GT(st.st_size, 0);
    std::ifstream in(victim);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == "untouched")
        << "the file behind the links was written";
    for (const std::string& link : planted) {
        ASSERT_EQ(lstat(link.c_str(), &st), 0) << link;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
}

}  // namespace
}  // namespace vexor::tasks
