// The datagram transport's rules against in-test peers on 127.0.77.x loopback addresses.
#include "configurator/protocol/transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/tests/fake_peers.h"

namespace vexor {
namespace {

using testing::Bytes;
using testing::ip;
using testing::UdpPeer;

// Reads the port the kernel bound, converted from network order, so the tests can compare it with
// the expected sequence.
std::uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The address goes into s_addr as given, so it must already be in network order, as ip() values
// are. Returns -1 and closes the socket if the bind fails.
int bindUdp(std::uint32_t address, std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens the set in the constructor and closes it in the destructor. rc keeps the open result for
// the test's assertions.
struct OpenSet {
    SocketSet set;
    Result rc;
    explicit OpenSet(const ProtocolContext& context) { rc = openSocketSet(context, set); }
    ~OpenSet() { closeSocketSet(set); }
};

ProtocolContext withAddresses(const std::vector<std::uint32_t>& addresses) {
    ProtocolContext context;
    context.localAddresses.assign(addresses);
    return context;
}

// 40 addresses are given, but only the first 32 are kept. Any index outside 0 to 31, including -1,
// reads as kNoAddress.
TEST(LocalAddresses, ListIsCappedAndOutOfRangeIndexIsNoAddress) {
    std::vector<std::uint32_t> many;
    for (int i = 1; i <= 40; ++i) many.push_back(ip(("127.0.78." + std::to_string(i)).c_str()));
    LocalAddressList list;
    list.assign(many);
    EXPECT_EQ(list.count(), 32);
    EXPECT_EQ(list.at(31), many[31]);
    EXPECT_EQ(list.at(32), kNoAddress);
    EXPECT_EQ(list.at(-1), kNoAddress);
}

// Depends on the host having lo up with 127.0.0.1.
TEST(LocalAddresses, LoadedFromTheInterfacesThatAreUp) {
    LocalAddressList list;
    ASSERT_GT(list.loadFromInterfaces(), 0);
    bool loopback = false;
    for (int i = 0; i < list.count(); ++i) loopback |= list.at(i) == ip("127.0.0.1");
    EXPECT_TRUE(loopback) << "lo is up and holds 127.0.0.1";
}

// Ports step by 4096 from 13316. The first set still holds 13316, so a second set on the same
// address binds 13316 + 4096 = 17412.
TEST(OpenSocketSet, PortSequenceAcrossSetsOnOneAddress) {
    const ProtocolContext context = withAddresses({ip("127.0.77.1")});
    OpenSet first(context);
    OpenSet second(context);
    ASSERT_EQ(first.rc, kOk);
    ASSERT_EQ(second.rc, kOk);
    ASSERT_EQ(first.set.count, 1);
    ASSERT_EQ(second.set.count, 1);
    EXPECT_EQ(boundPort(first.set.entries[0].fd), 13316);
    EXPECT_EQ(boundPort(second.set.entries[0].fd), 17412);
    EXPECT_EQ(first.set.entries[0].address, ip("127.0.77.1"));
}

// The port index carries over from one address to the next.
TEST(OpenSocketSet, PortIndexIsNotResetBetweenAddresses) {
    // Holding 13316 on .2 pushes .2 to 17412. Then .3 also gets 17412, not 13316, because the step
    // index is not reset for the next address.
    int blocker = bindUdp(ip("127.0.77.2"), 13316);
    ASSERT_GE(blocker, 0);
    OpenSet s(withAddresses({ip("127.0.77.2"), ip("127.0.77.3")}));
    ASSERT_EQ(s.set.count, 2);
    EXPECT_EQ(boundPort(s.set.entries[0].fd), 17412);
    EXPECT_EQ(boundPort(s.set.entries[1].fd), 17412);
    close(blocker);
}

TEST(OpenSocketSet, AddressWithAllPortsTakenIsLeftOut) {
    std::vector<int> blockers;
    // Takes every one of the kLocalPortSteps ports on .4. The open still returns kOk but leaves
    // that address out, giving a count of 0.
    for (int k = 0; k < kLocalPortSteps; ++k)
        blockers.push_back(bindUdp(ip("127.0.77.4"), static_cast<std::uint16_t>(13316 + 4096 * k)));
    for (int fd : blockers) ASSERT_GE(fd, 0);
    OpenSet s(withAddresses({ip("127.0.77.4")}));
    EXPECT_EQ(s.rc, kOk);
    EXPECT_EQ(s.set.count, 0);
    for (int fd : blockers) close(fd);
}

TEST(OpenSocketSet, AtMostSixteenEntries) {
    std::vector<std::uint32_t> many;
    // 20 addresses, of which only the first 16 get entries, in the order given.
    for (int i = 1; i <= 20; ++i) many.push_back(ip(("127.0.79." + std::to_string(i)).c_str()));
    OpenSet s(withAddresses(many));
    ASSERT_EQ(s.set.count, 16);
    EXPECT_EQ(s.set.entries[15].address, many[15]);
    // Closing marks each fd -1 but keeps the count, so the count must not be read as the number of
    // open sockets.
    closeSocketSet(s.set);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.set.entries[static_cast<std::size_t>(i)].fd, -1);
    EXPECT_EQ(s.set.count, 16) << "the count is left as it is";
}

// A peer that answers each request with a fixed list of datagrams.
struct DatagramWait : ::testing::Test {
    // One socket bound on .5. Each exchange talks to a peer on .6 that returns the given datagrams
    // for any request.
    ProtocolContext context;
    void SetUp() override {
        context.localAddresses.assign({ip("127.0.77.5")});
        ASSERT_EQ(openSocketSet(context, set), kOk);
        ASSERT_EQ(set.count, 1);
    }
    void TearDown() override { closeSocketSet(set); }
    int exchange(const std::vector<Bytes>& answers, std::uint8_t opcode, std::uint16_t id,
                 std::size_t expected, int timeoutMs, Bytes& reply) {
        UdpPeer peer("127.0.77.6", 0, [&](const Bytes&) { return answers; });
        EXPECT_TRUE(peer.ok());
        // A 6-byte request: opcode, result 0, big-endian length 6, then the request id written by
        // putRequestId.
        Bytes request{opcode, 0, 0, 6, 0, 0};
        putRequestId(request, id);
        EXPECT_EQ(sendDatagram(set, ip("127.0.77.6"), peer.port(), request), kOk);
        // The reply buffer holds at least the expected length and never fewer than 24 bytes.
        reply.assign(std::max<std::size_t>(expected, 24), 0);
        sockaddr_in sender{};
        std::uint32_t local = 0;
        // On success, the sender and the local address that received the reply are checked against
        // the two loopback addresses.
        int rc =
            receiveReply(context, set, opcode, id, expected, reply, sender, timeoutMs, stop, local);
        if (rc == kOk) {
            EXPECT_EQ(sender.sin_addr.s_addr, ip("127.0.77.6"));
            EXPECT_EQ(local, ip("127.0.77.5"));
        }
        return rc;
    }
    SocketSet set;
    std::atomic<int> stop{0};
};

// Header layout: byte 0 opcode, byte 1 result, bytes 2 and 3 the big-endian length (86 gives 0x00
// 0x56), then the request id. The remaining bytes hold the fill value.
Bytes datagram(std::uint8_t op, std::uint8_t result, std::size_t length, std::uint16_t id,
               std::uint8_t fill = 0x5A) {
    Bytes d(length, fill);
    d[0] = op;
    d[1] = result;
    d[2] = static_cast<std::uint8_t>(length >> 8);
    d[3] = static_cast<std::uint8_t>(length);
    putRequestId(d, id);
    return d;
}

TEST_F(DatagramWait, MatchingReplyIsAccepted) {
    Bytes reply;
    // The reply opcode is the request's with the top bit set, 0x01 to 0x81, and its length must
    // equal the expected 86.
    ASSERT_EQ(exchange({datagram(0x81, 0, 86, 0x1234)}, 0x01, 0x1234, 86, 1000, reply), kOk);
    EXPECT_EQ(reply[0], 0x81);
    EXPECT_EQ(reply[85], 0x5A);
}

// Datagrams that fail one check are dropped; a later matching one within the deadline is taken.
TEST_F(DatagramWait, MismatchedDatagramsAreSkippedUntilAMatch) {
    Bytes good = datagram(0x81, 0, 86, 0x1234, 0x77);
    std::vector<Bytes> answers = {
        datagram(0x81, 0, 85, 0x1234),    // length
        datagram(0x82, 0, 86, 0x1234),    // opcode
        datagram(0x81, 5, 86, 0x1234),    // refused
        datagram(0x81, 0, 86, 0x4321),    // another request id
        datagram(0x81, 0, 3000, 0x1234),  // too long for the receive buffer
        good,
    };
    Bytes reply;
    ASSERT_EQ(exchange(answers, 0x01, 0x1234, 86, 2000, reply), kOk);
    // Only the first 86 bytes are compared; the buffer's size is the caller's.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 86), good);
}

// A unicast exchange takes its answer only from the address it asked: another server's late
// answer with the same request id is passed over.
TEST_F(DatagramWait, UnicastAnswerMustComeFromTheAskedAddress) {
    UdpPeer stranger("127.0.77.7", 0, [](const Bytes&) {
        return std::vector<Bytes>{datagram(0x81, 0, 86, 0x1234, 0x11)};
    });
    UdpPeer asked("127.0.77.6", 0, [](const Bytes&) {
        return std::vector<Bytes>{datagram(0x81, 0, 86, 0x1234, 0x22)};
    });
    ASSERT_TRUE(stranger.ok() && asked.ok());
    Bytes request{0x01, 0, 0, 6, 0, 0};
    putRequestId(request, 0x1234);
    ASSERT_EQ(sendDatagram(set, ip("127.0.77.7"), stranger.port(), request), kOk);
    // The stranger's answer is queued before the asked one, so it really is read first and must be
    // passed over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its answer waits first
    ASSERT_EQ(sendDatagram(set, ip("127.0.77.6"), asked.port(), request), kOk);
    Bytes reply(86);
    sockaddr_in sender{};
    std::uint32_t local = 0;
    // The extra address limits accepted answers to the one asked, although the stranger's datagram
    // matches in opcode, length and id.
    ASSERT_EQ(receiveReply(context, set, 0x01, 0x1234, 86, reply, sender, 2000, stop, local,
                           ip("127.0.77.6")),
              kOk);
    EXPECT_EQ(sender.sin_addr.s_addr, ip("127.0.77.6"));
    EXPECT_EQ(reply[85], 0x22);
}

// Neither datagram passes: one has a refused result, the other is 3000 bytes long. The wait lasts
// the full 300 ms before kErrTimeout.
TEST_F(DatagramWait, OnlyMismatchesEndWithTimeout) {
    std::vector<Bytes> answers = {datagram(0xC9, 5, 24, 0), datagram(0x81, 0, 3000, 0)};
    Bytes reply;
    const auto start = testing::Clock::now();
    EXPECT_EQ(exchange(answers, 0x49, 0, 24, 300, reply), kErrTimeout);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(testing::Clock::now() - start)
            .count();
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 1500);
}

TEST_F(DatagramWait, ShortSearchReplyIsRebuiltWithItsMac) {
    // A short search reply of the kind older servers send, given a nonzero result byte.
    Bytes old = testing::searchReply(0x303, 0x1234, {}, 0, false);
    old[1] = 3;  // older servers may leave garbage here; the rebuilt reply has result 0
    Bytes reply;
    ASSERT_EQ(exchange({old}, 0x49, 0, 24, 1000, reply), kOk);
    EXPECT_EQ(reply[1], 0);
    // The rebuilt reply is 24 bytes long, and its last six bytes are the MAC derived from model
    // 0x303 and serial 0x1234.
    EXPECT_EQ(reply[3], 24);
    EXPECT_EQ(Bytes(reply.begin() + 18, reply.begin() + 24),
              (Bytes{0x02, 0x7C, 0x4B, 0x05, 0x12, 0x34}));
}

// A short 0xC9 datagram of another length keeps a wrong length and is rejected, without writing
// past the caller's buffer.
TEST_F(DatagramWait, OtherShortSearchRepliesStayRejected) {
    // Short 0xC9 replies of 17 or 200 bytes are not rebuilt, so their length stays wrong and the
    // wait times out.
    Bytes reply;
    EXPECT_EQ(
        exchange({datagram(0xC9, 0, 17, 0), datagram(0xC9, 0, 200, 0)}, 0x49, 0, 24, 300, reply),
        kErrTimeout);
}

TEST_F(DatagramWait, StopFlagAlreadySetReturnsAtOnce) {
    // The flag is already set, so the call returns kErrStopped without waiting any of its 5000 ms.
    stop = 1;
    Bytes reply(86);
    sockaddr_in sender{};
    std::uint32_t local = 0;
    EXPECT_EQ(receiveReply(context, set, 0x01, 0, 86, reply, sender, 5000, stop, local),
              kErrStopped);
}

// The stop flag is checked between poll rounds. Raised after 200 ms, it must end the 5000 ms wait
// before 600 ms.
TEST_F(DatagramWait, StopFlagEndsTheWaitWithinAPollRound) {
    Bytes reply(86);
    sockaddr_in sender{};
    std::uint32_t local = 0;
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = 1;
    });
    const auto start = testing::Clock::now();
    EXPECT_EQ(receiveReply(context, set, 0x01, 0, 86, reply, sender, 5000, stop, local),
              kErrStopped);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(testing::Clock::now() - start)
            .count();
    stopper.join();
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 600);
}

