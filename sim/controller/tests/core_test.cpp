// The simulator's own tables and framing, without a process.
#include <gtest/gtest.h>

#include <bit>

#include "sim/controller/catalogue.h"
#include "sim/controller/checks.h"
#include "sim/controller/controller.h"
#include "sim/controller/framing.h"
#include "sim/controller/tests/dump_listing.h"

namespace ostrelsim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = FrameReader::Clock;
using std::chrono::milliseconds;

// Each expected checksum is 0xFF minus the low byte of the byte sum, so an empty input gives 0xFF
// and {0x01, 0x10} gives 0xFF - 0x11 = 0xEE; checksumMatches recomputes this over all but the last
// byte and compares.
TEST(SimChecks, MatchTheReferenceFrames) {
    EXPECT_EQ(checksum({}), 0xFF);
    EXPECT_EQ(checksum(Bytes{0x01, 0x10}), 0xEE);
    EXPECT_TRUE(checksumMatches(Bytes{0x01, 0x30, 0x06, 0xC8}));
    EXPECT_FALSE(checksumMatches(Bytes{0x01, 0x10, 0xEF}));
    // The CRC is appended low byte first, so 0x0A84 travels as 0x84, 0x0A; the same bytes in the
    // other order must fail the match.
    EXPECT_EQ(crc16(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), 0x0A84);
    EXPECT_EQ(crc16(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}), 0xCDC5);
    EXPECT_TRUE(crcMatches(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    EXPECT_FALSE(crcMatches(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x84}));
}

TEST(SimCatalogue, EachTypeOffersItsListOfCommands) {
    // Each pair is (software type, how many catalogue commands it offers). Type 3 offers none of
    // the commands; the process tests run it as the Modbus slave.
    const std::pair<int, int> counts[] = {{0, 37}, {1, 47}, {2, 47},  {4, 5}, {5, 53},
                                          {6, 53}, {7, 52}, {10, 48}, {3, 0}};
    for (const auto& [type, count] : counts) {
        int offered = 0;
        for (const CommandInfo& c : commands()) offered += typeOffers(type, c.code) ? 1 : 0;
        EXPECT_EQ(offered, count) << "type " << type;
    }
    // Type 7 lacks 0x57 but has 0x78, so offering is decided per type and is not one shared list.
    EXPECT_FALSE(typeOffers(7, 0x57));
    EXPECT_TRUE(typeOffers(7, 0x78));
    EXPECT_TRUE(typeOffers(10, 0x2B));
    EXPECT_TRUE(typeOffers(4, 0x4A));
    // An unknown code has no catalogue entry and yields nullptr rather than a default entry.
    EXPECT_EQ(findCommand(0x7B)->length, 4);
    EXPECT_EQ(findCommand(0x99), nullptr);
}

TEST(SimCatalogue, ParameterListsAndTypeNames) {
    // Each pair is (software type, count of plain parameter names in its dump).
    const std::pair<int, std::size_t> sizes[] = {{0, 27}, {1, 93}, {2, 51}, {4, 40},
                                                 {5, 93}, {6, 52}, {7, 53}, {10, 27}};
    for (const auto& [type, size] : sizes) EXPECT_EQ(parameterNames(type).size(), size) << type;
    EXPECT_EQ(parameterNames(7).back(), "PTA");
    // A type with no component suffixes, such as 5, lists no per-component entries in its dump.
    EXPECT_EQ(componentSuffixes(7).size(), 16u);
    EXPECT_EQ(componentSuffixes(6).size(), 14u);
    EXPECT_TRUE(componentSuffixes(5).empty());

    // The parser takes either a number or a name, including a lower-case name followed by other
    // words, as "borea/12 software" giving 2.
    EXPECT_EQ(parseSoftwareType("5"), 5);
    EXPECT_EQ(parseSoftwareType("Dalen/TS"), 7);
    EXPECT_EQ(parseSoftwareType("borea/12 software"), 2);
    EXPECT_EQ(parseSoftwareType("Cirra"), 4);
    EXPECT_EQ(parseSoftwareType("Elvan Touchscreen"), 10);
    // A number is refused when it has no command set, and the empty string is refused too.
    EXPECT_EQ(parseSoftwareType("8"), std::nullopt);  // no command set
    EXPECT_EQ(parseSoftwareType("Arcus-X"), std::nullopt);
    EXPECT_EQ(parseSoftwareType("9"), std::nullopt);
    EXPECT_EQ(parseSoftwareType(""), std::nullopt);
}

