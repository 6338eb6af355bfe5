// The console channel and the device operations against an in-test console peer on 127.0.77.40.
#include "configurator/protocol/console.h"

#include <gtest/gtest.h>
#include <md5.h>

#include <cstring>
#include <string_view>
#include <thread>

#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/tests/fake_family.h"
#include "configurator/protocol/tests/fake_peers.h"

namespace vexor {
namespace {

using testing::Bytes;
using testing::ConsolePeer;
using testing::ConsoleScript;
using testing::ip;
using testing::putSlot;
using testing::putText;
using testing::slot;

// The in-test peer and this host's side sit on distinct loopback addresses, so the host-table
// calls recorded for a unicast can be told apart by address.
const std::uint32_t kPeerAddress = ip("127.0.77.40");
const std::uint32_t kLocal = ip("127.0.77.39");
// The first byte 0x02 sets the locally administered bit, so the MAC cannot belong to a real card.
constexpr MacAddress kMac{0x02, 0x7C, 0x4B, 0x04, 0x00, 0x07};

// Elapsed wall time in whole milliseconds, for the lower and upper bounds the timing tests put on
// a wait.
long long msSince(testing::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(testing::Clock::now() - t).count();
}

// The configuration the server holds: recognisable values in every slot the tests look at.
Bytes serverConfig() {
    // Every numeric slot of ports 0 to 15 gets 0x50000000 | port << 8 | code, so port 3, code 11
    // reads 0x5000030B and any slot later found in a written record shows where it came from.
    // Codes 8, 9 and 14 are skipped because they hold the access table, the name and the password
    // as bytes rather than numbers.
    Bytes c(testing::kFakeSize, 0);
    for (int port = 0; port < 16; ++port)
        for (int code = 1; code <= 90; ++code)
            if (code != 8 && code != 9 && code != 14)
                putSlot(c, code, port, 0x50000000u | static_cast<std::uint32_t>(port << 8 | code));
    // A real-looking address in port 0's address slot, which the name-only write must leave as the
    // server reported it.
    putSlot(c, 11, 0, ip("192.168.1.20"));
    putText(c, 9, "on the server");
    putText(c, 14, "pw");
    // A uniform 0xAC fill, so a copy of the access table into the record can be checked byte for
    // byte.
    std::memset(c.data() + testing::fakeField(8, 0).offset, 0xAC, kAccessTableSize);
    return c;
}

// Each test gets a fresh context and a record the fake family recognises.
struct Console : ::testing::Test {
    void SetUp() override {
        // 300 ms keeps the time-out cases short; the tests that need a longer wait set it
        // themselves.
        context.settings.answerWaitMs = 300;
        context.familyLookup = &testing::fakeLookup;
        // Both recorders are process-wide, so they are drained here and each test sees only its
        // own calls.
        testing::takeHostCalls();
        testing::fakeSetCalls().clear();
        record.model = testing::kFakeModel;
        record.firmware = 0x02030000;
        record.portCount = 4;
        record.replyAddress = kPeerAddress;
        record.localAddress = kLocal;
        record.mac = kMac;
        std::strcpy(record.password, "pw");
    }
    // The peer listens on a port of its own, which goes into the context so that openConsole
    // reaches it. A failed ASSERT here only leaves this helper, not the test.
    void start(ConsoleScript script) {
        peer = std::make_unique<ConsolePeer>(std::move(script));
        ASSERT_TRUE(peer->ok());
        context.settings.consolePort = peer->port();
    }
    // Opens, logs in only if the open worked, and closes in every case; the first failure is the
    // result.
    int loginWith(const char* password) {
        ConsoleConnection c;
        int rc = openConsole(context, kPeerAddress, c);
        if (rc == kOk) rc = consoleLogin(c, password);
        closeConsole(c);
        return rc;
    }
    // SetUp adjusts this context before every test, so no test sees another's settings.
    ProtocolContext context = testing::recordingContext();
    std::unique_ptr<ConsolePeer> peer;
    ServerRecord record;
};

TEST_F(Console, LoginDigestIsMd5OfPasswordAndChallenge) {
    ConsoleScript s;
    // The password "message di" followed by this challenge spells "message digest", so the digest
    // below shows that the login hashes the password first and the challenge after it.
    s.challenge = {'g', 'e', 's', 't'};
    // RFC 1321 test suite: MD5("message digest")
    s.expectedDigest = {0xf9, 0x6b, 0x69, 0x7d, 0x7c, 0xb7, 0x93, 0x8d,
                        0x52, 0x5a, 0x2f, 0x31, 0xaa, 0xf1, 0x61, 0xd0};
    start(s);
    EXPECT_EQ(loginWith("message di"), kOk);
    EXPECT_EQ(peer->loginsAccepted(), 1);
}

// A server without a password accepts the digest of the challenge alone.
TEST_F(Console, EmptyPasswordDigestsTheChallengeAlone) {
    ConsoleScript s;
    s.challenge = {'a', 'b', 'c', 'd'};
    s.expectedDigest = {0xe2, 0xfc, 0x71, 0x4c, 0x47, 0x27, 0xee, 0x93,
                        0x95, 0xf3, 0x24, 0xcd, 0x2e, 0x7f, 0x33, 0x1f};  // MD5("abcd")
    start(s);
    EXPECT_EQ(loginWith(""), kOk);
}

// A copy of the bytes just below the caller's frame, where its callees' frames were; nothing is
// called while it is taken, so that nothing overwrites them first.
constexpr std::size_t kStackLook = 32 * 1024;
// A global rather than a local, so that taking the copy does not itself write into the stack area
// being looked at.
char g_stackCopy[kStackLook];
// noinline gives the function a frame of its own; no_sanitize_address lets it read below its
// frame, which AddressSanitizer would otherwise report.
__attribute__((noinline, no_sanitize_address)) void copyStackBelow() {
    volatile char marker = 0;
    // The marker's address stands for the top of this frame; the loop reads the kStackLook bytes
    // just below it, where the frames of digest's callees lay.
    const volatile char* top = &marker;
    for (std::size_t i = 0; i < kStackLook; ++i)
        g_stackCopy[i] = top[-static_cast<long>(kStackLook) + static_cast<long>(i)];
}

// MD5 keeps a copy of what it digests in its own frame; wipeStackBelow, called where the login
// calls it, takes it away. `wipe`: as the login does; without, the copy shows that the look below
// the frame sees it.
__attribute__((noinline)) void digest(const char* secret, bool wipe) {
    // The context and the output are wiped here, so a match found later can only be the copy
    // inside MD5's own frame.
    MD5_CTX md5;
    MD5Init(&md5);
    MD5Update(&md5, reinterpret_cast<const std::uint8_t*>(secret), std::strlen(secret));
    std::uint8_t out[MD5_DIGEST_LENGTH];
    MD5Final(out, &md5);
    explicit_bzero(&md5, sizeof md5);
    explicit_bzero(out, sizeof out);
    // Without the wipe, the secret is left in the frames below this one.
    if (wipe) wipeStackBelow();
}

TEST(LoginSecrets, NoCopyOfTheDigestedTextStaysOnTheStack) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's instrumented frames are several times larger: the look and the wipe are
    // sized for the frames of the other builds, where this test runs.
    GTEST_SKIP() << "stack layout differs under ThreadSanitizer";
#endif
    // A readable marker that does not occur elsewhere, so a match in the stack copy can only be
    // left over from the digest.
    constexpr const char* kSecret = "Kx9-residue";
    // The false run shows that the look does find MD5's copy; only then does an empty result from
    // the true run mean anything.
    for (const bool wipe : {false, true}) {
        // A thread of its own: a stack that nothing else used.
        std::thread worker([&] {
            // digest and copyStackBelow are called one after the other from the same lambda frame,
            // so the copy covers the stack area digest's callees used.
            digest(kSecret, wipe);
            copyStackBelow();
        });
        worker.join();
        const bool found =
            std::string_view(g_stackCopy, kStackLook).find(kSecret) != std::string_view::npos;
        EXPECT_EQ(found, !wipe) << (wipe ? "left after the wipe" : "the look missed MD5's copy");
    }
}

TEST_F(Console, LoginAnswers) {
    struct Case {
        const char* what;
        std::uint8_t code;
        Bytes answer;
        int expected;
    };
    // Code 0x14 scripts the answer to the challenge request and 0x00 the answer to the login. A
    // challenge must carry 0x14, then 0x04, then four bytes; a login status of 0 or 2 is refused;
    // an empty answer means silence and ends in a time-out rather than a refusal.
    const Case cases[] = {
        {"short challenge", 0x14, {0x14, 0x04, 1}, kErrRefused},
        {"challenge with wrong code", 0x14, {0x15, 0x04, 1, 2, 3, 4}, kErrRefused},
        {"challenge without 0x04", 0x14, {0x14, 0x05, 1, 2, 3, 4}, kErrRefused},
        {"no challenge", 0x14, {}, kErrTimeout},
        {"login status 0", 0x00, {0x00, 0x00}, kErrRefused},
        {"login status 2", 0x00, {0x00, 0x02}, kErrRefused},
        {"login answer short", 0x00, {0x00}, kErrRefused},
        {"no login answer", 0x00, {}, kErrTimeout},
    };
    for (const Case& c : cases) {
        ConsoleScript s;
        s.answers[c.code] = c.answer;
        start(s);
        EXPECT_EQ(loginWith("pw"), c.expected) << c.what;
        // Drops this case's peer before the next start opens a new one.
        peer.reset();
    }
}

TEST_F(Console, OpenFailsWithSocketErrorWhenNobodyListens) {
    // The peer runs, but the connect goes to the neighbouring address, where nothing listens; the
    // connection object must stay closed afterwards.
    start({});
    ConsoleConnection c;
    EXPECT_EQ(openConsole(context, ip("127.0.77.41"), c), kErrSocket);
    EXPECT_FALSE(c.isOpen());
}

TEST_F(Console, ConfigurationInPiecesIsReadWhole) {
    Bytes config(955);
    // The pattern i * 7 makes a piece put at the wrong offset show as mismatched bytes.
    for (std::size_t i = 0; i < config.size(); ++i) config[i] = static_cast<std::uint8_t>(i * 7);
    ConsoleScript s;
    s.config = config;
    s.configPieces = 3;
    start(s);
    ConsoleConnection c;
    ASSERT_EQ(openConsole(context, kPeerAddress, c), kOk);
    // whole holds the largest record; cut is smaller than the 955-byte record, so the second read
    // reports 100 bytes and keeps the record's first 100.
    std::vector<std::uint8_t> whole(kMaxConfigRecord, 0), cut(100, 0);
    std::size_t length = 0;
    ASSERT_EQ(consoleReadConfig(c, whole, length), kOk);
    EXPECT_EQ(length, 955u);
    EXPECT_TRUE(std::equal(config.begin(), config.end(), whole.begin()));
    ASSERT_EQ(consoleReadConfig(c, cut, length), kOk);
    EXPECT_EQ(length, 100u);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), config.begin()));
}

