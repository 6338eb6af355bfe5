// The TCP side of the link channel against an in-test loopback server, the choice between the two
// media, and the socket error numbers.
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tester/link/link_channel.h"
#include "tester/link/tests/link_peers.h"

namespace ostrel {
namespace {

using testing::Bytes;
using testing::LoopbackServer;
using testing::msSince;
using testing::PtyPair;
using testing::readUpTo;
using testing::sleepMs;
using testing::writeAll;
using Clock = std::chrono::steady_clock;

// Every exchange sends these three bytes, and each server reads exactly that many before it
// answers.
const Bytes kRequest = {0x01, 0x10, 0xEE};

// Fills the reply buffer to replySize, then trims it to the byte count transact returns. Zero or a
// negative status leaves it empty, so reply never keeps unfilled bytes.
int exchange(LinkChannel& link, std::size_t replySize, Bytes& reply) {
    reply.assign(replySize, 0);
    const int result = link.transact(kRequest, reply);
    reply.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
    return result;
}

bool startsWith(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Each transact returns what one receive delivers. Bytes arriving later stay in the socket and
// open the next reply, which may also hold C1, hence the GE check.
TEST(TcpLink, ReplyIsWhatTheFirstReceiveDeliversAndLateBytesStartTheNextReply) {
    LoopbackServer server;
    Bytes received;
    server.serve([&received](int fd) {
        received = readUpTo(fd, kRequest.size(), 3000);
        writeAll(fd, {0xA1, 0xA2});
        // The 150 ms pause makes B1 B2 arrive after the client's first receive has returned.
        sleepMs(150);
        writeAll(fd, {0xB1, 0xB2});  // a second segment, after the first receive has returned
        readUpTo(fd, kRequest.size(), 3000);
        writeAll(fd, {0xC1});
    });
    LinkChannel link;
    ASSERT_TRUE(link.openTcp(LoopbackServer::address(), server.port()));
    EXPECT_TRUE(link.isTcpOpen());
    EXPECT_FALSE(link.isSerialOpen());

    Bytes reply;
    EXPECT_EQ(exchange(link, 512, reply), 2);
    EXPECT_EQ(reply, (Bytes{0xA1, 0xA2}));
    // Waiting 300 ms lets B1 B2 arrive before the second exchange. The server's second read
    // answers that request with C1.
    sleepMs(300);
    EXPECT_GE(exchange(link, 512, reply), 2);
    EXPECT_TRUE(startsWith(reply, {0xB1, 0xB2}));
    server.join();
    EXPECT_EQ(received, kRequest);
}

// Six bytes arrive for a 4-byte buffer. The second transact gets the queued 5 and 6, and the
// server sends nothing new, since its second read only consumes the request.
TEST(TcpLink, ReplyLongerThanBufferIsCutAndTheRestIsTheNextReply) {
    LoopbackServer server;
    server.serve([](int fd) {
        readUpTo(fd, kRequest.size(), 3000);
        writeAll(fd, {1, 2, 3, 4, 5, 6});
        readUpTo(fd, kRequest.size(), 3000);
    });
    LinkChannel link;
    ASSERT_TRUE(link.openTcp(LoopbackServer::address(), server.port()));
    Bytes reply;
    EXPECT_EQ(exchange(link, 4, reply), 4);
    EXPECT_EQ(reply, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(exchange(link, 4, reply), 2);
    EXPECT_EQ(reply, (Bytes{5, 6}));
}

TEST(TcpLink, PeerClosingGivesZeroAndTheChannelStaysOpen) {
    LoopbackServer server;
    // The handler returns after reading, without writing anything.
    server.serve([](int fd) { readUpTo(fd, kRequest.size(), 3000); });
    LinkChannel link;
    ASSERT_TRUE(link.openTcp(LoopbackServer::address(), server.port()));
    Bytes reply;
    EXPECT_EQ(exchange(link, 512, reply), kNothingReceived);
    EXPECT_TRUE(link.isTcpOpen());
}

TEST(TcpLink, ReceiveTimeOutFailsTheReadWithError10060) {
    LoopbackServer server;
    std::atomic<bool> done{false};
    server.serve([&done](int fd) {
        readUpTo(fd, kRequest.size(), 3000);
        for (int i = 0; i < 100 && !done; ++i) sleepMs(20);  // silent, connection kept
    });
    // The receive fails after about 200 ms, so the first value acts as the receive timeout here.
    // The done flag ends the server's wait of up to 100 × 20 ms once the test has its result.
    LinkChannel link(LinkTimeouts{200, 3000});
    ASSERT_TRUE(link.openTcp(LoopbackServer::address(), server.port()));
    // A successful open leaves no recorded socket error.
    EXPECT_EQ(link.lastSocketError(), 0);
    Bytes reply;
    const auto start = Clock::now();
    EXPECT_EQ(exchange(link, 512, reply), kReadFailed);
    const auto elapsed = msSince(start);
    done = true;
    EXPECT_GE(elapsed, 190);
    EXPECT_LT(elapsed, 1500);
    // The timeout is recorded as 10060, the same number SocketErrors expects for ETIMEDOUT, and
    // the connection is kept.
    EXPECT_EQ(link.lastSocketError(), 10060);
    EXPECT_TRUE(link.isTcpOpen());
}

TEST(TcpLink, LargeRequestArrivesWhole) {
    // The 300000-byte request must reach the server unchanged before its one-byte answer comes
    // back.
    const Bytes request(300000, 0x5A);
    LoopbackServer server;
    Bytes received;
    server.serve([&](int fd) {
        received = readUpTo(fd, request.size(), 5000);
        writeAll(fd, {0x01});
    });
    LinkChannel link;
    ASSERT_TRUE(link.openTcp(LoopbackServer::address(), server.port()));
    Bytes reply(512);
    EXPECT_EQ(link.transact(request, reply), 1);
    server.join();
    EXPECT_EQ(received, request);
}

TEST(TcpLink, RefusedConnectFailsAndKeepsTheError) {
    std::uint16_t port = 0;
    {
        // Destroying the server at the end of this scope frees the port, so the connect there is
        // refused.
        LoopbackServer closed;  // a port that was just free and has nobody listening now
        port = closed.port();
    }
    LinkChannel link;
    EXPECT_FALSE(link.openTcp(LoopbackServer::address(), port));
    EXPECT_FALSE(link.isTcpOpen());
    EXPECT_EQ(link.lastSocketError(), ECONNREFUSED);
    Bytes reply(8);
    // After a failed open, transact reports kNotOpen rather than trying a send.
    EXPECT_EQ(link.transact(kRequest, reply), kNotOpen);
}

TEST(TcpLink, EmptyAddressConnectsNowhere) {
    LoopbackServer server;  // listening, so only the address can make the open fail
    LinkChannel link;
    // Address 0 fails although a server is listening on the port.
    EXPECT_FALSE(link.openTcp(0, server.port()));
    EXPECT_FALSE(link.isTcpOpen());
}

TEST(LinkMedia, NothingOpenTransactsNothingAndCloseDoesNothing) {
    LinkChannel link;
    EXPECT_FALSE(link.isSerialOpen());
    EXPECT_FALSE(link.isTcpOpen());
    link.close();
    // The 0xCD fill shows that kNotOpen leaves the reply buffer untouched.
    Bytes reply(8, 0xCD);
    EXPECT_EQ(link.transact(kRequest, reply), kNotOpen);
    EXPECT_EQ(reply, Bytes(8, 0xCD));
    EXPECT_EQ(link.lastSocketError(), 0);
}

TEST(LinkMedia, OpeningOneMediumClosesTheOther) {
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    termios before{};
    // The slave side's settings are saved before the serial open, so the test can check that
    // closing the serial side restores c_lflag.
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

    LoopbackServer server;
    Bytes afterSwitch;
    server.serve([&afterSwitch](int fd) {
        // Reads until the channel drops the connection: EOF ends readUpTo early.
        afterSwitch = readUpTo(fd, 1, 5000);
    });

    LinkChannel link;
    ASSERT_TRUE(link.openSerial(pty.path, 9600, 3000, true));
    ASSERT_TRUE(link.openTcp(LoopbackServer::address(), server.port()));
    EXPECT_TRUE(link.isTcpOpen());
    EXPECT_FALSE(link.isSerialOpen());
    termios restored{};
    ASSERT_EQ(tcgetattr(pty.slave, &restored), 0);
    EXPECT_EQ(restored.c_lflag, before.c_lflag);  // the serial close put the settings back

    // Reopening serial must drop the TCP connection. The server's read then ends on EOF, well
    // before its 5000 ms limit.
    const auto start = Clock::now();
    ASSERT_TRUE(link.openSerial(pty.path, 9600, 3000, false));
    EXPECT_TRUE(link.isSerialOpen());
    EXPECT_FALSE(link.isTcpOpen());
    server.join();  // the server saw the connection end, long before its 5 s
    // Nothing was sent on the TCP connection before it was closed.
    EXPECT_TRUE(afterSwitch.empty());
    EXPECT_LT(msSince(start), 2000);

    // A failed open closes what was open, too.
    EXPECT_FALSE(link.openSerial("/nonexistent/ttyX", 9600, 3000, false));
    // The failed open leaves neither medium open.
    EXPECT_FALSE(link.isSerialOpen());
    EXPECT_FALSE(link.isTcpOpen());
}

TEST(SocketErrors, MappedToTheNumbersTheMessagesName) {
    const struct {
        int error;
        int expected;
    } cases[] = {
        {ENETDOWN, 10050},     {ENETUNREACH, 10051},
        {ENETRESET, 10052},    {ETIMEDOUT, 10060},
        {EAGAIN, 10060},       {EWOULDBLOCK, 10060},
        {EHOSTUNREACH, 10065}, {ECONNREFUSED, ECONNREFUSED},
        {EPIPE, EPIPE},
    };
    // Errors with their own numbers above pass through unchanged (ECONNREFUSED, EPIPE). Printing
    // c.error names the failing case.
    for (const auto& c : cases) EXPECT_EQ(windowsSocketError(c.error), c.expected) << c.error;
}

}  // namespace
}  // namespace ostrel