// For every type the dump must parse to the plain names plus 12 copies of the suffix list, as
// listDump expands them, with no value bytes left over; for type 6 that is 52 + 12 * 14 = 220
// rows.
TEST(SimController, DumpsListConsistentlyForEveryType) {
    for (int type : {0, 1, 2, 4, 5, 6, 7, 10}) {
        const Controller controller({1, type, false, {}});
        Bytes dump;
        controller.parameterDump(dump);
        const simtest::Listing listing = simtest::listDump(dump);
        const std::size_t expected =
            parameterNames(type).size() + 12 * componentSuffixes(type).size();
        ASSERT_TRUE(listing.hasEnd) << type;
        EXPECT_EQ(listing.rows.size(), expected) << type;
        EXPECT_EQ(listing.valueBytesLeft, 0u) << type;
    }
}

// The plain block is 222 bytes and the extended one 436, for a type 5 controller.
TEST(SimController, CycleInfoBlocksHaveTheirLengthAndTotals) {
    const Controller controller({1, 5, false, {}});
    Bytes plain;
    Bytes extended;
    controller.cycleInfoBlock(false, plain);
    controller.cycleInfoBlock(true, extended);
    ASSERT_EQ(plain.size(), 222u);
    ASSERT_EQ(extended.size(), 436u);
    auto be16 = [&](std::size_t at) { return unsigned(plain[at] << 8 | plain[at + 1]); };
    // Dispense Total is the sum of the components' Actual values; unused components are zero.
    unsigned actual = 0;
    // Each component takes 16 bytes, with its 16-bit Actual value at offset 4, and the 16-bit
    // total follows at offset 192.
    for (int c = 0; c < 12; ++c) actual += be16(16 * c + 4);
    EXPECT_EQ(be16(192), actual);
    EXPECT_EQ(be16(16 * 4 + 6), 0u);  // component 5 on a 4-component blender
    // The low byte of the plain total must equal byte 3 of the field at offset 400 in the extended
    // block.
    EXPECT_EQ(extended[400 + 3], plain[193]);
}

// Chunks fed to a reader, with the time of each; the frames and drops it gives.
struct FramingCase {
    const char* name;
    Framing framing;
    // Each chunk is appended and drained at its own time, so the gaps between the times drive the
    // reader's timeouts.
    std::vector<std::pair<int, Bytes>> chunks;  // (ms since start, bytes)
    // The final drain at this time decides frames that were waiting for the gap; a time before the
    // 50 ms gap leaves them undecided.
    int judgeAtMs;                              // time of the last call to next()
    std::vector<Bytes> frames;
    // Frames given up as bad, counted from Pull::Dropped.
    int dropped;
};

TEST(SimFraming, CutsFramesOutOfTheStream) {
    // A case with a short form such as 0x46 cannot be cut by length alone: at 10 ms it gives
    // nothing, and at 60 ms, past the 50 ms gap, it comes out whole.
    const FramingCase cases[] = {
        {"two requests in one read",
         Framing::Ostrel,
         {{0, {1, 0x10, 0xEE, 1, 0x36, 0xC8}}},
         0,
         {{1, 0x10, 0xEE}, {1, 0x36, 0xC8}},
         0},
        {"split request",
         Framing::Ostrel,
         {{0, {1}}, {1, {0x10}}, {2, {0xEE}}},
         2,
         {{1, 0x10, 0xEE}},
         0},
        {"short form waits for the gap", Framing::Ostrel, {{0, {1, 0x46, 0xB8}}}, 10, {}, 0},
        {"short form after the gap",
         Framing::Ostrel,
         {{0, {1, 0x46, 0xB8}}},
         60,
         {{1, 0x46, 0xB8}},
         0},
        {"set settings without components at once",
         Framing::Ostrel,
         {{0, {1, 0x13, 0, 1, 0, 0, 2, 0, 5, 0xE3}}},
         0,
         {{1, 0x13, 0, 1, 0, 0, 2, 0, 5, 0xE3}},
         0},
        {"unknown code whole after the gap",
         Framing::Ostrel,
         {{0, {1, 0x99, 0x01, 0x64}}},
         60,
         {{1, 0x99, 0x01, 0x64}},
         0},
        {"bad checksum dropped after the gap", Framing::Ostrel, {{0, {1, 0x10, 0xEF}}}, 60, {}, 1},
        {"rtu read",
         Framing::ModbusRtu,
         {{0, {1, 3, 0, 0, 0, 1, 0x84, 0x0A}}},
         0,
         {{1, 3, 0, 0, 0, 1, 0x84, 0x0A}},
         0},
        {"rtu bad crc", Framing::ModbusRtu, {{0, {1, 3, 0, 0, 0, 1, 0x0A, 0x84}}}, 60, {}, 1},
        {"mbap in two parts",
         Framing::ModbusTcp,
         {{0, {0, 1, 0, 0, 0, 6}}, {1, {1, 3, 0, 0, 0, 1}}},
         1,
         {{0, 1, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}},
         0},
    };
    // Every case gets a fresh reader, so no bytes carry over from one case to the next.
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader(c.framing, milliseconds(50));
        const auto start = Clock::now();
        std::vector<Bytes> frames;
        int dropped = 0;
        Bytes frame;
        auto drain = [&](Clock::time_point now) {
            // The drain calls next() until None, because one append can hold several frames, as in
            // the first case.
            for (Pull p; (p = reader.next(now, frame)) != Pull::None;) {
                if (p == Pull::Frame) frames.push_back(frame);
                if (p == Pull::Dropped) ++dropped;
            }
        };
        for (const auto& [ms, bytes] : c.chunks) {
            reader.append(bytes, start + milliseconds(ms));
            drain(start + milliseconds(ms));
        }
        // This final drain runs even when judgeAtMs equals the last chunk time, so calling next()
        // twice at one moment must not invent frames.
        drain(start + milliseconds(c.judgeAtMs));
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(dropped, c.dropped);
    }
}

