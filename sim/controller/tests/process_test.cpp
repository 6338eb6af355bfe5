// Drives the built ostrel-sim over TCP and a pseudo-terminal with raw bytes.
#include <gtest/gtest.h>
#include <pty.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/controller/checks.h"
#include "sim/controller/tests/dump_listing.h"
#include "sim/controller/tests/sim_process.h"

namespace ostrelsim::simtest {
namespace {

// Appends the one-byte Ostrel checksum that the simulator checks on every request.
Bytes withChecksum(Bytes frame) {
    frame.push_back(checksum(frame));
    return frame;
}

// Appends the Modbus RTU CRC low byte first, the order crcMatches accepts.
Bytes withCrc(Bytes frame) {
    const std::uint16_t crc = crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

// Uses at(), so a reply shorter than the test expects throws instead of reading past its end.
unsigned be16(const Bytes& b, std::size_t at) {
    return b.at(at) << 8 | b.at(at + 1);
}
unsigned long be32(const Bytes& b, std::size_t at) {
    return static_cast<unsigned long>(be16(b, at)) << 16 | be16(b, at + 2);
}

// The replies to code 0x30 carry ASCII ACK (0x06) or NAK (0x15), each followed by its checksum.
const Bytes kAck{0x01, 0x30, 0x06, 0xC8};
const Bytes kNak{0x01, 0x30, 0x15, 0xB9};
const Bytes kGetTotals{0x01, 0x10, 0xEE};

// A running simulator with one TCP client; every test ends by checking the clean exit.
class SimTest : public ::testing::Test {
protected:
    void startTcp(std::vector<std::string> args) {
        ASSERT_TRUE(sim.start(Sim::Ostrel, std::move(args)));
        ASSERT_TRUE(peer.connectTcp(sim.port()));
    }
    // Sends one request and asks for exactly the reply length the caller names, so every caller
    // must know the layout it expects.
    Bytes ask(const Bytes& request, std::size_t replyLength) {
        peer.send(request);
        return peer.receive(replyLength);
    }
    // For replies of a length the test does not know: what the first receive delivers, as the
    // tester reads a TCP reply.
    Bytes askOnce(const Bytes& request) {
        peer.send(request);
        return peer.receiveOnce();
    }
    // Stopping must give exit status 0, so any test that leaves the simulator in a bad state fails
    // here.
    void TearDown() override { EXPECT_EQ(sim.stop(), 0); }

    SimProcess sim;
    Peer peer;
};

// The reply length that each layout needs, data bytes as the tester reads them plus the checksum.
struct GetCase {
    const char* type;
    Bytes request;  // without checksum
    std::size_t length;
};

// Every case names the type whose layout it checks; each length counts the device id, the code,
// the data and the checksum, as 4 for {0x37, 0}.
TEST(SimReplies, GetCommandsAnswerWithTheirReplyLayout) {
    const GetCase cases[] = {
        {"0", {0x10}, 13},
        {"5", {0x10}, 27},
        {"6", {0x10}, 59},
        {"6", {0x72}, 105},
        {"5", {0x73}, 41},
        {"2", {0x14}, 49},
        {"1", {0x1D}, 8},
        {"1", {0x1F}, 8},
        {"0", {0x31}, 5},
        {"0", {0x32}, 9},
        {"5", {0x35}, 7},
        {"0", {0x36}, 5},
        {"0", {0x37, 0}, 4},
        {"0", {0x38}, 11},
        {"0", {0x39}, 7},
        {"0", {0x3C}, 5},
        {"0", {0x40}, 7},
        {"1", {0x47}, 9},
        {"4", {0x4A}, 14},
        {"0", {0x4F}, 11},
        {"4", {0x50}, 9},
        {"1", {0x54}, 11},
        {"0", {0x55}, 4},
        {"0", {0x5E}, 15},
        {"0", {0x60, 3}, 14},
        {"4", {0x70}, 43},
        {"7", {0x77, 12}, 68},
        {"7", {0x79}, 15},
        {"0", {0x45, 'F', 'L', 'G', 0, 0}, 5},
        {"6", {0x75, 0x0B, 'P', 'O', 0, 0, 0, 0}, 7},
    };
    // Each type runs in its own process, because the type is fixed on the command line; only the
    // cases for that type are sent to it.
    for (const char* type : {"0", "1", "2", "4", "5", "6", "7"}) {
        SimProcess typed;
        ASSERT_TRUE(typed.start(Sim::Ostrel, {"--type", type}));
        Peer client;
        ASSERT_TRUE(client.connectTcp(typed.port()));
        for (const GetCase& c : cases) {
            if (std::string(c.type) != type) continue;
            // Device id 1 is answered when no --device is given.
            Bytes request{0x01};
            request.insert(request.end(), c.request.begin(), c.request.end());
            client.send(withChecksum(request));
            const Bytes reply = client.receive(c.length);
            SCOPED_TRACE(::testing::Message()
                         << "type " << type << " code " << std::hex << int{c.request[0]});
            ASSERT_EQ(reply.size(), c.length);
            // The second byte of every reply echoes the request code.
            EXPECT_EQ(reply[1], c.request[0]);
            EXPECT_TRUE(checksumMatches(reply));
        }
        EXPECT_EQ(typed.stop(), 0);
    }
}

// Each set must be acknowledged with kAck, and the gets that follow read back the values written
// above.
TEST_F(SimTest, SetCommandsAreAcknowledgedAndChangeWhatGetsReturn) {
    startTcp({"--type", "Dalen/TS"});
    const Bytes sets[] = {
        {0x01, 0x13, 0, 1, 0, 0, 2, 0, 5},  // short form: recipe, work order, operator
        {0x01, 0x18},
        {0x01, 0x19, 1},
        {0x01, 0x1B, 2},
        {0x01, 0x1C},
        {0x01, 0x1E, 0, 0, 0x13, 0x88},
        {0x01, 0x21, 0, 0, 0, 99},
        {0x01, 0x3A, 0, 50},
        {0x01, 0x3B, 1, 0},
        {0x01, 0x3E, 0, 0, 192, 168, 1, 50, 255, 255, 255, 0, 192, 168, 1, 1},
        {0x01, 0x41, 0, 0, 0x10, 0},
        {0x01, 0x42, 0},
        {0x01, 0x44, 'F', 'L', 'G', 0x01, 0x2C},
        {0x01, 0x46, 0x82, 7},
        {0x01, 0x51, 0, 0x59, 0x30, 0x12, 3, 0x45, 0x13, 0x31},
        {0x01, 0x52},
        {0x01, 0x53, 0x10, 0, 1},
        {0x01, 0x56, 4},
        {0x01, 0x57, 'Z'},
        {0x01, 0x58, 1},
        {0x01, 0x5A, 'W', 'O', 0, 0, 0, 42},
        {0x01, 0x74, 0x0C, 'N', '2', 0, 1, 0, 0},
    };
    for (const Bytes& set : sets) {
        SCOPED_TRACE(::testing::Message() << "code " << std::hex << int{set[1]});
        EXPECT_EQ(ask(withChecksum(set), 4), kAck);
    }

    // Code 0x1E wrote 0x00001388, which 0x1D returns as 5000 at byte 3; likewise FLG = 0x012C =
    // 300, and N2 of component 0x0C = 0x00010000 = 65536.
    EXPECT_EQ(be32(ask(withChecksum({0x01, 0x1D}), 8), 3), 5000u);
    EXPECT_EQ(be16(ask(withChecksum({0x01, 0x45, 'F', 'L', 'G', 0, 0}), 5), 2), 300u);
    EXPECT_EQ(be32(ask(withChecksum({0x01, 0x75, 0x0C, 'N', '2', 0, 0, 0, 0}), 7), 2), 65536u);
    EXPECT_EQ(ask(withChecksum({0x01, 0x55}), 4)[2], 4);
    // The work order set with 0x5A (tag 42) shows at byte 44 of the 0x14 reply.
    EXPECT_EQ(be32(ask(withChecksum({0x01, 0x14}), 49), 44), 42u);  // the work order tag
    const Bytes f = ask(withChecksum({0x01, 0x47}), 9);
    EXPECT_EQ(f[2], 0x82);
    EXPECT_EQ(f[3], 7);

    // Name of component 3, then totals: a set, a get, a clear and the "no totals" reply.
    Bytes setName{0x01, 0x76, 3, 'M', 'i', 'x', 'e', 'r'};
    // The padding zeros end the name, so the read-back shows "Mixer" followed by a NUL.
    setName.resize(3 + 64, 0);  // device id, code, component, 64-byte name
    EXPECT_EQ(ask(withChecksum(setName), 4), kAck);
    const Bytes name = ask(withChecksum({0x01, 0x77, 3}), 68);
    EXPECT_EQ(std::string(name.begin() + 3, name.begin() + 9), std::string("Mixer\0", 6));

    Bytes setTotals{0x01, 0x5F, 0x00, 0x07};
    for (int h = 0; h < 12; ++h) setTotals.insert(setTotals.end(), {0x3B, 0x9A, 0xCA, 0x00});
    setTotals.insert(setTotals.end(), {0xCB, 0x41, 0x78, 0x00});  // 12 x 10^9 mod 2^32
    EXPECT_EQ(ask(withChecksum(setTotals), 4), kAck);
    const Bytes totals = ask(kGetTotals, 59);
    // The 0x0007 written after the code comes back at byte 6, and the twelfth total (10 + 4 * 11 =
    // 54) is 10^9.
    EXPECT_EQ(be16(totals, 6), 7u);
    EXPECT_EQ(be32(totals, 10 + 4 * 11), 1000000000u);
    setTotals[setTotals.size() - 1] = 0x01;  // the sum no longer matches
    // A last byte of 0x01 makes the stated sum differ from the twelve totals, so the whole set is
    // refused with kNak.
    EXPECT_EQ(ask(withChecksum(setTotals), 4), kNak);
    EXPECT_EQ(ask(withChecksum({0x01, 0x18}), 4), kAck);
    // After the clear, Get Totals answers with the three-byte "no totals" reply, code 0x20, and
    // not the 59-byte layout.
    EXPECT_EQ(ask(kGetTotals, 3), (Bytes{0x01, 0x20, 0xDE}));
}

TEST_F(SimTest, RefusesWhatItCannotServe) {
    // A 20 ms frame gap shortens the wait before the unknown code 0x99 is judged and refused.
    startTcp({"--type", "1", "--strict", "--frame-gap", "20"});
    const Bytes refused[] = {
        {0x01, 0x72},                       // not in the Borea/4 list under --strict
        {0x01, 0x46},                       // no instruction chosen
        {0x01, 0x44, 'Q', 'Q', 'Q', 0, 1},  // unknown parameter
        {0x01, 0x56, 0xFF},                 // no unit chosen
        {0x01, 0x99},                       // unknown code, judged after the frame gap
        {0x01, 0x16, 0x00, 0x40},           // packet past the end of the dump
        {0x01, 0x5B, 6},                    // cycle info has five packets
    };
    for (const Bytes& r : refused) {
        SCOPED_TRACE(::testing::Message() << "code " << std::hex << int{r[1]});
        EXPECT_EQ(ask(withChecksum(r), 4), kNak);
    }
}

// Under --device 7 a request to device 1 gets no reply at all, not even a NAK.
TEST_F(SimTest, AnswersOnlyItsOwnDeviceAndFrames) {
    startTcp({"--device", "7"});
    peer.send(withChecksum({0x01, 0x10}));
    EXPECT_TRUE(peer.receiveOnce(milliseconds(200)).empty());
    // The correct checksum for {0x07, 0x10} is 0xE8, so 0xE7 is dropped without a reply.
    peer.send({0x07, 0x10, 0xE7});  // bad checksum
    EXPECT_TRUE(peer.receiveOnce(milliseconds(200)).empty());

    // A request trickling in byte by byte is still one frame, and the stream stays in step.
    const Bytes getAddress = withChecksum({0x07, 0x36});
    // Each byte is sent 5 ms after the one before, so the reader must join the pieces into one
    // frame and not cut them apart.
    for (std::uint8_t b : getAddress) {
        peer.send({b});
        std::this_thread::sleep_for(milliseconds(5));
    }
    const Bytes reply = peer.receive(5);
    ASSERT_EQ(reply.size(), 5u);
    // Byte 3 of the 0x36 reply carries the device address, here 7.
    EXPECT_EQ(reply[3], 7);
    EXPECT_TRUE(checksumMatches(reply));
}

TEST_F(SimTest, GetAllParametersDumpListsEveryNameWithItsValue) {
    startTcp({"--type", "6"});
    Bytes dump;
    unsigned total = 1;
    // total starts at 1 so that the first packet runs; its reply then gives the real packet count
    // at bytes 4 and 5.
    for (unsigned n = 1; n <= total; ++n) {
        const Bytes reply = askOnce(withChecksum(
            {0x01, 0x16, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}));
        ASSERT_GE(reply.size(), 7u);
        ASSERT_LE(reply.size(), 64u);  // the tester's packet buffer
        EXPECT_TRUE(checksumMatches(reply));
        if (n == 1) total = be16(reply, 4);
        // Data start at byte 6 in the first packet, after the count, and at byte 4 in the others;
        // the trailing checksum is dropped.
        dump.insert(dump.end(), reply.begin() + (n == 1 ? 6 : 4), reply.end() - 1);
    }
    EXPECT_GT(total, 3u);
    const Listing listing = listDump(dump);
    ASSERT_TRUE(listing.hasEnd);
    // Dalen/12: 52 names, then 14 suffixes for each of 12 components; no value left over.
    ASSERT_EQ(listing.rows.size(), 52u + 12 * 14);
    EXPECT_EQ(listing.valueBytesLeft, 0u);
    EXPECT_EQ(listing.rows.front().first, "FLG");
    // listDump names component entries with a component digit in front, so row 52 is component 1's
    // first suffix and the last row is component 12 ("C") with suffix "PO".
    EXPECT_EQ(listing.rows[52].first, "1TY");
    EXPECT_EQ(listing.rows.back().first, "CPO");

    // A value written with Set Parameter shows in the next dump.
    EXPECT_EQ(ask(withChecksum({0x01, 0x44, 0x0C, 'P', 'O', 0x01, 0x2C}), 4), kAck);
    const Bytes last = askOnce(withChecksum(
        {0x01, 0x16, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total)}));
    EXPECT_EQ(be16(last, last.size() - 3), 300u);
}

TEST_F(SimTest, CycleInfoComesInFivePacketsOfTheBlockLength) {
    startTcp({"--type", "Dalen/12"});
    // Codes 0x5B and 0x7B are the plain and extended blocks of 222 and 436 bytes, each sent in
    // five packets.
    for (const auto& [code, length] : {std::pair{0x5B, 222u}, std::pair{0x7B, 436u}}) {
        Bytes block;
        for (std::uint8_t n = 1; n <= 5; ++n) {
            // Each reply's data lie between the code byte and the checksum, and are joined to
            // rebuild the block.
            const Bytes reply = askOnce(withChecksum({0x01, static_cast<std::uint8_t>(code), n}));
            ASSERT_GE(reply.size(), 6u);
            EXPECT_EQ(reply[1], code);
            EXPECT_TRUE(checksumMatches(reply));
            block.insert(block.end(), reply.begin() + 2, reply.end() - 1);
        }
        ASSERT_EQ(block.size(), length);
        // Component 1 (regrind, 200 per mille of a 2500 g cycle): target 500 g.
        const std::size_t target = code == 0x5B ? be16(block, 6) : be32(block, 12);
        EXPECT_EQ(target, 500u);
    }
}

TEST_F(SimTest, ModbusTcpReadsTheDisplayFromHoldingRegister44) {
    startTcp({"--type", "Modbus"});
    // Holding registers 44..63 are addresses 43..62.
    const Bytes reply =
        ask({0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 43, 0x00, 20}, 49);
    ASSERT_EQ(reply.size(), 49u);
    EXPECT_EQ(reply[0], 0x00);
    EXPECT_EQ(reply[1], 0x05);  // the transaction id comes back
    // The MBAP length is 3 + 40 = 43 (unit, function and byte count, then 40 data bytes), and the
    // whole reply is 6 + 43 = 49.
    EXPECT_EQ(be16(reply, 4), 43u);
    EXPECT_EQ(reply[8], 40);
    // Each register holds two display characters, so 20 registers give the 20-character first
    // line.
    EXPECT_EQ(std::string(reply.begin() + 9, reply.begin() + 29), "OSTREL SIM    ID 001");
    EXPECT_EQ(std::string(reply.begin() + 29, reply.begin() + 36), "RUNNING");

    // Write one register and several, read them back; a read past the bank is an exception.
    EXPECT_EQ(ask({0, 6, 0, 0, 0, 6, 1, 0x06, 0, 4, 0x12, 0x34}, 12),
              (Bytes{0, 6, 0, 0, 0, 6, 1, 0x06, 0, 4, 0x12, 0x34}));
    EXPECT_EQ(ask({0, 7, 0, 0, 0, 11, 1, 0x10, 0, 5, 0, 2, 4, 0, 10, 0, 20}, 12),
              (Bytes{0, 7, 0, 0, 0, 6, 1, 0x10, 0, 5, 0, 2}));
    // Reading four registers from address 3 shows the single write at 4 (0x1234) and the two from
    // the multiple write at 5 and 6 (10 and 20).
    EXPECT_EQ(ask({0, 8, 0, 0, 0, 6, 1, 0x03, 0, 3, 0, 4}, 17),
              (Bytes{0, 8, 0, 0, 0, 11, 1, 0x03, 8, 0, 4, 0x12, 0x34, 0, 10, 0, 20}));
    // Address 0x270F (9999) lies outside the input bank, so the answer is exception 0x84 with code
    // 2, illegal data address.
    EXPECT_EQ(ask({0, 9, 0, 0, 0, 6, 1, 0x04, 0x27, 0x0F, 0, 2}, 9),
              (Bytes{0, 9, 0, 0, 0, 3, 1, 0x84, 0x02}));
    // Discrete inputs: every third is on, from address 0.
    EXPECT_EQ(ask({0, 10, 0, 0, 0, 6, 1, 0x02, 0, 0, 0, 10}, 11),
              (Bytes{0, 10, 0, 0, 0, 5, 1, 0x02, 2, 0x49, 0x02}));
    // Another unit id is not answered.
    peer.send({0, 11, 0, 0, 0, 6, 2, 0x03, 0, 0, 0, 1});
    EXPECT_TRUE(peer.receiveOnce(milliseconds(200)).empty());
}

TEST_F(SimTest, ModbusRtuWithCrcOnThePty) {
    ASSERT_TRUE(sim.start(Sim::Ostrel, {"--pty", "--no-tcp", "--type", "3", "--device", "1"}));
    ASSERT_FALSE(sim.pty().empty());
    ASSERT_TRUE(peer.openPty(sim.pty()));
    peer.send({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A});
    // Register 0 reads 0x0001 before anything is written.
    EXPECT_EQ(peer.receive(7), withCrc({0x01, 0x03, 0x02, 0x00, 0x01}));
    peer.send(withCrc({0x01, 0x06, 0x00, 0x00, 0xAB, 0xCD}));
    EXPECT_EQ(peer.receive(8), withCrc({0x01, 0x06, 0x00, 0x00, 0xAB, 0xCD}));
    // A broadcast write is carried out silently; a wrong CRC or another slave gets nothing.
    peer.send(withCrc({0x00, 0x06, 0x00, 0x01, 0x00, 0x2A}));
    peer.send({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x84});
    peer.send(withCrc({0x02, 0x03, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_TRUE(peer.receiveOnce(milliseconds(200)).empty());
    peer.send(withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02}));
    // Reading two registers shows both 0xABCD and the broadcast 0x002A, which proves the silent
    // write took effect.
    EXPECT_EQ(peer.receive(9), withCrc({0x01, 0x03, 0x04, 0xAB, 0xCD, 0x00, 0x2A}));
}

// mbpoll (libmodbus) is a Modbus master that nobody here wrote.
std::string runMbpoll(const std::string& args) {
    // timeout bounds a hanging mbpoll to 10 s, and 2>&1 gathers its errors into the same text; a
    // failed popen gives an empty string.
    std::string out;
    FILE* p = ::popen(("timeout 10 mbpoll " + args + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    ::pclose(p);
    return out;
}

TEST_F(SimTest, ModbusReferenceMasterOnTcpAndRtu) {
    if (std::system("command -v mbpoll >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mbpoll";
    ASSERT_TRUE(sim.start(Sim::Ostrel, {"--pty", "--type", "3"}));
    const std::string port = std::to_string(sim.port());
    // Register 44 holds "OS", the start of the display line.
    EXPECT_NE(
        runMbpoll("-m tcp -p " + port + " -a 1 -r 44 -c 2 -t 4 -1 127.0.0.1").find("[44]: \t20307"),
        std::string::npos);
    // The value written over RTU on the pty is read back over TCP as 0x1234 (4660), so both lines
    // share one register bank.
    EXPECT_NE(runMbpoll("-m rtu -b 9600 -P even -a 1 -r 100 -t 4 -1 " + sim.pty() + " 4660")
                  .find("Written 1 references"),
              std::string::npos);
    EXPECT_NE(runMbpoll("-m tcp -p " + port + " -a 1 -r 100 -c 1 -t 4:hex -1 127.0.0.1")
                  .find("[100]: \t0x1234"),
              std::string::npos);
}

// The same request on the pty and on TCP must get the same 27-byte reply.
TEST_F(SimTest, OstrelOnThePtyAndTcpAtOnce) {
    ASSERT_TRUE(sim.start(Sim::Ostrel, {"--pty", "--type", "5"}));
    ASSERT_TRUE(peer.openPty(sim.pty()));
    Peer tcp;
    ASSERT_TRUE(tcp.connectTcp(sim.port()));
    peer.send(kGetTotals);
    tcp.send(kGetTotals);
    const Bytes fromPty = peer.receive(27);
    EXPECT_EQ(fromPty.size(), 27u);
    EXPECT_TRUE(checksumMatches(fromPty));
    EXPECT_EQ(tcp.receive(27), fromPty);
}

TEST_F(SimTest, ServesASerialDeviceAndOutlivesItsHangUp) {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    // The test opens the pty itself and hands its slave name to the simulator as --serial.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The simulator must not inherit the master, or the line never hangs up.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ASSERT_TRUE(sim.start(Sim::Ostrel, {"--serial", name, "--baud", "19200"}));
    ::close(slave);
    Peer line;
    line.adopt(master);
    line.send(kGetTotals);
    const Bytes reply = line.receive(13);
    EXPECT_EQ(reply.size(), 13u);
    EXPECT_TRUE(checksumMatches(reply));

    // The line goes away: the simulator must neither spin on the hang-up nor stop serving TCP.
    line.close();
    std::this_thread::sleep_for(milliseconds(100));
    const long before = sim.process().cpuTicks();
    std::this_thread::sleep_for(milliseconds(500));
    // Fewer than 15 CPU ticks in 500 ms shows that the loop is not spinning on the hung-up line.
    EXPECT_LT(sim.process().cpuTicks() - before, 15);
    ASSERT_TRUE(peer.connectTcp(sim.port()));
    EXPECT_EQ(ask(kGetTotals, 13).size(), 13u);
}

TEST_F(SimTest, ServesClientsConcurrentlyOrOneAtATime) {
    // With --max-clients 1 the second connection is accepted by the kernel into the backlog but
    // not served.
    startTcp({"--max-clients", "1"});
    Peer second;
    ASSERT_TRUE(second.connectTcp(sim.port()));  // waits in the backlog
    second.send(kGetTotals);
    EXPECT_TRUE(second.receiveOnce(milliseconds(200)).empty());
    EXPECT_EQ(ask(kGetTotals, 13).size(), 13u);
    peer.close();                               // the first client leaves ...
    // Once the first client closes, the second connection is taken up and its waiting request is
    // answered.
    EXPECT_EQ(second.receive(13).size(), 13u);  // ... and the second is served
}

// One fault per row, on an Arcus controller answering Get Totals (13 bytes).
struct FaultCase {
    std::vector<std::string> args;
    std::vector<Bytes> requests;
    // How many bytes each request receives (0: nothing within 250 ms).
    std::vector<std::size_t> lengths;
    bool checksumsGood;
};

TEST(SimFaults, ApplyToTheSelectedRequests) {
    const Bytes p1 = withChecksum({0x01, 0x16, 0, 1});
    const Bytes p2 = withChecksum({0x01, 0x16, 0, 2});
    // --nak-packet 2 hits only the request for packet 2: packet 1 still gets its 55 bytes and Get
    // Totals its 13.
    const FaultCase cases[] = {
        {{"--no-answer"}, {kGetTotals}, {0}, true},
        {{"--bad-check"}, {kGetTotals}, {13}, false},
        {{"--short"}, {kGetTotals}, {3}, true},
        {{"--nak-packet", "2"}, {p1, p2, kGetTotals}, {55, 4, 13}, true},
        {{"--short-packet", "1"}, {p1, p2}, {3, 53}, true},
        {{"--no-answer", "--fault-every", "2"},
         {kGetTotals, kGetTotals, kGetTotals},
         {13, 0, 13},
         true},
        {{"--no-answer", "--fault-request", "2"},
         {kGetTotals, kGetTotals, kGetTotals, kGetTotals},
         {13, 0, 13, 13},
         true},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.args.front());
        SimProcess faulty;
        ASSERT_TRUE(faulty.start(Sim::Ostrel, c.args));
        Peer client;
        ASSERT_TRUE(client.connectTcp(faulty.port()));
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            client.send(c.requests[i]);
            const Bytes reply = c.lengths[i] == 0 ? client.receiveOnce(milliseconds(250))
                                                  : client.receive(c.lengths[i]);
            EXPECT_EQ(reply.size(), c.lengths[i]) << "request " << i + 1;
            if (!reply.empty()) {
                EXPECT_EQ(checksumMatches(reply), c.checksumsGood);
            }
        }
        // SIGINT must give the same clean exit status as the default stop.
        EXPECT_EQ(faulty.stop(SIGINT), 0);
    }
}

TEST_F(SimTest, ModbusFaultsSpoilTheCrcOrAnswerWithAnException) {
    // With --fault-every 2 the first read keeps its CRC and the second is spoiled, at the same
    // 7-byte length.
    ASSERT_TRUE(sim.start(
        Sim::Ostrel, {"--pty", "--no-tcp", "--type", "3", "--bad-check", "--fault-every", "2"}));
    ASSERT_TRUE(peer.openPty(sim.pty()));
    const Bytes read = withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    peer.send(read);
    EXPECT_TRUE(crcMatches(peer.receive(7)));
    peer.send(read);
    const Bytes spoiled = peer.receive(7);
    ASSERT_EQ(spoiled.size(), 7u);
    EXPECT_FALSE(crcMatches(spoiled));

    SimProcess refusing;
    ASSERT_TRUE(refusing.start(Sim::Ostrel, {"--type", "3", "--nak"}));
    Peer client;
    ASSERT_TRUE(client.connectTcp(refusing.port()));
    client.send({0, 1, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 1});
    // Under --nak a Modbus request gets exception 0x83 with code 4, server device failure, in a
    // reply whose MBAP length is 3.
    EXPECT_EQ(client.receive(9), (Bytes{0, 1, 0, 0, 0, 3, 1, 0x83, 0x04}));
    EXPECT_EQ(refusing.stop(), 0);
}

TEST_F(SimTest, TimedFaultsDelaySplitAndClose) {
    // The reply comes after a 150 ms delay, then is split with another 150 ms before its second
    // part; only request 1 is faulted.
    startTcp({"--delay", "150", "--split", "--split-gap", "150", "--fault-request", "1"});
    const auto begin = Clock::now();
    peer.send(kGetTotals);
    const Bytes first = peer.receiveOnce(milliseconds(2000));
    // The lower bounds of 140 and 280 ms leave 10 and 20 ms of slack for the timers and the
    // receive.
    EXPECT_GE(Clock::now() - begin, milliseconds(140));
    ASSERT_EQ(first.size(), 6u);  // half of the reply, the rest after the gap
    const Bytes rest = peer.receive(7, milliseconds(2000));
    EXPECT_GE(Clock::now() - begin, milliseconds(280));
    Bytes whole = first;
    whole.insert(whole.end(), rest.begin(), rest.end());
    EXPECT_TRUE(checksumMatches(whole));
    EXPECT_EQ(whole.size(), 13u);

    SimProcess closing;
    ASSERT_TRUE(closing.start(Sim::Ostrel, {"--close"}));
    Peer client;
    ASSERT_TRUE(client.connectTcp(closing.port()));
    client.send(kGetTotals);
    // Under --close the simulator closes the connection after the request, and the client sees the
    // end of the stream.
    EXPECT_TRUE(client.closedByPeer(milliseconds(2000)));
    EXPECT_EQ(closing.stop(), 0);
}

TEST(SimOptions, RefusesBadCommandLinesAndDocumentsItself) {
    // --help exits with 0 and every refused command line with 2.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"--help"}, 0},
        {{"--tcp-host", "10.1.2.3"}, 2},
        {{"--type", "8"}, 2},
        {{"--type", "Dalen/99"}, 2},
        {{"--device", "0"}, 2},
        {{"--no-tcp"}, 2},
        {{"--nak-packet", "1", "--short-packet", "2"}, 2},
    };
    for (const auto& [args, status] : cases) {
        SimProcess p;
        // A refused command line ends the process before it reports ready, so start() returns
        // false and stop() collects the exit status.
        EXPECT_FALSE(p.start(Sim::Ostrel, args));  // it never gets ready
        EXPECT_EQ(p.stop(), status) << args.front();
    }
}

}  // namespace
}  // namespace ostrelsim::simtest