TEST_F(Console, ConfigurationReadFailures) {
    struct Case {
        const char* what;
        Bytes answer;
        int expected;
        bool reset = false;
    };
    // A wrong code or a header too short to hold a length is refused at once. A record that
    // announces more bytes than follow ends in a time-out, even when the peer resets the
    // connection part-way through.
    const Case cases[] = {
        {"wrong code", {0x09, 0x00, 0x04, 1, 2, 3, 4}, kErrRefused},
        {"short header", {0x08, 0x00}, kErrRefused},
        {"fewer bytes than announced", {0x08, 0x00, 0x10, 1, 2, 3}, kErrTimeout},
        {"connection reset inside the record", {0x08, 0x00, 0x10, 1, 2, 3}, kErrTimeout, true},
        {"no answer", {}, kErrTimeout},
    };
    for (const Case& c : cases) {
        ConsoleScript s;
        s.answers[0x08] = c.answer;
        s.resetAfterScripted = c.reset;
        start(s);
        ConsoleConnection conn;
        ASSERT_EQ(openConsole(context, kPeerAddress, conn), kOk);
        std::vector<std::uint8_t> out(64);
        std::size_t length = 0;
        EXPECT_EQ(consoleReadConfig(conn, out, length), c.expected) << c.what;
        closeConsole(conn);
        peer.reset();
    }
}

