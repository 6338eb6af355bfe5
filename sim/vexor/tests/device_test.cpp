// The server's plain state: model tables, records, datagram answers, firmware images, options.
#include "sim/vexor/device.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sim/vexor/firmware_image.h"
#include "sim/vexor/models.h"
#include "sim/vexor/options.h"

namespace vexorsim {
namespace {

// Builds a datagram: the opcode, a zero byte, the total length (6-byte header plus payload) as
// 16-bit big-endian, two id bytes, then the payload. With no payload the length bytes are 00 06.
Bytes request(std::uint8_t opcode, std::uint8_t id0, std::uint8_t id1, const Bytes& payload = {}) {
    const std::size_t n = 6 + payload.size();
    Bytes d{opcode, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), id0, id1};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// Without firmware text, the settings keep their own default firmware. The text given must parse,
// because the optional is dereferenced unchecked. Serial 0x3039 shows up in the search reply and
// in the MAC tests.
ServerSettings settings(std::uint16_t model, const char* firmware = nullptr) {
    ServerSettings s;
    s.address = Ipv4{{127, 0, 0, 5}};
    s.model = model;
    if (firmware != nullptr) s.firmware = *parseVersion(firmware);
    s.serial = 0x3039;
    return s;
}

// Version values pack the dotted parts into bytes from the top. Text does not always round-trip:
// 2.3.30 is accepted, but shown as 2.3. Empty parts, a single part, too many parts, letters and a
// three-digit second part are all rejected.
TEST(Versions, TextAndValueAgree) {
    const struct {
        const char* text;
        std::uint32_t value;
        const char* shown;
    } cases[] = {{"2.3", 0x02030000, "2.3"},
                 {"1.24", 0x01240000, "1.24"},
                 {"2.3.10", 0x02031000, "2.3.10"},
                 {"2.3.30", 0x02033000, "2.3"},
                 {"1.4", 0x01040000, "1.4"}};
    for (const auto& c : cases) {
        EXPECT_EQ(parseVersion(c.text), c.value) << c.text;
        EXPECT_EQ(versionText(c.value), c.shown) << c.text;
    }
    for (const char* bad : {"", "2", "2.", ".3", "2.3.4.5.6", "2.x", "2.123"}) {
        EXPECT_FALSE(parseVersion(bad)) << bad;
    }
}

TEST(Models, RecordRowsFollowFirmwareRanges) {
    const struct {
        std::uint16_t model;
        std::uint32_t firmware;
        // Size 0 means findRecordRow returns null. This covers model 0x311 below 2.2, model 0x303
        // at 1.23 and the unknown model 0x4311.
        int size;  // 0: no row
    } cases[] = {{0x311, 0x02000000, 0},     {0x311, 0x02020000, 1030}, {0x311, 0x02030000, 1139},
                 {0x211, 0x01030000, 852},   {0x211, 0x01040000, 955},  {0x303, 0x01230000, 0},
                 {0x308, 0x01240000, 11580}, {0x334, 0x02030000, 1356}, {0x4311, 0x02030000, 0}};
    for (const auto& c : cases) {
        const RecordRow* row = findRecordRow(c.model, c.firmware);
        EXPECT_EQ(row ? row->size : 0, c.size) << std::hex << c.model << " " << c.firmware;
    }
    // A server started without a firmware key can be configured.
    for (const ModelRow& m : modelRows()) {
        // defaultFirmware of each model row must land inside some record row, or such a server
        // would have no record to serve.
        EXPECT_NE(findRecordRow(m.model, defaultFirmware(m.model)), nullptr) << std::hex << m.model;
    }
}

// For most rows the MAC is 02 7C 4B, a model byte, then the serial big-endian. For example, 0x3039
// gives 30 39, and 2600 = 0x0A28 gives 0A 28. Model 0x2108 with serial 2599 does not follow this
// pattern.
TEST(Models, FactoryMacMatchesWhatOlderRepliesLeaveToTheReceiver) {
    const struct {
        std::uint16_t model;
        std::uint16_t serial;
        std::array<std::uint8_t, 6> mac;
    } cases[] = {{0x303, 0x1234, {0x02, 0x7C, 0x4B, 0x05, 0x12, 0x34}},
                 {0x311, 0x3039, {0x02, 0x7C, 0x4B, 0x04, 0x30, 0x39}},
                 {0x8311, 0x0001, {0x02, 0x7C, 0x4B, 0x07, 0x00, 0x01}},
                 {0x2108, 2600, {0x02, 0x7C, 0x4B, 0x01, 0x0A, 0x28}},
                 {0x2108, 2599, {0x00, 0x34, 0x30, 0x34, 0x8A, 0x27}}};
    for (const auto& c : cases) {
        std::array<std::uint8_t, 6> mac{};
        factoryMac(c.model, c.serial, mac.data());
        EXPECT_EQ(mac, c.mac) << std::hex << c.model;
    }
}

TEST(Records, InitialRecordHasLayoutSizeAndIdentityWhereTheLayoutKeepsIt) {
    const RecordIdentity id{"Line 4 blender", "s3cret", Ipv4{{10, 1, 2, 3}}, Ipv4{{255, 255, 0, 0}},
                            Ipv4{{10, 1, 0, 1}}};
    for (const RecordRow& row : recordRows()) {
        // Rows without a lowest firmware are built at 0x01000000. Every row must then give back
        // the identity it was built with.
        const std::uint32_t fw = row.lowestFirmware != 0 ? row.lowestFirmware : 0x01000000;
        const Bytes record = makeInitialRecord(row.model, fw, id);
        ASSERT_EQ(record.size(), row.size) << std::hex << row.model;
        const RecordIdentity back = readRecordIdentity(row.model, fw, record);
        EXPECT_EQ(back.name, id.name);
        EXPECT_EQ(back.password, id.password);
        EXPECT_EQ(back.address, id.address);
        EXPECT_EQ(back.netmask, id.netmask);
        EXPECT_EQ(back.gateway, id.gateway);
    }
    // Spot checks of the byte positions, one per kind of layout.
    const Bytes r311 = makeInitialRecord(0x311, 0x02030000, id);
    EXPECT_EQ(std::memcmp(&r311[0x005], "Line 4 blender                ", 30), 0);
    EXPECT_EQ(r311[0x023], 0);
    EXPECT_EQ(std::memcmp(&r311[0x024], "s3cret          ", 16), 0);
    EXPECT_EQ(r311[0x034], 10);
    EXPECT_EQ(r311[0x037], 3);
    EXPECT_EQ(r311[0x407], ' ');  // SNMP location of the 1139-byte layout
    const Bytes r303 = makeInitialRecord(0x303, 0x01240000, id);
    EXPECT_EQ(r303[0x0A5], 'L');
    EXPECT_EQ(r303[0x265], 's');
    EXPECT_EQ(r303[0x265 + 17], '3');
    EXPECT_EQ(r303[0x265 + 17 * 6], ' ');
    EXPECT_EQ(r303[0x0ED], 10);
    EXPECT_EQ(r303[0x176E], 255);
    EXPECT_EQ(r303[0x1A6C + 3], 1);
}

// The search reply is 24 bytes. It holds the opcode with its top bit set (0x49 becomes 0xC9), the
// length big-endian, the id echoed, model and serial little-endian at 10 and 12, and the MAC in
// bytes 18 to 23.
TEST(Datagrams, SearchReplyCarriesModelSerialAndMac) {
    const Device d(settings(0x311));
    const auto reply = d.answerDatagram(request(0x49, 0xAB, 0xCD), Destination::Broadcast);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 24u);
    EXPECT_EQ((*reply)[0], 0xC9);
    EXPECT_EQ((*reply)[1], 0);
    EXPECT_EQ(readBe16(*reply, 2), 24);
    EXPECT_EQ((*reply)[4], 0xAB);  // id echoed as received
    EXPECT_EQ((*reply)[5], 0xCD);
    EXPECT_EQ(readLe16(*reply, 10), 0x311);
    EXPECT_EQ(readLe16(*reply, 12), 0x3039);
    EXPECT_EQ(Bytes(reply->begin() + 18, reply->end()),
              (Bytes{0x02, 0x7C, 0x4B, 0x04, 0x30, 0x39}));

