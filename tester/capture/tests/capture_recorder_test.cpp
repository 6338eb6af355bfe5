// The recorder's pcapng, read back block by block: interfaces per link, one packet per request
// and per reply with the exchange's own times, the direction flags and the exported-PDU tags.
#include "tester/capture/capture_recorder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tester/capture/pcapng_writer.h"
#include "tester/protocol/testing/recording_sink.h"

namespace ostrel::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes least significant first. The top byte is cast before shifting so that a byte of
// 0x80 or more does not shift into an int's sign bit.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t be16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

struct Block {
    std::uint32_t type;
    Bytes body;
};

// Walks blocks back to back: the type is read into `length`, the total length is at offset 4, and
// the body is the bytes between offset 8 and the trailing length. The walk stops when fewer than
// 12 bytes remain.
std::vector<Block> blocks(const Bytes& file) {
    std::vector<Block> out;
    for (std::size_t at = 0; at + 12 <= file.size();) {
        const std::uint32_t length = le32(file, at);
        const std::uint32_t total = le32(file, at + 4);
        EXPECT_EQ(total % 4, 0u);
        // A block is valid only if its trailing copy of the total length equals the leading one.
        EXPECT_EQ(le32(file, at + total - 4), total) << "trailing length";
        out.push_back({length, Bytes(file.begin() + at + 8, file.begin() + at + total - 4)});
        at += total;
    }
    return out;
}

// The options after `from` as code -> value.
std::map<std::uint16_t, Bytes> options(const Bytes& body, std::size_t from) {
    std::map<std::uint16_t, Bytes> out;
    for (std::size_t at = from; at + 4 <= body.size();) {
        const std::uint16_t code = static_cast<std::uint16_t>(body[at] | body[at + 1] << 8);
        const std::size_t length = body[at + 2] | body[at + 3] << 8;
        if (code == 0) break;
        out[code] = Bytes(body.begin() + at + 4, body.begin() + at + 4 + length);
        // Skips the padded value: a 22-byte value moves the cursor 4 + 24 bytes.
        at += 4 + (length + 3) / 4 * 4;
    }
    return out;
}

struct Packet {
    std::uint32_t interface;
    std::uint64_t timeUs;
    std::uint32_t flags;
    std::map<std::uint16_t, Bytes> tags;
    Bytes frame;
};

// The body of an enhanced packet block holds the interface id at 0, the timestamp high and low
// words at 4 and 8, the two lengths at 12 and 16, and the data from 20.
Packet packet(const Block& epb) {
    Packet p;
    const Bytes& b = epb.body;
    p.interface = le32(b, 0);
    p.timeUs = std::uint64_t{le32(b, 4)} << 32 | le32(b, 8);
    const std::uint32_t length = le32(b, 12);
    EXPECT_EQ(le32(b, 16), length);
    const Bytes data(b.begin() + 20, b.begin() + 20 + length);
    // Options start after the data rounded up to four bytes; code 2 is the flags, and .at() fails
    // the test if they are absent.
    p.flags = le32(options(b, 20 + (length + 3) / 4 * 4).at(2), 0);
    std::size_t at = 0;
    // Big-endian tags are read until the end tag, whose 4 header bytes are skipped too, so `at`
    // then points to the frame.
    for (;;) {
        const std::uint16_t tag = be16(data, at);
        const std::uint16_t size = be16(data, at + 2);
        EXPECT_EQ(size % 4, 0u);
        at += 4;
        if (tag == kTagEnd) break;
        p.tags[tag] = Bytes(data.begin() + at, data.begin() + at + size);
        at += size;
    }
    p.frame.assign(data.begin() + at, data.end());
    return p;
}

// Takes exactly `size` bytes, so the NUL padding inside the literal, as in "ostrel\0\0", is part
// of the value.
Bytes text(const char* padded, std::size_t size) {
    return Bytes(padded, padded + size);
}