// A server that trickles its record in, each pause shorter than the answer wait, is cut off at the
// read's one deadline (three answer waits), not held for as long as it likes.
TEST_F(Console, TrickledRecordEndsAtTheReadDeadline) {
    ConsoleScript s;
    // 64 one-byte pieces 100 ms apart take 6.4 s in all, while each gap stays below the 300 ms
    // answer wait, so only the read's overall deadline can end it.
    s.config = Bytes(64, 0x5A);
    s.configPieces = 64;
    s.pieceGapMs = 100;  // 6.4 s in all
    start(s);
    ConsoleConnection c;
    ASSERT_EQ(openConsole(context, kPeerAddress, c), kOk);
    std::vector<std::uint8_t> out(kMaxConfigRecord, 0);
    std::size_t length = 0;
    const auto start = testing::Clock::now();
    EXPECT_EQ(consoleReadConfig(c, out, length), kErrTimeout);
    const long long ms = msSince(start);
    // With three answer waits of 300 ms, the read must fail between 850 ms and 1400 ms after it
    // started.
    EXPECT_GE(ms, kRecordReadWaits * context.settings.answerWaitMs - 50);
    EXPECT_LT(ms, kRecordReadWaits * context.settings.answerWaitMs + 500);
    // A failed read reports no length, even though part of the record had arrived.
    EXPECT_EQ(length, 0u);
}