    ServerSettings old = settings(0x303);
    old.legacy = true;
    const auto legacy = Device(old).answerDatagram(request(0x49, 0, 0), Destination::Own);
    ASSERT_TRUE(legacy);
    // The legacy reply is 18 bytes, without the six bytes that hold the MAC in the full reply.
    EXPECT_EQ(legacy->size(), 18u);
    EXPECT_EQ(readBe16(*legacy, 2), 18);
}

// Each 4-byte payload entry holds a model and a serial, both little-endian (11 03 39 30 = 0x311,
// 0x3039). Only an entry matching both keeps the server silent, and the match may sit anywhere in
// a longer list.
TEST(Datagrams, ExclusionListSilencesOnlyTheNamedServer) {
    const Device d(settings(0x311));
    const Bytes other{0x11, 0x03, 0x3A, 0x30};       // same model, another serial
    const Bytes otherModel{0x03, 0x03, 0x39, 0x30};  // same serial, another model
    const Bytes self{0x11, 0x03, 0x39, 0x30};
    Bytes both = other;
    both.insert(both.end(), self.begin(), self.end());
    EXPECT_TRUE(d.answerDatagram(request(0x49, 0, 0, other), Destination::Broadcast));
    EXPECT_TRUE(d.answerDatagram(request(0x49, 0, 0, otherModel), Destination::Broadcast));
    EXPECT_FALSE(d.answerDatagram(request(0x49, 0, 0, both), Destination::Broadcast));
}

TEST(Datagrams, IdentityReplyOnlyToItsOwnAddress) {
    ServerSettings s = settings(0x303, "1.24");
    s.name = "North hall";
    s.password = "pw";
    s.gateway = Ipv4{{127, 0, 0, 1}};
    const Device d(s);
    // The identity request to a broadcast destination gets nothing, and the same request to the
    // server's own address gets an 86-byte reply.
    EXPECT_FALSE(d.answerDatagram(request(0x01, 1, 2), Destination::Broadcast));
    const auto reply = d.answerDatagram(request(0x01, 1, 2), Destination::Own);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 86u);
    EXPECT_EQ((*reply)[0], 0x81);
    EXPECT_EQ(readBe16(*reply, 2), 86);
    EXPECT_EQ(readLe16(*reply, 10), 0x303);
    EXPECT_EQ(readLe32(*reply, 22), 0x01240000u);
    EXPECT_EQ((*reply)[26], 1);
    // The name is space-padded to 30 bytes at offset 28. Address, netmask and gateway follow at 74
    // to 85, with the netmask left at 255.255.255.0.
    EXPECT_EQ(std::string(reply->begin() + 28, reply->begin() + 58),
              "North hall                    ");
    EXPECT_EQ(Bytes(reply->begin() + 74, reply->begin() + 86),
              (Bytes{127, 0, 0, 5, 255, 255, 255, 0, 127, 0, 0, 1}));
}

