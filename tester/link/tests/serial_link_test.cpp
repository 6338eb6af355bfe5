// The serial side of the link channel on a pseudo-terminal pair: the channel opens the slave by
// its path, the test's master side plays the controller.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "tester/link/link_channel.h"
#include "tester/link/tests/link_peers.h"

namespace ostrel {
namespace {

using testing::Bytes;
using testing::msSince;
using testing::PtyPair;
using testing::readUpTo;
using testing::sleepMs;
using testing::writeAll;
using Clock = std::chrono::steady_clock;

// Every exchange sends this request, and the controller thread reads exactly this many bytes
// before it runs its reply script.
const Bytes kRequest = {0x01, 0x10, 0xEE};
// Small read time-out constant, so that silent exchanges stay short.
constexpr std::uint32_t kConstantMs = 300;

// Each test gets a fresh pty pair and a channel opened on the slave at 9600 baud with no parity
// and a 300 ms read constant. The channel is built with a 1000 ms socket time-out and a 200 ms
// write stall.
class SerialLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(pty.path.empty());
        ASSERT_TRUE(link.openSerial(pty.path, 9600, kConstantMs, false));
        ASSERT_TRUE(link.isSerialOpen());
        ASSERT_FALSE(link.isTcpOpen());
    }
    void TearDown() override {
        // Joins a controller that a failed assertion left running, since destroying a joinable
        // std::thread terminates the process.
        if (controller.joinable()) controller.join();
    }

    // The controller reads one request, then runs its reply script.
    void answer(std::function<void(int)> script) {
        // The 3 s bound on reading the request keeps a channel that never writes from hanging the
        // test. The bytes that did come are kept in `received`.
        controller = std::thread([this, script = std::move(script)] {
            received = readUpTo(pty.master, kRequest.size(), 3000);
            script(pty.master);
        });
    }

    // The reply's size before transact is the read limit N. Afterwards it is cut to the byte
    // count, or emptied for zero and the negative results.
    int exchange(std::size_t replySize, Bytes& reply, long long& elapsedMs) {
        reply.assign(replySize, 0);
        const auto start = Clock::now();
        const int result = link.transact(kRequest, reply);
        elapsedMs = msSince(start);
        reply.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
        return result;
    }

    PtyPair pty;
    // The 200 ms write stall keeps the short-write test well under its 2000 ms bound.
    LinkChannel link{LinkTimeouts{1000, 200}};
    std::thread controller;
    Bytes received;
};

// Gaps of 100 ms stay under the 200 ms inter-byte silence, so all five bytes arrive as one reply.
TEST_F(SerialLink, ReplyWithGapsUnder200MsIsReadAsOne) {
    answer([](int fd) {
        writeAll(fd, {0x01, 0x10});
        sleepMs(100);
        writeAll(fd, {0x20});
        sleepMs(100);
        writeAll(fd, {0x30, 0x9E});
    });
    Bytes reply;
    long long elapsed = 0;
    EXPECT_EQ(exchange(512, reply, elapsed), 5);
    EXPECT_EQ(reply, (Bytes{0x01, 0x10, 0x20, 0x30, 0x9E}));
    controller.join();
    EXPECT_EQ(received, kRequest);
}

// The read ends about 200 ms after 0xBB. The bounds of 190..440 ms show it ended by silence, not
// at 512 + 300 ms.
TEST_F(SerialLink, SilenceEndsReplyAndLateBytesArePurgedBeforeNextExchange) {
    answer([](int fd) {
        writeAll(fd, {0xAA, 0xBB});
        sleepMs(450);
        writeAll(fd, {0xCC, 0xDD});  // after the read has ended
    });
    Bytes reply;
    long long elapsed = 0;
    EXPECT_EQ(exchange(512, reply, elapsed), 2);
    EXPECT_EQ(reply, (Bytes{0xAA, 0xBB}));
    EXPECT_GE(elapsed, 190);
    EXPECT_LT(elapsed, 440);
    controller.join();  // the late bytes now wait in the port's input queue

    // If the late bytes had stayed queued, this reply would start with 0xCC instead of being just
    // 0xEE.
    answer([](int fd) { writeAll(fd, {0xEE}); });
    EXPECT_EQ(exchange(512, reply, elapsed), 1);
    EXPECT_EQ(reply, (Bytes{0xEE}));
}

// With nothing coming, the read runs to its full limit: 64 bytes plus 300 ms gives at least 364
// ms, with 400 ms of slack.
TEST_F(SerialLink, NoReplyReturnsZeroAfterSizePlusConstant) {
    answer([](int) {});
    Bytes reply;
    long long elapsed = 0;
    EXPECT_EQ(exchange(64, reply, elapsed), kNothingReceived);
    EXPECT_GE(elapsed, 64 + kConstantMs);
    EXPECT_LT(elapsed, 64 + kConstantMs + 400);
    controller.join();
    EXPECT_EQ(received, kRequest);
}