TEST_F(Console, WriteSendsLittleEndianLengthAndCommandsNeedStatusOne) {
    ConsoleScript s;
    // A commit answer with status 0 is refused; the restart keeps the peer's default answer and
    // succeeds.
    s.answers[0x0C] = {0x0C, 0x00};
    start(s);
    ConsoleConnection c;
    ASSERT_EQ(openConsole(context, kPeerAddress, c), kOk);
    // 0x0123 bytes of 0x5A; the peer decodes the length it received, which shows the byte order
    // sent.
    Bytes rec(0x0123, 0x5A);
    EXPECT_EQ(consoleWriteConfig(c, rec), kOk);
    EXPECT_EQ(consoleCommit(c), kErrRefused);
    EXPECT_EQ(consoleRestart(c, 0), kOk);
    closeConsole(c);
    EXPECT_EQ(peer->writtenLength(), 0x0123);
    EXPECT_EQ(peer->written(), rec);
    // No login and no read: only the write, commit and restart commands, in the order they were
    // called.
    EXPECT_EQ(peer->commands(), (std::vector<std::uint8_t>{0x09, 0x0C, 0x02}));
}

TEST_F(Console, AbortEndsAWaitAndRefusesLaterOpens) {
    ConsoleScript s;
    // An empty answer to the challenge request leaves the login waiting until the abort.
    s.answers[0x14] = {};
    start(s);
    context.settings.answerWaitMs = 5000;  // only the abort can end the wait early
    // Shared with the stopper thread, so the connection outlives whichever of the two finishes
    // last.
    auto c = std::make_shared<ConsoleConnection>();
    ASSERT_EQ(openConsole(context, kPeerAddress, *c), kOk);
    std::thread stopper([c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        c->abort();
    });
    const auto start = testing::Clock::now();
    EXPECT_NE(consoleLogin(*c, "pw"), kOk);
    EXPECT_LT(msSince(start), 1500);
    stopper.join();
    closeConsole(*c);
    // The abort stays in force after close, so reopening the same connection object fails.
    EXPECT_EQ(openConsole(context, kPeerAddress, *c), kErrSocket);
}