// The wait blocks for the round instead of sleeping through it, so a reply is taken when it
// arrives. Rounds of a second make the difference plain: an answer that comes 50 ms after the
// request would otherwise lie unread until the round is over, some 950 ms later.
TEST_F(DatagramWait, ReplyIsTakenWhenItArrives) {
    context.settings.receiveRoundMs = 1000;
    std::atomic<testing::Clock::time_point> answered{};
    UdpPeer peer("127.0.77.6", 0, [&](const Bytes&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first look finds nothing
        answered = testing::Clock::now();
        return std::vector<Bytes>{datagram(0x81, 0, 86, 0x1234)};
    });
    ASSERT_TRUE(peer.ok());
    Bytes request{0x01, 0, 0, 6, 0, 0};
    putRequestId(request, 0x1234);
    ASSERT_EQ(sendDatagram(set, ip("127.0.77.6"), peer.port(), request), kOk);
    Bytes reply(86);
    sockaddr_in sender{};
    std::uint32_t local = 0;
    ASSERT_EQ(receiveReply(context, set, 0x01, 0x1234, 86, reply, sender, 5000, stop, local), kOk);
    // Lateness is measured from when the peer built its answer, so the peer's own 50 ms delay is
    // not counted.
    const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            testing::Clock::now() - answered.load())
                            .count();
    EXPECT_LT(lateMs, 300);
}

