// vexor-sim as a process on 127.x addresses: datagrams, console, restart, firmware, faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "sim/vexor/tests/sim_client.h"
#include "tests/support/scratch_folder.h"

namespace vexorsim::testing {
namespace {

using Args = std::vector<std::string>;

// Each test owns one simulator handle and one UDP client socket, which all of its datagram
// exchanges share.
class SimProcess : public ov::testing::SimTest<ov::testing::Sim::Vexor> {
protected:
    // Starts vexor-sim with the arguments and waits for its ready lines.
    std::vector<std::string> startSim(const Args& args, std::size_t servers) {
        // --restart-ms 300 comes before the test's own arguments on every start. servers is the
        // number of ready lines to wait for. A failed start only records a failure, so callers
        // check the line count themselves.
        Args all{"--restart-ms", "300"};
        all.insert(all.end(), args.begin(), args.end());
        EXPECT_TRUE(sim.start(ov::testing::Sim::Vexor, all, servers))
            << "vexor-sim did not report ready";
        return sim.serverLines();
    }

    // Identity replies from the address until one comes or the time is up.
    std::optional<Bytes> identityWithin(const std::string& ip, int timeoutMs) {
        const auto start = Clock::now();
        // Each try waits at most 200 ms, so a server that is still restarting is asked again about
        // five times a second until timeoutMs passes.
        while (msSince(start) < timeoutMs) {
            if (auto r = udp.exchange(ip, datagram(0x01, 7), 200)) return r->bytes;
        }
        return std::nullopt;
    }

