// The "Unlock status", "Set Configuration" and "Upgrade Firmware" engines against vexor-sim on
// loopback: per-server results, the backups before a write, the upgrade's texts and end results,
// and Stop or destruction while workers are blocked in a stalled server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/firmware.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/tasks/backup.h"
#include "configurator/tasks/set_configuration_task.h"
#include "configurator/tasks/tests/task_fixtures.h"
#include "configurator/tasks/unlock_task.h"
#include "configurator/tasks/upgrade_task.h"

namespace vexor::tasks {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testing;
using std::chrono::milliseconds;
using vexor::testing::consoleAnswers;

class ServerTasks : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(simPath().c_str(), X_OK) != 0) GTEST_SKIP() << simPath() << " is not built";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = ::testing::TempDir() + "tasks_" + info->name() + "_" + std::to_string(getpid());
        std::system(("rm -rf '" + dir + "'").c_str());
        mkdir(dir.c_str(), 0700);
        // The backup writer finds its folder here; set before any worker runs.
        setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        baseline = liveWorkerCount();
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::vector<std::shared_ptr<ServerRecord>> servers(const std::vector<std::string>& addresses) {
        std::vector<std::shared_ptr<ServerRecord>> out;
        for (const std::string& a : addresses) out.push_back(identified(*protocol, a));
        return out;
    }
    std::string nameOf(const std::string& address) {
        auto r = identified(*protocol, address);
        ConsoleConnection connection;
        EXPECT_EQ(getConfiguration(*protocol, *r, connection), kOk);
        return r->serverName;
    }
    std::string makeImage(const char* model, int size) {
        const std::string image = dir + "/image.rom";
        ov::testing::ChildProcess make;
        EXPECT_TRUE(make.start(simPath(), {"--make-image", image, "--model", model, "--version",
                                           "1.25", "--size", std::to_string(size)}));
        make.waitForLine("never", 10000);  // until its output ends
        EXPECT_EQ(make.stop(), 0);
        return image;
    }

    SimProcess sim;
    std::shared_ptr<ProtocolContext> protocol = simContext();
    std::string dir;
    int baseline = 0;
};

