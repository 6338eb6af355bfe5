// The steps on one server that both front ends run, against vexor-sim on loopback: each step's
// outcome and what it leaves in the record, the engine that runs one in a worker (its wake, the
// copy going back only once the worker ended), and destroying it while the worker is blocked.
#include "configurator/tasks/server_step.h"

#include <gtest/gtest.h>

#include <cstring>

#include "configurator/protocol/result.h"
#include "configurator/tasks/tests/task_fixtures.h"

namespace vexor::tasks {
namespace {

using namespace testing;
using std::chrono::milliseconds;

class ServerSteps : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(simPath().c_str(), X_OK) != 0) GTEST_SKIP() << simPath() << " is not built";
        baseline = liveWorkerCount();
        // CTest runs each test of this file as its own process, side by side: each gets its own
        // addresses.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const char* const tests[] = {"OutcomesAndRecords", "RefusedConnectKeepsLocked",
                                     "AbandonedStepLeavesTheRecord"};
        int slot = 0;
        while (slot < 3 && name != tests[slot]) ++slot;
        net = "127.93." + std::to_string(9 + slot) + ".";
        ASSERT_TRUE(startSim(sim, {at(1) + ",model=0x311,password=right", at(2) + ",model=0x334",
                                   at(3) + ",model=0x334,fault=delay,delay=4000"}));
    }

    std::string at(int host) const { return net + std::to_string(host); }

    // Runs a ServerStepTask as the window's busy state does: ticks only when the worker wakes it.
    StepOutcome runTask(const std::shared_ptr<ServerRecord>& record, ServerStep step) {
        ServerStepTask task(protocol, record, step);
        std::atomic<int> rings{0};
        task.setWake([&] { ++rings; });
        task.start();
        EXPECT_FALSE(task.ticking());  // no timer: the wake tells
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(15000);
        while (!task.ended() && std::chrono::steady_clock::now() < deadline) {
            if (rings.load() > 0) task.tick();
            std::this_thread::sleep_for(milliseconds(5));
        }
        EXPECT_TRUE(task.ended());
        EXPECT_EQ(rings.load(), 1);
        EXPECT_EQ(task.outcome(), TaskOutcome::Ok);
        return task.stepOutcome();
    }

    SimProcess sim;
    std::shared_ptr<ProtocolContext> protocol = simContext();
    int baseline = 0;
    std::string net;
};

// Each step's result, the part a failure names, and the record it leaves (through the engine: the
// caller's record changes only when the engine hands the copy back).
TEST_F(ServerSteps, OutcomesAndRecords) {
    struct Case {
        int host;
        ServerStep step;
        const char* password;
        int result;
        const char* failedPart;
        std::string why;
        bool locked, loaded;
    };
    const Case cases[] = {
        {1, ServerStep::Unlock, "wrong", kErrRefused, "login",
         "Password error. Please try again.", true, false},
        {1, ServerStep::Unlock, "right", kOk, nullptr, "", false, false},
        {2, ServerStep::Unlock, "", kOk, nullptr, "", false, false},
        {2, ServerStep::Load, "", kOk, nullptr, "", false, true},
        {1, ServerStep::Load, "wrong", kErrRefused, "login",
         "Password error. Please try again.", true, false},
        {2, ServerStep::Identity, "", kOk, nullptr, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.host << " " << int(c.step) << " " << c.password);
        auto record = identified(*protocol, at(c.host));
        std::strncpy(record->password, c.password, kPasswordSize);
        const StepOutcome outcome = runTask(record, c.step);
        EXPECT_EQ(outcome.result, c.result) << resultText(outcome.result);
        EXPECT_STREQ(outcome.failedPart, c.failedPart);
        EXPECT_EQ(outcome.why, c.why);
        EXPECT_EQ((record->flags & kFlagLocked) != 0, c.locked);
        EXPECT_EQ((record->flags & kFlagConfigLoaded) != 0, c.loaded);
    }
    EXPECT_TRUE(workersDrain(baseline, 1000));
}

// A connection that never comes about is a failed connect, and Locked stays as it was.
TEST_F(ServerSteps, RefusedConnectKeepsLocked) {
    auto record = identified(*protocol, at(1));
    ASSERT_TRUE(record->flags & kFlagLocked);
    ProtocolContext closed = *protocol;
    closed.settings.consolePort = 1;  // nothing listens there
    ConsoleConnection connection;
    const std::atomic<int> stop{0};
    const StepOutcome outcome =
        runServerStep(closed, ServerStep::Unlock, *record, connection, stop);
    EXPECT_NE(outcome.result, kOk);
    EXPECT_STREQ(outcome.failedPart, "connect");
    EXPECT_TRUE(record->flags & kFlagLocked);
}

// While the worker waits for a slow server the caller's record is untouched; destroying the
// engine then returns at once, the abandoned worker ends on its own, and the record stays as it
// was.
TEST_F(ServerSteps, AbandonedStepLeavesTheRecord) {
    // Its datagrams come late too: it takes the identity of a prompt one of its model.
    auto record = identified(*protocol, at(2));
    record->replyAddress = ip(at(3).c_str());
    const ServerRecord before = *record;
    std::atomic<int> rings{0};
    auto task = std::make_unique<ServerStepTask>(protocol, record, ServerStep::Load);
    task->setWake([&] { ++rings; });
    task->start();
    std::this_thread::sleep_for(milliseconds(300));
    task->tick();
    EXPECT_FALSE(task->ended());
    EXPECT_EQ(std::memcmp(&before, record.get(), sizeof before), 0);
    ASSERT_EQ(liveWorkerCount(), baseline + 1);
    const auto begin = std::chrono::steady_clock::now();
    task.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(100));
    EXPECT_TRUE(workersDrain(baseline, 6000));
    // The engine cleared its wake: the worker that ended afterwards rang nobody.
    EXPECT_EQ(rings.load(), 0);
    EXPECT_EQ(std::memcmp(&before, record.get(), sizeof before), 0);
}

}  // namespace
}  // namespace vexor::tasks