TEST(Datagrams, MalformedUnknownOrSilentGetNoAnswer) {
    const Device d(settings(0x311));
    // The length field says 10 while the datagram is 6 bytes long. Next come a nonzero second
    // byte, the unknown opcode 0x33, and a datagram shorter than its header. All four are ignored.
    Bytes wrongLength = request(0x49, 0, 0);
    wrongLength[3] = 10;
    Bytes refused = request(0x49, 0, 0);
    refused[1] = 1;
    for (const Bytes& r : {wrongLength, refused, request(0x33, 0, 0), Bytes{0x49, 0, 0}}) {
        EXPECT_FALSE(d.answerDatagram(r, Destination::Own));
    }
    ServerSettings quiet = settings(0x311);
    quiet.faults.silent = true;
    // The silent fault mutes even a well-formed search.
    EXPECT_FALSE(Device(quiet).answerDatagram(request(0x49, 0, 0), Destination::Own));
}

TEST(DeviceRestart, CommittedRecordTakesEffectAtRestartOnly) {
    Device d(settings(0x311));
    Bytes record = d.record();
    const RecordIdentity next{"Moved", "newpw", Ipv4{{127, 0, 0, 9}}, Ipv4{{255, 0, 0, 0}}, Ipv4{}};
    const Bytes moved = makeInitialRecord(0x311, d.firmware(), next);

    // A write must match the layout's size exactly.
    EXPECT_FALSE(d.writeRecord(Bytes(100, 0)));  // not the layout's size
    ASSERT_TRUE(d.writeRecord(moved));
    d.restart();  // written but never committed: discarded
    EXPECT_EQ(d.address(), (Ipv4{{127, 0, 0, 5}}));
    EXPECT_EQ(d.record(), record);

    ASSERT_TRUE(d.writeRecord(moved));
    d.commitRecord();
    // A commit alone changes nothing that is visible. Address, name and password come from the
    // committed record only after restart.
    EXPECT_EQ(d.address(), (Ipv4{{127, 0, 0, 5}}));
    d.restart();
    EXPECT_EQ(d.address(), (Ipv4{{127, 0, 0, 9}}));
    EXPECT_EQ(d.name(), "Moved");
    EXPECT_TRUE(d.hasPassword());
    EXPECT_EQ(d.record(), moved);
}