// A correct password clears kFlagLocked and wraps the exchange in the host-table calls; a wrong
// one is refused, leaves the flag set and closes the connection.
TEST_F(Console, UnlockFollowsTheLogin) {
    ConsoleScript s;
    s.password = "pw";
    start(s);
    record.flags = kFlagLocked;
    ConsoleConnection c1;
    EXPECT_EQ(unlockServer(context, record, c1), kOk);
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(testing::takeHostCalls(), testing::patternFor(kPeerAddress, kMac, kLocal));
    std::strcpy(record.password, "wrong");
    ConsoleConnection c2;
    EXPECT_EQ(unlockServer(context, record, c2), kErrRefused);
    EXPECT_EQ(record.flags, kFlagLocked);
    EXPECT_FALSE(c2.isOpen());
}

TEST_F(Console, GetConfigurationBindsTheFamily) {
    ConsoleScript s;
    s.password = "pw";
    s.config = serverConfig();
    start(s);
    record.flags = kFlagLocked;
    ConsoleConnection c;
    // The fake lookup binds kFakeFamily; kFlagLocked goes, kFlagConfigLoaded comes, and the access
    // table is copied out of the record that was read.
    ASSERT_EQ(getConfiguration(context, record, c), kOk);
    EXPECT_EQ(record.flags, kFlagConfigLoaded);
    EXPECT_EQ(record.family, &testing::kFakeFamily);
    EXPECT_EQ(record.configLength, testing::kFakeSize);
    EXPECT_TRUE(std::all_of(record.accessTable.begin(), record.accessTable.end(),
                            [](std::uint8_t b) { return b == 0xAC; }));
    EXPECT_EQ(testing::takeHostCalls(), testing::patternFor(kPeerAddress, kMac, kLocal));
}

TEST_F(Console, GetConfigurationWithoutFamilyRow) {
    ConsoleScript s;
    s.password = "pw";
    s.config = serverConfig();
    start(s);
    record.model = 0x302;  // the fake lookup knows no row for it
    record.family = &testing::kFakeFamily;
    ConsoleConnection c1;
    // The record is still read and counted as loaded, but the family bound before is cleared.
    EXPECT_EQ(getConfiguration(context, record, c1), kErrNoFamily);
    EXPECT_EQ(record.flags, kFlagConfigLoaded);
    EXPECT_EQ(record.family, nullptr);
}

// A refused read is reported as "no family row" only when there is none.
TEST_F(Console, RefusedReadIsNoFamilyOnlyWithoutARow) {
    for (std::uint16_t model : {std::uint16_t{0x302}, testing::kFakeModel}) {
        ConsoleScript s;
        s.password = "pw";
        // An answer of the wrong code refuses the read; either way kFlagConfigLoaded is dropped.
        s.answers[0x08] = {0x07, 0, 0};
        start(s);
        record.model = model;
        record.flags = kFlagConfigLoaded;
        ConsoleConnection c;
        EXPECT_EQ(getConfiguration(context, record, c),
                  model == 0x302 ? kErrNoFamily : kErrRefused);
        EXPECT_EQ(record.flags, 0u);
        peer.reset();
    }
}

// The set-configuration task, with a working copy edited away from the server's values.
struct SetConfiguration : Console {
    // The edited copy puts 0xE0000000 in place of the server's 0x50000000 in every numeric slot,
    // so each slot of the written record shows whether it was carried from the edit or kept from
    // the server.
    void SetUp() override {
        Console::SetUp();
        edited = record;
        edited.family = &testing::kFakeFamily;
        Bytes mine = serverConfig();
        for (int port = 0; port < 16; ++port)
            for (int code = 1; code <= 90; ++code)
                if (code != 8 && code != 9 && code != 14)
                    putSlot(mine, code, port,
                            0xE0000000u | static_cast<std::uint32_t>(port << 8 | code));
        putSlot(mine, 11, 0, ip("10.0.0.99"));
        putText(mine, 9, "edited name");
        std::copy(mine.begin(), mine.end(), edited.configRecord.begin());
    }
    // The state word; the returned result goes to `result`.
    int run(std::uint32_t mask, ConsoleScript s = {}) {
        s.password = "pw";
        s.config = serverConfig();
        start(s);
        ConsoleConnection c;
        std::atomic<int> state{kStepLogin};
        result = setConfiguration(context, record, edited, mask, state, c);
        EXPECT_FALSE(c.isOpen());
        peer.reset();
        return state.load();
    }
    ServerRecord edited;
    Result result = kErrSocket;
};

