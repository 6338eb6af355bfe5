// Firmware download and the upload task against an in-test console peer.
#include "configurator/protocol/firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/tests/fake_peers.h"

namespace vexor {
namespace {

using testing::Bytes;
using testing::ConsolePeer;
using testing::ConsoleScript;
using testing::ip;

// Address of the console peer: run opens the console connection to it, and the upload record uses
// it as the server's reply address.
const std::uint32_t kPeerAddress = ip("127.0.77.40");
constexpr MacAddress kMac{0x02, 0x7C, 0x4B, 0x04, 0x00, 0x09};

// Deterministic image bytes, each the low 8 bits of i * 13 + 1, so byte 20 is 261 - 256 = 5. A
// shifted or dropped block makes the peer's copy differ.
Bytes image(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return b;
}

struct Download : ::testing::Test {
    // Short waits keep each case fast. Draining the recorded host calls here gives every test an
    // empty record to start from.
    void SetUp() override {
        ProtocolSettings& s = context.settings;
        s.answerWaitMs = 300;
        s.flashWaitMs = 1500;
        s.flashPollMs = 20;
        testing::takeHostCalls();
    }

    // Runs one download, sampling the progress value while it runs.
    int run(ConsoleScript script, const Bytes& img) {
        peer = std::make_unique<ConsolePeer>(std::move(script));
        EXPECT_TRUE(peer->ok());
        context.settings.consolePort = peer->port();
        ConsoleConnection c;
        // 999 is no result code, so an assertion against kOk or any error fails visibly when the
        // console cannot be opened.
        if (openConsole(context, kPeerAddress, c) != kOk) return 999;
        // A nonzero sendBuffer shrinks the client's send buffer so that writes block block by
        // block and the sampler can catch values in between.
        if (sendBuffer) setsockopt(c.fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        std::atomic<bool> done{false};
        // Polls every 200 µs and keeps each distinct progress value. The set shows which values
        // appeared, not how often.
        std::thread sampler([&] {
            while (!done) {
                seen.insert(progress.load());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // The done flag is raised only after the download returns, so the sampler also sees the
        // values written while the final answer is awaited.
        int rc = downloadFirmware(c, img, progress);
        done = true;
        sampler.join();
        closeConsole(c);
        return rc;
    }
    ProtocolContext context = testing::recordingContext();
    std::unique_ptr<ConsolePeer> peer;
    // Starts at -1 so that a sample taken before the download writes anything can be told apart
    // from 0.
    std::atomic<int> progress{-1};
    std::set<int> seen;
    // 0 keeps the system's default send buffer; only tests that set it call setsockopt.
    int sendBuffer = 0;
};

TEST_F(Download, ImageGoesOutWholeAndProgressPassesTheBlockPercentages) {
    ConsoleScript s;
    s.imageReadDelayMs = 30;
    s.finalDelayMs = 400;
    const Bytes img = image(5000);
    ASSERT_EQ(run(s, img), kOk);
    EXPECT_EQ(peer->image(), img);
    // Values of 1000 and above belong to the wait for the final answer. With a 400 ms final delay
    // the last value must lie in 1350 to 2199.
    const auto last = progress.load();
    EXPECT_GE(last, 1000 + 350);
    EXPECT_LT(last, 1000 + 1200);
    // 2048-byte blocks of a 5000-byte image give 2048 * 100 / 5000 = 40 and 4096 * 100 / 5000 =
    // 81, then 100 for the tail. No other value below 1000 may appear.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int v) {
        return v == -1 || v == 0 || v == 40 || v == 81 || v == 100 || v >= 1000;
    }));
}

// With small socket buffers and a slow reader the sampler sees the transfer: every value it sees
// is the percentage after a whole 2048-byte block.
TEST_F(Download, ProgressMovesBlockByBlock) {
    ConsoleScript s;
    s.imageReadDelayMs = 4;
    s.receiveBuffer = 4096;
    const Bytes img = image(40 * 2048 + 904);
    std::set<int> allowed{-1, 0, 100};
    // Integer percentages after each whole block: the first gives 2048 * 100 / 82824 = 2, and the
    // fortieth gives 81920 * 100 / 82824 = 98.
    for (std::size_t sent = 2048; sent < img.size(); sent += 2048)
        allowed.insert(static_cast<int>(sent * 100 / img.size()));
    sendBuffer = 4096;
    ASSERT_EQ(run(s, img), kOk);
    int during = 0;
    for (int v : seen) {
        // Final-wait values are outside the transfer percentages and are skipped.
        if (v >= 1000) continue;
        EXPECT_TRUE(allowed.count(v)) << v;
        // Counts only values strictly between 0 and 100, so -1, 0 and 100 alone would fail the
        // check below.
        during += v > 0 && v < 100;
    }
    EXPECT_GE(during, 5) << "the sampler saw the transfer";
}

TEST_F(Download, FirstAnswerVerdicts) {
    const std::pair<std::uint8_t, int> cases[] = {
        {0x01, kErrRefused},  {0xFC, kErrFirmwareFormat}, {0xFD, kErrTimeout},
        {0xFE, kErrNoMemory}, {0xFF, kErrRefused},        {0x42, kErrRefused},
    };
    // 0x01 is a refusal here although it is the success byte of the final answer. The unlisted
    // 0x42 also maps to kErrRefused.
    for (auto [status, expected] : cases) {
        ConsoleScript s;
        s.firstStatus = status;
        EXPECT_EQ(run(s, image(3000)), expected) << int{status};
        EXPECT_TRUE(peer->image().empty()) << "no image byte before a go-ahead";
        EXPECT_EQ(progress.load(), 0);
        // Drops the peer before the next case, so each case gets a fresh peer on a new port.
        peer.reset();
    }
}

TEST_F(Download, FinalAnswerVerdicts) {
    const std::pair<std::uint8_t, int> cases[] = {
        {0x01, kOk},         {0x00, kErrRefused},  {0xFC, kErrFirmwareFormat},
        {0xFD, kErrTimeout}, {0xFE, kErrNoMemory}, {0xFF, kErrRefused},
    };
    // The same error bytes give the same codes as for the first answer, but here 0x01 means kOk
    // and 0x00 means refused.
    for (auto [status, expected] : cases) {
        ConsoleScript s;
        s.finalStatus = status;
        EXPECT_EQ(run(s, image(100)), expected) << int{status};
        peer.reset();
    }
}

TEST_F(Download, NoFinalAnswerTimesOut) {
    ConsoleScript s;
    s.finalSilent = true;
    const auto start = testing::Clock::now();
    EXPECT_EQ(run(s, image(100)), kErrTimeout);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(testing::Clock::now() - start)
            .count();
    // The silent peer makes the download wait out flashWaitMs (1500 ms). The progress value has
    // then reached at least 1000 + 1400.
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 3000);
    EXPECT_GE(progress.load(), 1000 + 1400);
}

// The final answer is taken when it comes, however far apart the progress rounds are.
TEST_F(Download, FinalAnswerIsTakenWhenItArrives) {
    // A 1000 ms poll round against a final answer after 100 ms: finishing under 700 ms shows the
    // wait does not sleep through whole rounds.
    context.settings.flashPollMs = 1000;
    ConsoleScript s;
    s.finalDelayMs = 100;
    const auto start = testing::Clock::now();
    EXPECT_EQ(run(s, image(100)), kOk);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(testing::Clock::now() - start)
            .count();
    EXPECT_LT(ms, 700) << "a sleeping wait would look again only after a whole round";
}

// A server that takes no image bytes: the transfer stalls and gives up after the stall limit.
TEST_F(Download, StalledTransferTimesOut) {
    context.settings.transferStallMs = 300;
    ConsoleScript s;
    s.stallImage = true;
    const auto start = testing::Clock::now();
    // 32 MiB cannot fit in the socket buffers, so the sender blocks once the peer stops reading,
    // and the 300 ms stall limit ends it.
    EXPECT_EQ(run(s, image(32 * 1024 * 1024)), kErrTimeout);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(testing::Clock::now() - start)
            .count();
    EXPECT_LT(ms, 5000);
    EXPECT_LT(progress.load(), 100);
}

// A server that takes each block well inside the stall limit, but slowly, cannot stretch the
// transfer past its budget (here 300 ms + 96 KiB at 64 KiB/s = 1800 ms, where trickling would
// take some 6 s): a time-out, which the Upgrade dialog's row shows as "Timeout".
TEST_F(Download, TricklingServerTimesOutAtTheTransferBudget) {
    context.settings.transferStallMs = 1000;
    context.settings.transferMinBytesPerSecond = 64 * 1024;
    context.settings.transferAllowanceMs = 300;
    ConsoleScript s;
    // 150 ms per read stays far below the 1000 ms stall limit, so stall detection never fires.
    // Only the overall budget can end the transfer.
    s.imageReadDelayMs = 150;
    // Small buffers on both ends make every block wait for one slow read, instead of the whole 96
    // KiB sitting in kernel buffers.
    s.receiveBuffer = 4096;
    sendBuffer = 4096;
    const auto start = testing::Clock::now();
    const int rc = run(s, image(48 * 2048));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(testing::Clock::now() - start)
            .count();
    EXPECT_EQ(rc, kErrTimeout);
    EXPECT_STREQ(resultText(rc), "Timeout");
    EXPECT_GE(ms, 1800) << "ended by the stall limit, not by the budget";
    EXPECT_LT(ms, 4000);
    EXPECT_LT(progress.load(), 100);
}

struct Upload : Download {
    // uploadFirmware opens and closes the connection itself. The isOpen check requires it to be
    // closed on every path, success or failure.
    int upload(ConsoleScript s, ServerRecord& r) {
        peer = std::make_unique<ConsolePeer>(std::move(s));
        EXPECT_TRUE(peer->ok());
        context.settings.consolePort = peer->port();
        ConsoleConnection c;
        int rc = uploadFirmware(context, r, img, result, state, progress, c);
        EXPECT_FALSE(c.isOpen());
        return rc;
    }
    ServerRecord record() {
        ServerRecord r;
        r.replyAddress = kPeerAddress;
        r.localAddress = ip("127.0.77.39");
        r.mac = kMac;
        // Matches the script's password in the success case; the wrong-password case changes the
        // peer's password, not this one.
        std::strcpy(r.password, "fw");
        return r;
    }
    Bytes img = image(4096);
    // Initial values a successful or failing upload must overwrite, so stale results cannot pass
    // the checks.
    std::atomic<int> result{99}, state{kUploadWaiting};
};

TEST_F(Upload, DoneAfterLoginAndDownload) {
    ConsoleScript s;
    s.password = "fw";
    ServerRecord r = record();
    EXPECT_EQ(upload(s, r), kOk);
    EXPECT_EQ(result.load(), kOk);
    EXPECT_EQ(state.load(), kUploadDone);
    EXPECT_EQ(peer->image(), img);
    // The recorded host-table calls must match exactly the pattern for this server's reply
    // address, MAC and local address.
    EXPECT_EQ(testing::takeHostCalls(), testing::patternFor(kPeerAddress, kMac, ip("127.0.77.39")));
}

TEST_F(Upload, FailuresStoreTheirCode) {
    ConsoleScript wrongPassword;
    wrongPassword.password = "other";
    ServerRecord r = record();
    EXPECT_EQ(upload(wrongPassword, r), kErrRefused);
    EXPECT_EQ(state.load(), kUploadFailed);
    EXPECT_EQ(result.load(), kErrRefused);
    // Only two commands, 0x14 and then 0x00, reach the peer after the login is refused.
    EXPECT_EQ(peer->commands(), (std::vector<std::uint8_t>{0x14, 0x00}));

    ConsoleScript refused;
    refused.password = "fw";
    refused.firstStatus = 0xFC;
    EXPECT_EQ(upload(refused, r), kErrFirmwareFormat);
    EXPECT_EQ(state.load(), kUploadFailed);

    r.replyAddress = ip("127.0.77.41");  // nobody listens
    // With kFlagFixed set and an unanswered address, the upload fails with kErrSocket and records
    // no host-table call at all.
    r.flags = kFlagFixed;
    testing::takeHostCalls();
    EXPECT_EQ(upload(refused, r), kErrSocket);
    EXPECT_EQ(result.load(), kErrSocket);
    EXPECT_EQ(state.load(), kUploadFailed);
    EXPECT_TRUE(testing::takeHostCalls().empty());
}

}  // namespace
}  // namespace vexor