TEST(CaptureRecorder, PacketsCarryTheExchangesTimesDirectionsAndTags) {
    testing::ScriptedLink scripted;
    // Each answer pairs the count transact returns with the reply bytes, as the assertions below
    // show.
    scripted.answers = {{4, {0x01, 0x30, 0x06, 0xC8}}, {0, {}}, {6, {1, 3, 2, 0, 7, 0}}};
    CaptureRecorder recorder;
    CapturingLink link(scripted, recorder);

    recorder.setLink({LinkDescription::Kind::Serial, "/dev/pts/7", 9600, 0, 0});
    recorder.setSoftwareType(6);
    Bytes reply(512);
    ASSERT_EQ(link.transact(Bytes{0x01, 0x52, 0xAC}, reply), 4);
    // An empty reply produces only a request packet, so the three exchanges give 5 packets rather
    // than 6.
    ASSERT_EQ(link.transact(Bytes{0x01, 0x10, 0xEE}, reply), 0);  // nothing came back
    recorder.setLink({LinkDescription::Kind::Tcp, "", 0, htonl(0x7F000001), 502});
    recorder.setSoftwareType(3);
    ASSERT_EQ(link.transact(Bytes{0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}, reply), 6);
    EXPECT_EQ(scripted.requests.size(), 3u);

    const auto& exchanges = recorder.exchanges();
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].reply, (Bytes{0x01, 0x30, 0x06, 0xC8}));
    EXPECT_TRUE(exchanges[1].reply.empty());
    EXPECT_EQ(recorder.packetCount(), 5u);

    const auto all = blocks(recorder.pcapng());
    // One section header, one interface per setLink call, and one block per packet.
    ASSERT_EQ(all.size(), 1u + 2u + 5u);
    EXPECT_EQ(all[0].type, 0x0A0D0D0Au);
    EXPECT_EQ(le32(all[0].body, 0), 0x1A2B3C4Du);
    for (int i : {1, 2}) {
        EXPECT_EQ(all[i].type, 1u);
        EXPECT_EQ(all[i].body[0] | all[i].body[1] << 8, kLinkTypeUpperPdu);
    }
    // Interface options begin at body offset 8, after the link type, the reserved field and the
    // snap length.
    const auto serial = options(all[1].body, 8);
    EXPECT_EQ(serial.at(2), text("/dev/pts/7", 10));
    EXPECT_EQ(serial.at(3), text("Serial /dev/pts/7, 9600 baud", 28));
    EXPECT_EQ(serial.at(9), Bytes{6});  // microseconds
    EXPECT_EQ(options(all[2].body, 8).at(3), text("TCP 127.0.0.1 port 502", 22));

    std::vector<Packet> packets;
    for (std::size_t i = 3; i < all.size(); ++i) {
        EXPECT_EQ(all[i].type, 6u);
        packets.push_back(packet(all[i]));
    }
    // Request at the exchange's start, reply at start + its round trip.
    EXPECT_EQ(packets[0].timeUs, exchanges[0].startUs);
    EXPECT_EQ(packets[1].timeUs, exchanges[0].startUs + exchanges[0].elapsedUs);
    EXPECT_EQ(packets[2].timeUs, exchanges[1].startUs);
    EXPECT_LE(packets[1].timeUs, packets[2].timeUs);

    struct Expected {
        std::uint32_t interface, flags;
        Bytes protoName;
        Bytes frame;
    };
    // Flags 2 mark an outbound request and 1 an inbound reply. Interface 0 is the serial link and
    // 1 the TCP link, in setLink order.
    const Expected expected[] = {
        {0, 2, text("ostrel\0\0", 8), {0x01, 0x52, 0xAC}},
        {0, 1, text("ostrel\0\0", 8), {0x01, 0x30, 0x06, 0xC8}},
        {0, 2, text("ostrel\0\0", 8), {0x01, 0x10, 0xEE}},
        {1, 2, text("mbtcp\0\0\0", 8), {0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}},
        {1, 1, text("mbtcp\0\0\0", 8), {1, 3, 2, 0, 7, 0}},
    };
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const Packet& p = packets[i];
        const bool reply = expected[i].flags == 1;
        EXPECT_EQ(p.interface, expected[i].interface);
        EXPECT_EQ(p.flags, expected[i].flags);
        EXPECT_EQ(p.tags.at(kTagProtoName), expected[i].protoName);
        // The direction tag is a big-endian u32: 0 for a request, 1 for a reply.
        EXPECT_EQ(p.tags.at(kTagP2pDirection),
                  (Bytes{0, 0, 0, static_cast<std::uint8_t>(reply ? 1 : 0)}));
        EXPECT_EQ(p.frame, expected[i].frame);
        if (p.interface == 0) {
            EXPECT_EQ(p.tags.at(kTagTableValue), (Bytes{0, 0, 0, 6}));  // the software type
            EXPECT_FALSE(p.tags.count(kTagSourcePort));
        } else {
            // Modbus names its dissector alone; the controller's side holds address and port.
            EXPECT_FALSE(p.tags.count(kTagTableValue));
            // Port 502 is 0x01F6, held as a big-endian u32.
            const Bytes controller{127, 0, 0, 1}, port{0, 0, 0x01, 0xF6};
            // A reply comes from the controller, so its address and port are the source; a request
            // carries them as the destination.
            EXPECT_EQ(p.tags.at(reply ? kTagIpv4Source : kTagIpv4Destination), controller);
            EXPECT_EQ(p.tags.at(reply ? kTagSourcePort : kTagDestinationPort), port);
            EXPECT_EQ(p.tags.at(kTagPortType), (Bytes{0, 0, 0, 2}));
        }
    }
}

// Software type 3 on a serial link chooses mbrtu. With no reply bytes only the request is written,
// so the capture holds 3 blocks, and the packet time is the first argument to record.
TEST(CaptureRecorder, ModbusOnASerialLinkGoesToTheRtuDissector) {
    CaptureRecorder recorder;
    recorder.setLink({LinkDescription::Kind::Serial, "/dev/ttyS0", 19200, 0, 0});
    recorder.setSoftwareType(3);
    recorder.record(1000, 5, Bytes{1, 3, 0, 0, 0, 1, 0x84, 0x0A}, {});
    const auto all = blocks(recorder.pcapng());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(packet(all[2]).tags.at(kTagProtoName), text("mbrtu\0\0\0", 8));
    EXPECT_EQ(packet(all[2]).timeUs, 1000u);
}

}  // namespace
}  // namespace ostrel::capture