// A 4-byte buffer is full after the first burst, and the six bytes left over must not reach the
// next exchange.
TEST_F(SerialLink, FullBufferEndsReadAtOnceAndRestIsPurged) {
    answer([](int fd) { writeAll(fd, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); });
    Bytes reply;
    long long elapsed = 0;
    EXPECT_EQ(exchange(4, reply, elapsed), 4);
    EXPECT_EQ(reply, (Bytes{1, 2, 3, 4}));
    EXPECT_LT(elapsed, 180);  // well before the 200 ms gap would end it
    controller.join();

    // A reply of only 0x77 shows that bytes 5..10 were dropped before this exchange read.
    answer([](int fd) { writeAll(fd, {0x77}); });
    EXPECT_EQ(exchange(4, reply, elapsed), 1);
    EXPECT_EQ(reply, (Bytes{0x77}));
}

TEST_F(SerialLink, FarEndHangUpFailsReadAtOnceThenWriteFails) {
    // Long read time-out: a read that waited for it instead of failing would show.
    ASSERT_TRUE(link.openSerial(pty.path, 9600, 3000, false));
    // Closing the master is a hang-up on the slave. The read must fail at once rather than wait
    // 512 + 3000 ms.
    answer([this](int) { pty.closeMaster(); });
    Bytes reply;
    long long elapsed = 0;
    EXPECT_EQ(exchange(512, reply, elapsed), kReadFailed);
    EXPECT_LT(elapsed, 1000);
    controller.join();

    EXPECT_TRUE(link.isSerialOpen());  // a failed exchange leaves the link open
    // The next write fails on the hung-up line, even though the channel still counts as open.
    EXPECT_EQ(exchange(512, reply, elapsed), kWriteFailed);
}

// Bytes that arrived before the hang-up come back as the reply, not as a read failure.
TEST_F(SerialLink, BytesBeforeAHangUpAreDelivered) {
    ASSERT_TRUE(link.openSerial(pty.path, 9600, 3000, false));
    answer([this](int fd) {
        writeAll(fd, {0x01, 0x30, 0x06});
        sleepMs(50);
        pty.closeMaster();
    });
    Bytes reply;
    long long elapsed = 0;
    EXPECT_EQ(exchange(512, reply, elapsed), 3);
    EXPECT_EQ(reply, (Bytes{0x01, 0x30, 0x06}));
    EXPECT_LT(elapsed, 1000);
}

// 1 MiB is more than the pty's queue holds. Once the port takes no byte for 200 ms, transact
// reports a short write instead of blocking.
TEST_F(SerialLink, WriteThatThePortStopsTakingIsShort) {
    // Nobody reads the master side: the pty's queue fills and the write stalls.
    const Bytes huge(1 << 20, 0x55);
    Bytes reply(16);
    const auto start = Clock::now();
    EXPECT_EQ(link.transact(huge, reply), kShortWrite);
    EXPECT_LT(msSince(start), 2000);
}

// A zero-size buffer returns nothing well under the 300 ms constant, so no read wait takes place.
TEST_F(SerialLink, EmptyReplyBufferReadsNothing) {
    answer([](int fd) { writeAll(fd, {0x01}); });
    Bytes reply;
    long long elapsed = 0;
    EXPECT_EQ(exchange(0, reply, elapsed), kNothingReceived);
    EXPECT_LT(elapsed, 150);
}

// Compares field by field, including both speeds, rather than as raw bytes of the whole struct.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Puts the slave into a distinctive cooked state at 1200 baud. The test then checks that open
// makes the line raw at 115200 and that close brings back exactly the earlier state.
TEST(SerialLinkSettings, OpenAppliesRawLineAndCloseRestoresSavedSettings) {
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    // A port that someone left in a recognisable cooked state.
    cfsetispeed(&before, B1200);
    cfsetospeed(&before, B1200);
    before.c_lflag |= ICANON | ECHO;
    before.c_cc[VMIN] = 1;
    before.c_cc[VTIME] = 5;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
    // Rereads the settings so that `before` holds what the driver actually kept, not what was
    // requested.
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

    LinkChannel link;
    ASSERT_TRUE(link.openSerial(pty.path, 115200, 3000, false));
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(during.c_cc[VMIN], 0);
    EXPECT_EQ(during.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));

    link.close();
    EXPECT_FALSE(link.isSerialOpen());
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(sameSettings(before, after));

    // A second close with nothing open changes nothing.
    link.close();  // nothing open: nothing happens
    EXPECT_FALSE(link.isSerialOpen());
}