// A wrong password fails the password servers; the right one unlocks them; a server without a
// password logs in with the empty one either way.
TEST_F(ServerTasks, UnlockWithWrongAndRightPassword) {
    ASSERT_TRUE(startSim(sim, {"127.93.3.1,model=0x311,password=right", "127.93.3.2,model=0x334",
                               "127.93.3.3,model=0x334,password=right"}));
    auto list = servers({"127.93.3.1", "127.93.3.2", "127.93.3.3"});
    ASSERT_TRUE(list[0]->flags & kFlagLocked);

    struct Case {
        const char* password;
        std::vector<std::string> texts;
    };
    const Case cases[] = {{"wrong", {"FAIL", "OK", "FAIL"}}, {"right", {"OK", "OK", "OK"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        UnlockTask task(protocol, list, c.password);
        task.start();
        EXPECT_THAT(column(task.rows(), 1),
                    ElementsAre("Starting...", "Starting...", "Starting..."));
        EXPECT_EQ(task.rows()[0][0], ov::macText(list[0]->mac));
        // The first tick writes the texts before it schedules: the rows it starts read "Wait" as
        // the queued ones do (a running row keeps its text).
        task.tick();
        EXPECT_THAT(column(task.rows(), 1), ElementsAre("Wait", "Wait", "Wait"));
        ASSERT_TRUE(tickUntil(
            task, [&] { return task.buttonText() == "Close"; }, 15000));
        EXPECT_EQ(column(task.rows(), 1), c.texts);
        EXPECT_EQ(task.statusText(), "3 / 3");
        EXPECT_FALSE(task.ended());
        task.stop();
        EXPECT_TRUE(task.ended());
        for (std::size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ((list[i]->flags & kFlagLocked) != 0, c.texts[i] == "FAIL") << i;
    }
    EXPECT_STREQ(list[0]->password, "right");
    EXPECT_STREQ(list[1]->password, "");  // no password: logged in with the empty one
}

// Several servers at once: each gets its result; a refused restart shows "FAIL" and its record
// carries the configuration read before the write. Every server sees one login, in which the
// configuration it held is backed up before anything is written; one whose backup fails is left
// untouched.
TEST_F(ServerTasks, SetConfigurationPerServerResultsAndBackups) {
    const std::string log = dir + "/sim.log";
    const std::vector<std::string> addresses{"127.93.4.1", "127.93.4.2", "127.93.4.3",
                                             "127.93.4.4"};
    ASSERT_TRUE(startSim(sim,
                         {"127.93.4.1,model=0x334,serial=1,name=Old one",
                          "127.93.4.2,model=0x334,serial=2,name=Old two,fault=restart-refused",
                          // Slow answers: its row shows its steps for a few ticks.
                          "127.93.4.3,model=0x334,serial=3,name=Old three,fault=delay,delay=200",
                          "127.93.4.4,model=0x334,serial=4,name=Old four"},
                         kUdpPort, kTcpPort, log));
    auto list = servers(addresses);
    // What each server holds before the task, and the edited record: the first server's
    // configuration with a new name.
    std::vector<std::vector<std::uint8_t>> held;
    for (const auto& r : list) {
        ServerRecord copy = *r;
        ConsoleConnection connection;
        EXPECT_EQ(getConfiguration(*protocol, copy, connection), kOk);
        held.emplace_back(copy.configRecord.begin(), copy.configRecord.begin() + copy.configLength);
    }
    ServerRecord edited = *list[0];
    ConsoleConnection connection;
    ASSERT_EQ(getConfiguration(*protocol, edited, connection), kOk);
    const char name[] = "New name";
    edited.family->set(edited.configRecord, kCodeServerName, 0,
                       {reinterpret_cast<const std::uint8_t*>(name), sizeof name});
    std::vector<int> loginsBefore, writesBefore;
    for (const std::string& a : addresses) {
        loginsBefore.push_back(consoleAnswers(log, a, kConLogin));
        writesBefore.push_back(consoleAnswers(log, a, kConWrite));
    }

    const std::uint32_t noBackupFor = list[3]->replyAddress;
    std::vector<std::string> written;
    std::map<std::uint32_t, std::vector<std::uint8_t>> backedUp;
    std::mutex mutex;
    SetConfigurationTask task(protocol, list, edited, kGroupName,
                              [&](const ServerRecord& r, std::string& error) -> std::string {
                                  std::lock_guard lock(mutex);
                                  backedUp[r.replyAddress].assign(
                                      r.configRecord.begin(),
                                      r.configRecord.begin() + r.configLength);
                                  if (r.replyAddress == noBackupFor) {
                                      error = "disk full";
                                      return {};
                                  }
                                  const std::string path = writeBackup(r, error);
                                  written.push_back(path);
                                  return path;
                              });
    EXPECT_THAT(task.columns()[1].heading, ::testing::StrEq("Progress"));
    task.start();
    std::set<std::string> seen;
    ASSERT_TRUE(tickUntil(
        task, [&] { return task.buttonText() == "Close"; }, 20000,
        [&] {
            for (const std::string& t : column(task.rows(), 1)) seen.insert(t);
        }));
    EXPECT_THAT(column(task.rows(), 1), ElementsAre("OK", "FAIL", "OK", "FAIL"));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& t) {
        return t == "Connecting" || t == "Login..." || t == "Load..." || t == "Update..." ||
               t == "Upload" || t == "Restart...";
    })) << "no step was seen";
    EXPECT_FALSE(task.ticking());
    task.stop();
    EXPECT_TRUE(task.ended());

    // One session each, backed up from what it read, which is what the server held; the server
    // whose backup failed got no write.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        EXPECT_EQ(consoleAnswers(log, addresses[i], kConLogin) - loginsBefore[i], 1);
        EXPECT_EQ(consoleAnswers(log, addresses[i], kConWrite) - writesBefore[i], i == 3 ? 0 : 1);
        EXPECT_TRUE(backedUp[list[i]->replyAddress] == held[i]) << "not the record it held";
    }
    // The records in the list: refreshed from what was written, or from what was read.
    EXPECT_STREQ(list[0]->serverName, "New name");
    EXPECT_STREQ(list[1]->serverName, "Old two");
    EXPECT_TRUE(list[1]->flags & kFlagConfigLoaded);
    EXPECT_STREQ(list[2]->serverName, "New name");
    // The servers themselves.
    EXPECT_EQ(nameOf("127.93.4.1"), "New name");
    EXPECT_EQ(nameOf("127.93.4.4"), "Old four") << "written without a backup";

    // Three backups, private, each with the configuration as it was before.
    ASSERT_EQ(written.size(), 3u);
    const char* oldNames[] = {"Old one", "Old two", "Old three"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(std::find(written.begin(), written.end(), task.backupPath(i)), written.end())
            << i;
        struct stat st {};
        ASSERT_EQ(stat(task.backupPath(i).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream in(task.backupPath(i));
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_THAT(text, HasSubstr("[Vexor Configuration File]"));
        EXPECT_THAT(text, HasSubstr(std::string("ServerName\t") + oldNames[i]));
    }
    EXPECT_EQ(task.backupPath(3), "");
}

// A row whose upload runs: the image goes out or the flash is written (on loopback the image may
// be out before the first tick that shows the row running).
bool uploading(const std::string& text) {
    return text.rfind("Transmit - ", 0) == 0 || text.rfind("Write Flash - ", 0) == 0;
}

// Progress texts while the image goes out and the flash is written, a format refusal in words, and
// Close after the work gives Ok (the caller then offers message 148). A row scheduled in a tick
// still reads "Wait" until the next.
TEST_F(ServerTasks, UpgradeProgressTextsAndResults) {
    ASSERT_TRUE(startSim(
        sim, {"127.93.5.1,model=0x303,flash=1500", "127.93.5.2,model=0x303,fault=fw-first-fc"}));
    auto list = servers({"127.93.5.1", "127.93.5.2"});
    UpgradeTask task(protocol, list, makeImage("0x303", 300000));
    task.start();
    EXPECT_EQ(task.message().id, 0);
    EXPECT_THAT(column(task.rows(), 1), ElementsAre("Starting...", "Starting..."));
    std::vector<std::string> texts;
    ASSERT_TRUE(tickUntil(
        task, [&] { return task.buttonText() == "Close"; }, 20000,
        [&] {
            const std::string t = task.rows()[0][1];
            if (texts.empty() || texts.back() != t) texts.push_back(t);
        }));
    EXPECT_THAT(column(task.rows(), 1), ElementsAre("OK", "Firmware format error"));
    // The flash phase: a 16-port model reaches 100 % after 5 s; 1.5 s show 0 to 30 %.
    std::vector<int> flash;
    for (const std::string& t : texts) {
        std::smatch m;
        if (std::regex_match(t, m, std::regex("Write Flash - ([0-9]+)%")))
            flash.push_back(std::stoi(m[1]));
        else
            EXPECT_TRUE(std::regex_match(t, std::regex("Starting\\.\\.\\.|Wait|Transmit - [0-9]+%|OK")))
                << t;
    }
    ASSERT_GE(flash.size(), 2u);
    EXPECT_TRUE(std::is_sorted(flash.begin(), flash.end()));
    EXPECT_LE(flash.back(), 40);
    task.stop();
    EXPECT_EQ(task.outcome(), TaskOutcome::Ok);
}

// A file larger than the buffer, or none: a message, no rows, no worker, nothing sent.
TEST_F(ServerTasks, UpgradeRefusesAnImageItCannotHoldOrRead) {
    auto list = std::vector<std::shared_ptr<ServerRecord>>{std::make_shared<ServerRecord>()};
    list[0]->replyAddress = ip("127.93.6.1");
    const std::string big = dir + "/big.rom";
    std::ofstream(big, std::ios::binary) << std::string(kMaxFirmwareImage + 1, 'x');
    const std::string fits = dir + "/fits.rom";
    std::ofstream(fits, std::ios::binary) << std::string(kMaxFirmwareImage, 'x');

    struct Case {
        std::string file;
        int id;
        const char* text;
    };
    const Case cases[] = {{big, 0, "The firmware file is larger than 1024000 bytes."},
                          {dir + "/none.rom", kMsgFileNotExist, "File not exist."}};
    for (const Case& c : cases) {
        UpgradeTask task(protocol, list, c.file);
        task.start();
        EXPECT_EQ(task.message().id, c.id);
        EXPECT_EQ(task.message().text, c.text);
        EXPECT_TRUE(task.rows().empty());
        EXPECT_FALSE(task.ticking());
        task.tick();
        EXPECT_EQ(liveWorkerCount(), baseline);
    }
    UpgradeTask exact(protocol, list, fits);
    exact.start();
    EXPECT_EQ(exact.message().id, 0);
    EXPECT_EQ(exact.rows().size(), 1u);
}

// Stop while the image goes out: the connection is closed, the dialog ends with Cancel (no message
// 148), and the worker ends by itself. Unlock's Stop ends a worker blocked in a silent answer.
TEST_F(ServerTasks, StopDuringAnUpgradeGivesCancel) {
    ASSERT_TRUE(startSim(sim, {"127.93.7.1,model=0x311,fault=stall",
                               "127.93.7.2,model=0x311,fault=delay,delay=4000"}));
    auto list = servers({"127.93.7.1"});
    UpgradeTask task(protocol, list, makeImage("0x311", 600000));
    task.start();
    ASSERT_TRUE(tickUntil(task, [&] { return uploading(task.rows()[0][1]); }, 10000));
    const auto begin = std::chrono::steady_clock::now();
    task.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(1500));
    EXPECT_EQ(task.outcome(), TaskOutcome::Cancel);
    EXPECT_TRUE(workersDrain(baseline, 3000));

    auto slow = std::make_shared<ServerRecord>(*list[0]);
    slow->replyAddress = ip("127.93.7.2");
    UnlockTask unlock(protocol, {slow}, "");
    unlock.start();
    unlock.tick();
    ASSERT_EQ(liveWorkerCount(), baseline + 1);
    const auto stopped = std::chrono::steady_clock::now();
    unlock.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, milliseconds(1000));
    EXPECT_TRUE(unlock.ended());
    EXPECT_TRUE(workersDrain(baseline, 3000));
}