TEST_F(SetConfiguration, NameOnlyCarriesTheName) {
    ConsolePeer* seen;
    ConsoleScript s;
    s.password = "pw";
    s.config = serverConfig();
    start(s);
    seen = peer.get();
    ConsoleConnection c;
    std::atomic<int> state{kStepLogin};
    EXPECT_EQ(setConfiguration(context, record, edited, kGroupName, state, c), kOk);
    EXPECT_EQ(state.load(), kTaskSucceeded);
    // Challenge, login, read, write, commit, restart: the write is built from the record read in
    // this session.
    EXPECT_EQ(seen->commands(), (std::vector<std::uint8_t>{0x14, 0x00, 0x08, 0x09, 0x0C, 0x02}));
    ASSERT_TRUE(seen->written());
    const Bytes written = *seen->written();
    ASSERT_EQ(written.size(), testing::kFakeSize);
    EXPECT_STREQ(reinterpret_cast<const char*>(&written[8000]), "edited name");
    // Only the name group is carried, so the server's address and its slot 2 value are kept.
    EXPECT_EQ(slot(written, 11, 0), ip("192.168.1.20")) << "the address just read survives";
    EXPECT_EQ(slot(written, 2, 0), 0x50000002u);
    // On success the caller's record holds the record that was written.
    EXPECT_STREQ(reinterpret_cast<const char*>(&record.configRecord[8000]), "edited name");
    EXPECT_EQ(testing::takeHostCalls(), testing::patternFor(kPeerAddress, kMac, kLocal));
}

TEST_F(SetConfiguration, SerialGroupIsCarriedForEveryPortOfTheEditedRecord) {
    // The edited copy has four ports, so ports 0 to 3 get its values (port 1, code 3: 0xE0000103)
    // and ports 4 and 5 keep the server's. Code 1 belongs to the operating-mode group, so it is
    // kept from the server on every port.
    EXPECT_EQ(run(kGroupSerial), kTaskSucceeded);
    std::span<const std::uint8_t> rec = record.configRecord;
    for (int port = 0; port < 6; ++port) {
        for (int code : {2, 72, 3, 4, 5, 6, 7, 70}) {
            const std::uint32_t expected = (port < 4 ? 0xE0000000u : 0x50000000u) |
                                           static_cast<std::uint32_t>(port << 8 | code);
            EXPECT_EQ(slot(rec, code, port), expected) << "code " << code << " port " << port;
        }
        EXPECT_EQ(slot(rec, 1, port), 0x50000001u | static_cast<std::uint32_t>(port << 8));
    }
}

TEST_F(SetConfiguration, GroupsAreCarriedInTableOrderPortByPort) {
    // With two ports the expected list of set calls stays short.
    edited.portCount = 2;
    EXPECT_EQ(run(kGroupOpMode | kGroupName | kGroupPassword), kTaskSucceeded);
    // The name (code 9) is set once, on port 0, first; then each port's operating-mode codes in
    // table order; the password (code 14) comes last, once.
    std::vector<std::pair<int, int>> expected{{9, 0}};
    for (int port = 0; port < 2; ++port) {
        for (int code : {1, 85, 88, 86, 89, 87, 90}) expected.emplace_back(code, port);
        for (int code = 15; code <= 66; ++code) expected.emplace_back(code, port);
    }
    expected.emplace_back(14, 0);
    EXPECT_EQ(testing::fakeSetCalls(), expected);
}

TEST_F(SetConfiguration, FailedRestartKeepsTheRecordAsRead) {
    ConsoleScript s;
    // A restart answered with status 0 fails the task after the write and commit succeeded.
    s.answers[0x02] = {0x02, 0x00};
    const int state = run(kGroupName | kGroupIp, s);
    EXPECT_EQ(state, kTaskFailed | kStepRestart);
    EXPECT_EQ(result, kErrRefused);
    const Bytes config = serverConfig();
    // The caller's record keeps the configuration as read, not the merged one.
    EXPECT_TRUE(std::equal(config.begin(), config.end(), record.configRecord.begin()));
    EXPECT_EQ(record.flags, kFlagConfigLoaded);
}