    ov::testing::SimProcess sim;
    UdpClient udp;
};

TEST_F(SimProcess, SearchAndIdentityByUnicast) {
    const auto ready = startSim(
        {"--server", "127.86.1.1,model=0x311,serial=12345", "--server",
         "127.86.1.2,model=0x303,serial=4660,legacy", "--server", "127.86.1.3,fault=silent"},
        3);
    // The last two octets of each reported MAC are the serial in hex: 12345 is 0x3039 and 4660 is
    // 0x1234. The silent server also reports ready.
    ASSERT_EQ(ready.size(), 3u);
    EXPECT_EQ(ready[0], "127.86.1.1 0x311 02:7c:4b:04:30:39");
    EXPECT_EQ(ready[1], "127.86.1.2 0x303 02:7c:4b:05:12:34");

    const auto search = udp.exchange("127.86.1.1", datagram(0x49, 0x1234));
    ASSERT_TRUE(search);
    EXPECT_EQ(search->from, "127.86.1.1");
    ASSERT_EQ(search->bytes.size(), 24u);
    // The reply opcode is the request's opcode with the top bit set, 0x49 giving 0xC9. Bytes 4 and
    // 5 echo the id 0x1234. Model and serial follow, little-endian, at offsets 10 and 12.
    EXPECT_EQ(search->bytes[0], 0xC9);
    EXPECT_EQ(search->bytes[4], 0x12);
    EXPECT_EQ(search->bytes[5], 0x34);
    EXPECT_EQ(le16(search->bytes, 10), 0x311);
    EXPECT_EQ(le16(search->bytes, 12), 12345);

    const auto legacy = udp.exchange("127.86.1.2", datagram(0x49, 0));
    ASSERT_TRUE(legacy);
    // The legacy server answers the same search with 18 bytes instead of 24.
    EXPECT_EQ(legacy->bytes.size(), 18u);

    // Named in the exclusion list: no second answer.
    EXPECT_FALSE(udp.exchange("127.86.1.1", datagram(0x49, 0, {0x11, 0x03, 0x39, 0x30}), 300));
    // The silent server receives the search but sends nothing within 300 ms.
    EXPECT_FALSE(udp.exchange("127.86.1.3", datagram(0x49, 0), 300));

    const auto identity = udp.exchange("127.86.1.2", datagram(0x01, 0x0102));
    ASSERT_TRUE(identity);
    ASSERT_EQ(identity->bytes.size(), 86u);
    // Identity 0x01 is answered with 0x81. The server's own address sits at offsets 74 to 77,
    // first octet first.
    EXPECT_EQ(identity->bytes[0], 0x81);
    EXPECT_EQ(le32(identity->bytes, 22), 0x01240000u);
    EXPECT_EQ((Bytes{identity->bytes.begin() + 74, identity->bytes.begin() + 78}),
              (Bytes{127, 86, 1, 2}));
    // stop() returns the exit status, which is 0 for a normal end.
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(SimProcess, ConsoleLoginAndRecordRead) {
    startSim({"--server", "127.86.2.1,model=0x302,password=pass123,name=Dock"}, 1);
    ConsoleClient console;
    ASSERT_TRUE(console.connect("127.86.2.1"));
    // A wrong password still completes the handshake and yields status 0. The same connection then
    // gets no record.
    EXPECT_EQ(console.login("wrong"), 0);
    EXPECT_FALSE(console.readRecord());  // refused without a login
    // A new connection is opened for the right password.
    ASSERT_TRUE(console.connect("127.86.2.1"));
    ASSERT_EQ(console.login("pass123"), 1);
    const auto record = console.readRecord();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->size(), 1356u);
    // The name starts at offset 5 and the server address at 0x34, so 0x37 holds the address's last
    // octet.
    EXPECT_EQ(std::string(record->begin() + 5, record->begin() + 9), "Dock");
    EXPECT_EQ((Bytes{record->begin() + 0x34, record->begin() + 0x38}), (Bytes{127, 86, 2, 1}));
}

TEST_F(SimProcess, CommittedRecordMovesTheServerAfterRestart) {
    startSim({"--server", "127.86.3.1,model=0x311"}, 1);
    ConsoleClient console;
    ASSERT_TRUE(console.connect("127.86.3.1"));
    // No password was configured, and the empty one is accepted.
    ASSERT_EQ(console.login(""), 1);
    auto record = console.readRecord();
    ASSERT_TRUE(record);
    (*record)[0x037] = 9;  // 127.86.3.9
    // copy_n takes the five letters without the terminating null.
    std::copy_n("Moved", 5, record->begin() + 5);
    ASSERT_EQ(console.writeRecord(*record), 1);
    ASSERT_EQ(console.command({0x0C}), 1);
    // The record is written and 0x0C is sent. Then 0x02 0x00 is answered with status 1, after
    // which the server closes the console.
    ASSERT_EQ(console.command({0x02, 0x00}), 1);
    EXPECT_TRUE(console.closedByServer());

    // The server comes back on the address from the record, with the new name at offset 28 of its
    // identity reply, and the old address stays silent.
    const auto identity = identityWithin("127.86.3.9", 3000);
    ASSERT_TRUE(identity);
    EXPECT_EQ(std::string(identity->begin() + 28, identity->begin() + 33), "Moved");
    EXPECT_FALSE(udp.exchange("127.86.3.1", datagram(0x01, 7), 300));
    ASSERT_TRUE(console.connect("127.86.3.9"));
    ASSERT_EQ(console.login(""), 1);
    // Compares two optionals, so the record read at the new address must equal the one written.
    EXPECT_EQ(console.readRecord(), record);
}

TEST_F(SimProcess, FirmwareUploadValidAndInvalid) {
    // The image comes from the program's own image maker.
    const ov::testing::ScratchFolder scratch;
    const std::string path = scratch.file("image.rom");
    ChildProcess maker;
    // The image is made by the simulator binary itself, with --make-image, model, version 2.4 and
    // a size of 70000 bytes.
    ASSERT_TRUE(maker.start(simPath(), {"--make-image", path, "--model", "0x334", "--version",
                                        "2.4", "--size", "70000"}));
    ASSERT_EQ(maker.wait(), 0);
    std::ifstream file(path, std::ios::binary);
    const Bytes image{std::istreambuf_iterator<char>(file), {}};
    ASSERT_EQ(image.size(), 70000u);

    startSim({"--server", "127.86.4.1,model=0x334,flash=200"}, 1);
    ConsoleClient console;
    Bytes corrupt = image;
    // One bit is flipped deep in the image. The first answer is still 0, and the refusal 0xFE
    // comes only in the final answer after all bytes are sent.
    corrupt[50000] ^= 0x40;
    ASSERT_TRUE(console.connect("127.86.4.1"));
    ASSERT_EQ(console.login(""), 1);
    const auto refused = console.download(corrupt);
    EXPECT_EQ(refused.first, 0x00);
    EXPECT_EQ(refused.final, 0xFE);
    ASSERT_EQ(console.command({0x0C}), 1);  // the connection goes on after a refusal
    const auto before = identityWithin("127.86.4.1", 1000);
    ASSERT_TRUE(before);
    // Before the upload, identity offset 22 reads 0x02030000. After the valid version 2.4 image it
    // must read 0x02040000.
    EXPECT_EQ(le32(*before, 22), 0x02030000u);

    const auto start = Clock::now();
    const auto written = console.download(image);
    EXPECT_EQ(written.first, 0x00);
    EXPECT_EQ(written.final, 0x01);
    // flash=200 makes the server take at least 200 ms before its final answer.
    EXPECT_GE(msSince(start), 200);         // the flash time
    EXPECT_TRUE(console.closedByServer());  // the server restarts into the new firmware
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto after = identityWithin("127.86.4.1", 3000);
    ASSERT_TRUE(after);
    EXPECT_EQ(le32(*after, 22), 0x02040000u);
}

TEST_F(SimProcess, Faults) {
    startSim({"--server", "127.86.5.1,fault=refuse-login", "--server",
              "127.86.5.2,fault=delay,delay=400", "--server", "127.86.5.3,fault=close-mid-answer",
              "--server", "127.86.5.4,fault=restart-refused", "--server",
              "127.86.5.5,fault=fw-first-fc"},
             5);
    ConsoleClient console;
    ASSERT_TRUE(console.connect("127.86.5.1"));
    EXPECT_EQ(console.login(""), 0);

    auto start = Clock::now();
    ASSERT_TRUE(udp.exchange("127.86.5.2", datagram(0x49, 0), 2000));
    // The delay fault holds the search answer for about 400 ms, and 380 allows a little slack
    // under that.
    EXPECT_GE(msSince(start), 380);
    ASSERT_TRUE(console.connect("127.86.5.2"));
    start = Clock::now();
    EXPECT_EQ(console.login(""), 1);
    EXPECT_GE(msSince(start), 760);  // two answers, each late

    ASSERT_TRUE(console.connect("127.86.5.3"));
    ASSERT_EQ(console.login(""), 1);
    ASSERT_TRUE(console.send({0x08}));
    // The raw 0x08 is sent so that the test can ask for the header plus 1139 record bytes. It then
    // counts what arrives before the server cuts the connection: half of 1142, which is 571.
    const Bytes cut = console.receive(3 + 1139, 2000);
    EXPECT_EQ(cut.size(), (3u + 1139u) / 2);

    ASSERT_TRUE(console.connect("127.86.5.4"));
    ASSERT_EQ(console.login(""), 1);
    // restart-refused answers the restart command with status 0 and keeps the connection. The next
    // command proves the connection is still answered.
    EXPECT_EQ(console.command({0x02, 0x00}), 0);
    EXPECT_EQ(console.command({0x0C}), 1);  // still there

    ASSERT_TRUE(console.connect("127.86.5.5"));
    ASSERT_EQ(console.login(""), 1);
    // fw-first-fc refuses in the first answer with 0xFC, so none of the 5000 image bytes are sent.
    EXPECT_EQ(console.download(Bytes(5000, 0)).first, 0xFC);
}

TEST_F(SimProcess, StalledTransferStopsTakingBytes) {
    startSim({"--server", "127.86.6.1,fault=stall"}, 1);
    ConsoleClient console;
    ASSERT_TRUE(console.connect("127.86.6.1"));
    ASSERT_EQ(console.login(""), 1);
    // A large image against a server that stops reading: the client's sends stop being taken.
    const std::uint32_t n = 1000000;
    // The download request is built by hand with the size 1000000 little-endian. The top byte is 0
    // because the size fits in three bytes.
    ASSERT_TRUE(console.send({0x0D, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                              static_cast<std::uint8_t>(n >> 16), 0}));
    ASSERT_EQ(console.receive(2), (Bytes{0x0D, 0x00}));
    const int small = 16384;
    // A smaller send buffer makes the kernel stop taking bytes sooner once the server stops
    // reading.
    setsockopt(console.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::size_t sent = 0;
    const Bytes block(2048, 0x5A);
    while (sent < n) {
        pollfd p{console.fd(), POLLOUT, 0};
        // Each block waits at most a second for room. When no room comes, the loop ends with fewer
        // than n bytes sent.
        if (poll(&p, 1, 1000) <= 0) break;
        const ssize_t k = ::send(console.fd(), block.data(), block.size(), MSG_NOSIGNAL);
        if (k <= 0) break;
        sent += static_cast<std::size_t>(k);
    }
    EXPECT_LT(sent, n);
    // No final answer may arrive within 300 ms.
    EXPECT_TRUE(console.receive(2, 300).empty());  // and no final answer
}

TEST_F(SimProcess, EndsCleanlyOnSigint) {
    startSim({"--server", "127.86.7.1"}, 1);
    ConsoleClient console;
    ASSERT_TRUE(console.connect("127.86.7.1"));  // an open connection does not hold it up
    // SIGINT is sent while a console connection is still open, and the exit status must be 0.
    EXPECT_EQ(sim.stop(SIGINT), 0);
}

TEST_F(SimProcess, RefusesAddressesOutsideLoopbackAndTakenAddresses) {
    ChildProcess foreign;
    ASSERT_TRUE(foreign.start(simPath(), {"--server", "192.0.2.1"}));
    EXPECT_FALSE(foreign.readLine(2000));
    EXPECT_EQ(foreign.wait(), 2);

    // One socket on 0.0.0.0 would answer the real network's broadcasts: only inside a named
    // network namespace (the test itself normally runs outside one).
    if (std::system("ip netns identify 2>/dev/null | grep -q .") != 0) {
        ChildProcess anyAddress;
        ASSERT_TRUE(anyAddress.start(simPath(), {"--bind-any", "--server", "10.0.0.5"}));
        EXPECT_FALSE(anyAddress.readLine(2000));
        EXPECT_EQ(anyAddress.wait(), 2);
    }

    startSim({"--server", "127.86.8.1"}, 1);
    ChildProcess second;
    ASSERT_TRUE(second.start(simPath(), {"--server", "127.86.8.1"}));
    EXPECT_FALSE(second.readLine(2000));
    // A second process on an address the first already holds exits with status 1 and no ready
    // line.
    EXPECT_EQ(second.wait(), 1);
}

TEST_F(SimProcess, FleetOf256AnswersEveryAddress) {
    const auto ready = startSim({"--fleet", "256", "--base", "127.86.10.0"}, 256);
    ASSERT_EQ(ready.size(), 256u);
    // rfind at position 0 is a starts-with test, so the last ready line must be for 127.86.10.255.
    EXPECT_EQ(ready[255].rfind("127.86.10.255 ", 0), 0u);
    std::set<std::uint16_t> models;
    for (int i = 0; i < 256; ++i) {
        const std::string ip = "127.86.10." + std::to_string(i);
        const auto reply = udp.exchange(ip, datagram(0x49, 0));
        ASSERT_TRUE(reply) << ip;
        EXPECT_EQ(reply->from, ip);
        models.insert(le16(reply->bytes, 10));
    }
    // The 256 replies must carry twelve distinct model values.
    EXPECT_EQ(models.size(), 12u);  // every model

    // --list foretells those lines without starting anything: scripts/lab serve puts the MACs on
    // the wire before the fleet says ready.
    ChildProcess lister;
    ASSERT_TRUE(lister.start(simPath(), {"--fleet", "256", "--base", "127.86.10.0", "--list"}));
    std::vector<std::string> listed;
    while (auto line = lister.readLine(5000)) listed.push_back(*line);
    EXPECT_EQ(lister.wait(), 0);
    // The listing must equal the ready lines, order included.
    EXPECT_EQ(listed, ready);
}

}  // namespace
}  // namespace vexorsim::testing