// Destroying engines while their workers are blocked in stalled or silent servers returns at once;
// the abandoned workers end on their own and touch nothing of the engine or the caller's list
// (AddressSanitizer watches), and the listed records stay as they were.
TEST_F(ServerTasks, DestroyingEnginesWithBlockedWorkersIsSafe) {
    ASSERT_TRUE(startSim(sim, {"127.93.8.1,model=0x311,fault=stall",
                               "127.93.8.2,model=0x311,fault=delay,delay=4000"}));
    auto stalled = servers({"127.93.8.1"});
    auto silent = std::make_shared<ServerRecord>(*stalled[0]);
    silent->replyAddress = ip("127.93.8.2");
    const std::string image = makeImage("0x311", 600000);
    {
        auto upgrade = std::make_unique<UpgradeTask>(protocol, stalled, image);
        upgrade->start();
        ASSERT_TRUE(tickUntil(*upgrade, [&] { return uploading(upgrade->rows()[0][1]); }, 10000));
        ServerRecord edited = *silent;
        auto set = std::make_unique<SetConfigurationTask>(protocol, std::vector{silent}, edited,
                                                          kGroupName);
        set->start();
        set->tick();
        ASSERT_EQ(liveWorkerCount(), baseline + 2);
        const auto begin = std::chrono::steady_clock::now();
        upgrade.reset();
        set.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(100));
    }
    // The caller may drop its records too: the workers hold their own copies.
    const ServerRecord before = *silent;
    stalled.clear();
    EXPECT_TRUE(workersDrain(baseline, 5000));
    EXPECT_EQ(std::memcmp(&before, silent.get(), sizeof before), 0);
}

}  // namespace
}  // namespace vexor::tasks