// A 3000-byte datagram sent straight to the set's socket is larger than the 24-byte destination.
TEST_F(DatagramWait, OversizedDatagramReadsAsNothing) {
    int sender = bindUdp(ip("127.0.77.6"), 0);
    ASSERT_GE(sender, 0);
    Bytes big = datagram(0xC9, 0, 3000, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = set.entries[0].address;
    to.sin_port = htons(boundPort(set.entries[0].fd));
    ASSERT_EQ(
        sendto(sender, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        3000);
    pollfd p{set.entries[0].fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    Bytes destination(24, 0x11);
    std::size_t received = 99;
    sockaddr_in from{};
    std::uint32_t local = 0;
    // An oversized datagram is still kOk, with 0 bytes received and the destination left as
    // filled. The datagram is removed, as the zero-timeout poll shows.
    EXPECT_EQ(receivePoll(set, destination, 24, received, from, local), kOk);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(destination, Bytes(24, 0x11));
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the datagram was taken off the socket";
    close(sender);
}

TEST(SendDatagram, FirstFailureStopsTheSend) {
    SocketSet set;
    set.count = 1;
    // The set counts one entry, but an fd of -1 is skipped, so nothing is sent and the result is
    // still kOk.
    set.entries[0] = {-1, 0};  // a closed entry is skipped
    EXPECT_EQ(sendDatagram(set, ip("127.0.77.6"), 1029, Bytes{1, 2, 3}), kOk);
    set.entries[0] = {1000000, 0};  // not a socket
    // The send fails on a number that is no socket, and that failure is the result.
    EXPECT_EQ(sendDatagram(set, ip("127.0.77.6"), 1029, Bytes{1, 2, 3}), kErrSocket);
}

struct FixUpCase {
    std::uint16_t model;
    std::uint16_t serial;
    std::array<std::uint8_t, 6> mac;
};

// The last two MAC bytes are the serial in big-endian order: 2600 is 0x0A28. For 0x2504 and 0x2516
// the serial's top bit is set (2599 gives 0x8A 0x27), and unknown models get six zero bytes.
TEST(SearchReplyFixUp, MacFollowsModelAndSerial) {
    const FixUpCase cases[] = {
        {0x301, 0x1234, {0x02, 0x7C, 0x4B, 0x04, 0x12, 0x34}},
        {0x4311, 0x00FF, {0x02, 0x7C, 0x4B, 0x04, 0x00, 0xFF}},
        {0x308, 0xABCD, {0x02, 0x7C, 0x4B, 0x05, 0xAB, 0xCD}},
        {0x8311, 0x0102, {0x02, 0x7C, 0x4B, 0x07, 0x01, 0x02}},
        {0x2116, 2600, {0x02, 0x7C, 0x4B, 0x01, 0x0A, 0x28}},
        {0x2504, 2599, {0x00, 0x34, 0x30, 0x34, 0x8A, 0x27}},
        {0x2516, 0x0001, {0x00, 0x34, 0x30, 0x34, 0x80, 0x01}},
        {0x211, 0x1234, {0, 0, 0, 0, 0, 0}},
        {0x0000, 0x1234, {0, 0, 0, 0, 0, 0}},
    };
    for (const FixUpCase& c : cases) {
        Bytes d = testing::searchReply(c.model, c.serial, {}, 0, false);
        d.resize(24, 0xEE);
        d[1] = 9;
        d[2] = 0x01;  // the low byte grows without carry into this one
        d[3] = 0xFE;
        fixSearchReply(d);
        EXPECT_EQ(Bytes(d.begin() + 18, d.end()), Bytes(c.mac.begin(), c.mac.end()))
            << std::hex << c.model << " " << c.serial;
        EXPECT_EQ(d[1], 0);
        EXPECT_EQ(d[2], 0x01);
        // The fix-up clears the result byte and adds 6 to the low length byte for the MAC it
        // writes: 0xFE + 6 wraps to 0x04, and byte 2 stays 0x01.
        EXPECT_EQ(d[3], 0x04);
    }
}

}  // namespace
}  // namespace vexor