TEST(SimFraming, BadMbapHeaderBreaksTheStream) {
    FrameReader reader(Framing::ModbusTcp, milliseconds(50));
    // Bytes 2 and 3 of the MBAP header are the protocol id, which Modbus TCP requires to be zero;
    // a 7 there makes the stream Broken rather than one dropped frame.
    reader.append(Bytes{0, 1, 0, 7, 0, 6, 1, 3}, Clock::now());
    Bytes frame;
    EXPECT_EQ(reader.next(Clock::now(), frame), Pull::Broken);
}

}  // namespace
}  // namespace ostrelsim

namespace ostrelsim {
namespace {

// A running blender's status follows its dosing cycle: each dosing hopper opens in turn, then the
// weigh bin dumps; the alarm comes and goes. Without a clock the answers stay fixed.
TEST(SimController, StatusMovesWithTheDosingCycle) {
    // The controller reads time in seconds from this variable through config.clock, so the test
    // sets each moment exactly.
    double t = 0;
    ControllerConfig config;
    config.softwareType = 6;  // 12 components: regrind, natural, three additives dose
    config.clock = [&t] { return t; };
    Controller controller(config);
    const Bytes getStatus{0x01, 0x35, 0xC9};
    auto status = [&](double at) {
        t = at;
        Bytes reply;
        controller.answer(getStatus, reply);
        return reply;
    };
    struct Case {
        double t;
        std::uint8_t low, high, alarm;
    };
    // Bytes 2 and 3: components 1-8 in byte 3, weigh bin 0x10, mixer motor 0x20, mixer valve
    // 0x40, alarm 0x80 in byte 2. Five hoppers share the 4 s of dosing, 0.8 s each.
    const Case cases[] = {
        {0.1, 0x20, 0x01, 0}, {0.9, 0x20, 0x02, 0}, {3.9, 0x20, 0x10, 0},   {4.5, 0x30, 0x00, 0},
        {5.5, 0x60, 0x00, 0}, {6.1, 0x20, 0x01, 0}, {31.0, 0xA0, 0x02, 12}, {36.5, 0x20, 0x01, 0},
    };
    // At 0.1 s and 0.9 s hoppers 1 and 2 are open, since each takes 0.8 s; at 3.9 s it is hopper 5
    // (0x10); at 4.5 s the weigh bin dumps (0x10 | 0x20 = 0x30); at 5.5 s the mixer valve is open
    // (0x40 | 0x20 = 0x60); by 6.1 s a new cycle has begun.
    for (const Case& c : cases) {
        const Bytes reply = status(c.t);
        ASSERT_EQ(reply.size(), 7u);
        EXPECT_EQ(reply[2], c.low) << c.t;
        EXPECT_EQ(reply[3], c.high) << c.t;
        // At 31.0 s the alarm bit 0x80 is set along with the motor, giving 0xA0, and byte 4
        // carries 12; by 36.5 s both are gone.
        EXPECT_EQ(reply[4], c.alarm) << c.t;
    }

    // Without a clock in the config the status stays fixed, so two answers must be byte for byte
    // equal.
    Controller frozen(ControllerConfig{1, 6, false, {}});
    Bytes first, second;
    frozen.answer(getStatus, first);
    frozen.answer(getStatus, second);
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace ostrelsim