// The saved state sets 7 bits, two stop bits, odd parity, software flow control and canonical
// input. Each of these must be replaced, while CRTSCTS is carried over from it.
TEST(SerialLinkSettings, LineSettingsCarryParitySpeedAndKeepHardwareFlowControl) {
    // Saved settings as unlike the wanted line as possible.
    termios saved{};
    saved.c_cflag = CS7 | CSTOPB | PARENB | PARODD | CRTSCTS;
    saved.c_iflag = IXON | ICRNL | ISTRIP;
    saved.c_oflag = OPOST | ONLCR;
    saved.c_lflag = ICANON | ECHO | ISIG;
    saved.c_cc[VMIN] = 1;
    saved.c_cc[VTIME] = 10;
    cfsetispeed(&saved, B300);
    cfsetospeed(&saved, B300);

    for (const bool even : {false, true}) {
        SCOPED_TRACE(even ? "even parity" : "no parity");
        termios built{};
        ASSERT_TRUE(serialLineSettings(saved, 19200, even, built));
        EXPECT_EQ((built.c_cflag & PARENB) != 0, even);
        EXPECT_EQ(built.c_cflag & PARODD, 0u);
        EXPECT_EQ(built.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(built.c_cflag & CSTOPB, 0u);
        EXPECT_EQ(built.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_NE(built.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(built.c_iflag & (IXON | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(built.c_oflag & OPOST, 0u);
        EXPECT_EQ(built.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(built.c_cc[VMIN], 0);
        EXPECT_EQ(built.c_cc[VTIME], 0);
        EXPECT_EQ(cfgetispeed(&built), static_cast<speed_t>(B19200));
        EXPECT_EQ(cfgetospeed(&built), static_cast<speed_t>(B19200));
    }

    // With CRTSCTS cleared in the saved state, the built state must lack it too, so the flag is
    // copied, not forced on.
    saved.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    termios built{};
    ASSERT_TRUE(serialLineSettings(saved, 1200, true, built));
    EXPECT_EQ(built.c_cflag & CRTSCTS, 0u);
}

TEST(SerialLinkSettings, RatesWithoutSpeedCodeAreRefused) {
    termios saved{};
    // None of these rates has a termios speed code. The 0x1234 marker shows that `built` is left
    // untouched on refusal.
    for (const std::uint32_t rate : {0u, 14400u, 128000u}) {
        termios built{};
        built.c_cflag = 0x1234;
        EXPECT_FALSE(serialLineSettings(saved, rate, false, built)) << rate;
        EXPECT_EQ(built.c_cflag, 0x1234u) << rate;
    }

    PtyPair pty;
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    LinkChannel link;
    // A refused rate fails the open before the slave's settings are changed.
    EXPECT_FALSE(link.openSerial(pty.path, 14400, 3000, false));
    EXPECT_FALSE(link.isSerialOpen());
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(sameSettings(before, after));
}

TEST(SerialLinkOpen, NamesThatAreNoTerminalFailAndLeaveChannelClosed) {
    char file[] = "/tmp/link_channel_test_XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);

    LinkChannel link;
    Bytes reply(8);
    // The cases are a missing path, a regular file, a relative name, COM0 and an empty name. Each
    // must fail, leave the channel closed and make transact return kNotOpen.
    for (const std::string& name : {std::string("/nonexistent/ttyX"), std::string(file),
                                    std::string("ttyS0"), std::string("COM0"), std::string()}) {
        EXPECT_FALSE(link.openSerial(name, 9600, 3000, false)) << name;
        EXPECT_FALSE(link.isSerialOpen()) << name;
        EXPECT_EQ(link.transact(kRequest, reply), kNotOpen) << name;
    }
    // Removes the temporary file that mkstemp created.
    std::remove(file);
}

TEST(SerialLinkOpen, EvenParityOpensAPseudoTerminalAndCarriesBytes) {
    // Modbus types ask for even parity; a pseudo-terminal (the simulator's serial side) may refuse
    // parity outright, and must still open and carry the exchange.
    PtyPair pty;
    LinkChannel link{LinkTimeouts{1000, 200}};
    ASSERT_TRUE(link.openSerial(pty.path, 9600, 300, true));
    std::thread controller([&pty] {
        const Bytes request = readUpTo(pty.master, kRequest.size(), 3000);
        // The reply is sent only if the request came through intact, and `(void)!` discards the
        // write's result.
        if (request == kRequest) (void)!write(pty.master, "\x01\x02", 2);
    });
    std::vector<std::uint8_t> reply(2, 0);
    EXPECT_EQ(link.transact(kRequest, reply), 2);
    controller.join();
    EXPECT_EQ(reply, (std::vector<std::uint8_t>{0x01, 0x02}));
}

// TIOCGEXCL reads the slave's exclusive-use flag: 0 before open, 1 while the channel holds the
// port, and 0 again after close.
TEST(SerialLinkOpen, PortIsExclusiveWhileOpen) {
    PtyPair pty;
    const auto exclusive = [&pty] {
        int flag = -1;
        return ioctl(pty.slave, TIOCGEXCL, &flag) == 0 ? flag : -1;
    };
    ASSERT_EQ(exclusive(), 0);
    LinkChannel link;
    ASSERT_TRUE(link.openSerial(pty.path, 9600, 3000, false));
    EXPECT_EQ(exclusive(), 1);
    link.close();
    EXPECT_EQ(exclusive(), 0);
}

}  // namespace
}  // namespace ostrel