// The state word names the failing step; the result says what went wrong there.
TEST_F(SetConfiguration, FailuresMarkTheStepTheyHappenedIn) {
    ConsoleScript refused;
    refused.answers[0x00] = {0x00, 0x00};
    // A refused login leaves kFlagLocked set; once the login succeeds, a later failure still
    // clears it.
    EXPECT_EQ(run(kGroupName, refused), kTaskFailed | kStepLogin);
    EXPECT_EQ(result, kErrRefused);
    EXPECT_EQ(record.flags & kFlagLocked, kFlagLocked);

    ConsoleScript silentLoad;
    silentLoad.answers[0x08] = {};
    EXPECT_EQ(run(kGroupName, silentLoad), kTaskFailed | kStepLoad);
    EXPECT_EQ(result, kErrTimeout);
    EXPECT_EQ(record.flags & kFlagLocked, 0u);

    ConsoleScript badWrite;
    badWrite.answers[0x09] = {0x09, 0x00};
    EXPECT_EQ(run(kGroupName, badWrite), kTaskFailed | kStepUpdate);
    EXPECT_EQ(result, kErrRefused);

    ConsoleScript badCommit;
    // A commit answer carrying code 0x0D instead of 0x0C is refused in the upload step.
    badCommit.answers[0x0C] = {0x0D, 0x01};
    EXPECT_EQ(run(kGroupName, badCommit), kTaskFailed | kStepUpload);
    EXPECT_EQ(result, kErrRefused);

    // record.model stays 0x302 for the last case too; that case fails at the connect before any
    // family lookup.
    record.model = 0x302;  // no family row
    EXPECT_EQ(run(kGroupName), kTaskFailed | kStepLoad);
    EXPECT_EQ(result, kErrNoFamily);

    record.replyAddress = ip("127.0.77.41");  // nobody listens
    ConsoleConnection c;
    std::atomic<int> state{kStepLogin};
    EXPECT_EQ(setConfiguration(context, record, edited, kGroupName, state, c), kErrSocket);
    EXPECT_EQ(state.load(), kTaskFailed | kStepConnecting);
}

// The check before the write sees the record as this session read it, before the merge; saying no
// leaves the server as it was: one login, one read, nothing written, the task failed in the load
// step with the record as read.
TEST_F(SetConfiguration, BeforeWriteSeesTheRecordReadInTheSameSession) {
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allowed" : "refused");
        ConsoleScript s;
        s.password = "pw";
        s.config = serverConfig();
        start(s);
        Bytes seen;
        int calls = 0;
        ConsoleConnection c;
        std::atomic<int> state{kStepLogin};
        // The check runs once, inside the open session, and sees the record exactly as read.
        // Saying no stops the task with kErrStopped after the read, writes nothing and keeps the
        // record as read.
        const Result rc = setConfiguration(
            context, record, edited, kGroupName, state, c, [&](const ServerRecord& asRead) {
                ++calls;
                EXPECT_TRUE(c.isOpen()) << "not in the session";
                seen.assign(asRead.configRecord.begin(),
                            asRead.configRecord.begin() + asRead.configLength);
                return allow;
            });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, serverConfig());
        EXPECT_EQ(peer->loginsAccepted(), 1);
        if (allow) {
            EXPECT_EQ(rc, kOk);
            EXPECT_EQ(state.load(), kTaskSucceeded);
            EXPECT_EQ(peer->commands(),
                      (std::vector<std::uint8_t>{0x14, 0x00, 0x08, 0x09, 0x0C, 0x02}));
        } else {
            EXPECT_EQ(rc, kErrStopped);
            EXPECT_EQ(state.load(), kTaskFailed | kStepLoad);
            EXPECT_EQ(peer->commands(), (std::vector<std::uint8_t>{0x14, 0x00, 0x08}));
            EXPECT_FALSE(peer->written());
            const Bytes config = serverConfig();
            EXPECT_TRUE(std::equal(config.begin(), config.end(), record.configRecord.begin()));
            EXPECT_EQ(record.flags, kFlagConfigLoaded);
        }
        EXPECT_FALSE(c.isOpen());
        peer.reset();
    }
}