TEST(DeviceRestart, NewFirmwareWithALargerRecordKeepsTheOldBytes) {
    Device d(settings(0x311, "2.2"));
    ASSERT_EQ(d.record().size(), 1030u);
    const Bytes before = d.record();
    // Going from 2.2 to 2.4 grows the record from 1030 to 1139 bytes. The first 1030 bytes
    // survive, and the new tail is filled as in an initial record, with the SNMP location at
    // 0x407.
    d.setPendingFirmware(0x02040000);
    d.restart();
    EXPECT_EQ(d.firmware(), 0x02040000u);
    ASSERT_EQ(d.record().size(), 1139u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), d.record().begin()));
    EXPECT_EQ(d.record()[0x407], ' ');
}

TEST(FirmwareImages, ValidImagePassesInAnyPieces) {
    const Bytes image = makeFirmwareImage(0x311, 0x02040000, 5000);
    ASSERT_EQ(image.size(), 5000u);
    // ImageCheck keeps its state between feeds, so pieces of 1, 7, 32, 2048 or 5000 bytes must all
    // give the same verdict. std::min shortens the last piece.
    for (std::size_t piece : {1u, 7u, 32u, 2048u, 5000u}) {
        ImageCheck check(0x311, 5000);
        for (std::size_t at = 0; at < image.size(); at += piece) {
            check.feed(std::span(image).subspan(at, std::min(piece, image.size() - at)));
        }
        EXPECT_EQ(check.verdict(), kVerdictWritten) << piece;
        EXPECT_EQ(check.version(), 0x02040000u);
    }
    EXPECT_EQ(
        crc32(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("123456789"), 9)),
        0xCBF43926u);  // the CRC-32 check value
}

TEST(FirmwareImages, BrokenImagesGetTheirVerdict) {
    const Bytes good = makeFirmwareImage(0x311, 0x02040000, 4096);
    const auto verdictOf = [](const Bytes& image, std::uint16_t model, std::uint32_t announced) {
        ImageCheck check(model, announced);
        check.feed(image);
        return check.verdict();
    };
    Bytes payload = good;
    payload[3000] ^= 1;
    Bytes magic = good;
    magic[0] = 'W';
    Bytes header = good;
    header[12] ^= 1;  // version changed without the header CRC
    const Bytes shortImage(good.begin(), good.end() - 1);
    // Payload damage and a short image are malformed. A bad magic byte, a header changed without
    // its CRC, and a wrong model are format errors.
    EXPECT_EQ(verdictOf(payload, 0x311, 4096), kVerdictMalformed);
    EXPECT_EQ(verdictOf(magic, 0x311, 4096), kVerdictFormat);
    EXPECT_EQ(verdictOf(header, 0x311, 4096), kVerdictFormat);
    EXPECT_EQ(verdictOf(good, 0x303, 4096), kVerdictFormat);
    EXPECT_EQ(verdictOf(shortImage, 0x311, 4095), kVerdictMalformed);
    // The first verdict depends on the announced size alone: below 32 bytes is a format error, 32
    // up to 1024000 goes ahead, and anything larger is malformed.
    EXPECT_EQ(firstVerdict(31), kVerdictFormat);
    EXPECT_EQ(firstVerdict(32), kVerdictGoAhead);
    EXPECT_EQ(firstVerdict(1024000), kVerdictGoAhead);
    EXPECT_EQ(firstVerdict(1024001), kVerdictMalformed);
}