// A record whose length is not the size of the family's layout is refused by both reads: nothing
// of it is kept or counted as loaded, and set configuration writes nothing back.
TEST_F(SetConfiguration, RecordOfAnotherLengthIsRefused) {
    // Sizes below and above the fake layout's size, by one byte and by many.
    for (std::size_t size : {std::size_t{40}, testing::kFakeSize - 1, testing::kFakeSize + 1}) {
        Bytes config = serverConfig();
        config.resize(size, 0x33);
        ConsoleScript s;
        s.password = "pw";
        s.config = config;
        start(s);
        // The 0xEE fill and a length of 1234 show that the refused get leaves the record's bytes
        // and length untouched.
        std::fill(record.configRecord.begin(), record.configRecord.end(), 0xEE);
        record.configLength = 1234;
        record.flags = kFlagConfigLoaded;
        ConsoleConnection get;
        EXPECT_EQ(getConfiguration(context, record, get), kErrRefused) << size;
        EXPECT_EQ(record.flags, 0u) << size;
        EXPECT_EQ(record.configLength, 1234u) << size;
        EXPECT_TRUE(std::all_of(record.configRecord.begin(), record.configRecord.end(),
                                [](std::uint8_t b) { return b == 0xEE; }))
            << size;
        ConsoleConnection set;
        std::atomic<int> state{kStepLogin};
        EXPECT_EQ(setConfiguration(context, record, edited, kGroupName, state, set), kErrRefused)
            << size;
        EXPECT_EQ(state.load(), kTaskFailed | kStepLoad) << size;
        EXPECT_FALSE(peer->written()) << size;
        // Two sessions, each a login and a read: the set is refused before it writes anything.
        EXPECT_EQ(peer->commands(), (std::vector<std::uint8_t>{0x14, 0x00, 0x08, 0x14, 0x00, 0x08}))
            << size;
        peer.reset();
    }
}

// Without routines for the edited record nothing could be carried: that is a failure, not a
// successful write of the unchanged configuration.
TEST_F(SetConfiguration, EditedRecordWithoutRoutinesFails) {
    // Routines for the edited record are needed to carry any group, so the task fails in the load
    // step.
    edited.family = nullptr;
    EXPECT_EQ(run(kGroupName), kTaskFailed | kStepLoad);
    EXPECT_EQ(result, kErrNoFamily);
}

TEST_F(SetConfiguration, RefreshAfterAnAddressChangeMovesTheReplyAddress) {
    EXPECT_EQ(run(kGroupIp | kGroupName), kTaskSucceeded);
    // kFlagLocked is set here so the refresh can be seen clearing it.
    record.flags |= kFlagLocked;
    refreshFromConfiguration(record);
    EXPECT_EQ(record.reportedAddress, ip("10.0.0.99"));
    // The refresh takes the new address from slot 11 as both the reported and the reply address,
    // so later unicasts reach the server there.
    EXPECT_EQ(record.replyAddress, ip("10.0.0.99"));
    EXPECT_EQ(record.netmask, slot(record.configRecord, 12, 0));
    // Slot 10 of port 0 is 0xE000000A in the written record, and ipConfig keeps its low byte.
    EXPECT_EQ(record.ipConfig, 0x0A);  // low byte of slot 10
    EXPECT_STREQ(record.serverName, "edited name");
    EXPECT_STREQ(record.password, "pw");
    EXPECT_EQ(record.passwordSet & 1, 1);
    EXPECT_EQ(record.flags & kFlagLocked, 0u);
    // An empty password text in the record clears bit 0 of passwordSet on the next refresh.
    putText(record.configRecord, 14, "");
    refreshFromConfiguration(record);
    EXPECT_EQ(record.passwordSet & 1, 0);
}

}  // namespace
}  // namespace vexor