TEST(Options, ServerKeys) {
    ServerSettings s;
    // The address comes first, then comma-separated keys. The fault key may repeat, and each use
    // adds its fault. An empty return means success, and anything else is an error message.
    ASSERT_EQ(parseServer("127.0.0.7,model=0x8311,firmware=2.3,serial=42,mac=02:7c:4b:07:00:2a,"
                          "name=Hall 2,password=pw,legacy,fault=delay,fault=fw-final-fe,delay=150",
                          s),
              "");
    EXPECT_EQ(s.address, (Ipv4{{127, 0, 0, 7}}));
    EXPECT_EQ(s.model, 0x8311);
    EXPECT_EQ(s.firmware, 0x02030000u);
    EXPECT_EQ(s.serial, 42);
    EXPECT_EQ(s.mac, (std::array<std::uint8_t, 6>{0x02, 0x7C, 0x4B, 0x07, 0x00, 0x2A}));
    EXPECT_EQ(s.name, "Hall 2");
    EXPECT_EQ(s.password, "pw");
    EXPECT_TRUE(s.legacy);
    EXPECT_TRUE(s.faults.delay);
    EXPECT_EQ(s.faults.finalVerdict, 0xFE);
    EXPECT_EQ(s.delayMs, 150);

    // Rejected in turn: an octet over 255, a non-numeric model, a one-part version, a serial over
    // 16 bits, a short MAC, an unknown fault, a password with a space, an unknown key, and a
    // 31-character name.
    for (const char* bad :
         {"127.0.0.300", "127.0.0.1,model=xyz", "127.0.0.1,firmware=2", "127.0.0.1,serial=70000",
          "127.0.0.1,mac=02:7c", "127.0.0.1,fault=boom", "127.0.0.1,password=has space",
          "127.0.0.1,colour=red", "127.0.0.1,name=0123456789012345678901234567890"}) {
        ServerSettings ignored;
        EXPECT_NE(parseServer(bad, ignored), "") << bad;
    }
}

TEST(Options, FleetHoldsEveryRecordLayoutAndHostModeStaysOnLoopback) {
    Options o;
    const char* fleet[] = {"vexor-sim", "--fleet", "20", "--base", "127.0.1.250"};
    ASSERT_EQ(parseOptions(5, fleet, o), "");
    ASSERT_EQ(o.servers.size(), 20u);
    // Addresses count up across octet boundaries: 250 + 19 = 269 = 256 + 13, which gives
    // 127.0.2.13.
    EXPECT_EQ(o.servers[19].address, (Ipv4{{127, 0, 2, 13}}));
    std::set<std::uint16_t> sizes;
    for (const ServerSettings& s : o.servers) {
        const RecordRow* row = findRecordRow(s.model, s.firmware);
        ASSERT_NE(row, nullptr);
        sizes.insert(row->size);
        EXPECT_TRUE(s.serial && s.mac && s.name);
    }
    // The 20 generated servers must cover six distinct record sizes, and each must have its
    // serial, MAC and name set.
    EXPECT_EQ(sizes.size(), 6u);

    Options foreign;
    const char* outside[] = {"vexor-sim", "--server", "10.0.0.5"};
    // A non-loopback address is refused unless --bind-any is given, and the same address given
    // twice is refused.
    EXPECT_NE(parseOptions(3, outside, foreign), "");
    Options lab;
    const char* inside[] = {"vexor-sim", "--bind-any", "--server", "10.0.0.5"};
    EXPECT_EQ(parseOptions(4, inside, lab), "");
    Options twice;
    const char* same[] = {"vexor-sim", "--server", "127.0.0.5", "--server", "127.0.0.5"};
    EXPECT_NE(parseOptions(5, same, twice), "");
}

}  // namespace
}  // namespace vexorsim
