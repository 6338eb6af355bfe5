/*
 * Checks decodeModbusReply against hand-written frames, against replies produced by a libmodbus
 * slave, and through runTransaction with standardDecoders. decode runs the decoder into a
 * RecordingSink, fails if any view row is marked view-only, and returns the log rows. The RTU
 * frames built here get a real CRC from withCrc, so the decoder's strip removes check bytes and
 * never data. LibmodbusSlave answers each request over a socket pair, and its reply is decoded as
 * if it had come off the link.
 */
#include "tester/modbus/modbus_decoder.h"

#include <gtest/gtest.h>
#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tester/protocol/frame_checks.h"
#include "tester/protocol/testing/frames.h"
#include "tester/protocol/testing/recording_sink.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::pair<std::string, std::string>>;
using testing::hex;
using testing::withCrc;

Bytes rtu(const char* text) {
    return withCrc(hex(text));
}

// display receives the text only when a pointer is given. Without one, setDisplay stays empty and
// the decoder skips the call.
Rows decode(const Bytes& request, const Bytes& reply, bool tcp, std::string* display = nullptr) {
    testing::RecordingSink sink;
    DisplayFn setDisplay;
    if (display) setDisplay = [display](std::string_view text) { *display = text; };
    decodeModbusReply(sink, request, reply, tcp, setDisplay);
    for (const auto& row : sink.view) EXPECT_FALSE(row.viewOnly) << row.action;
    return sink.log;
}

struct Case {
    const char* name;
    bool tcp;
    Bytes request;
    Bytes reply;
    Rows rows;
};

TEST(ModbusDecoder, RowsByFunctionCode) {
    // Worked cases: 0x3038 is 12344, so the entered start is 12345. In "discrete inputs", byte 05
    // turns on inputs 1 and 3 and byte 02 turns on input 10. Start 0x63 is 99, so the rows begin
    // at 20100, and FE leaves only its low bit off. A byte count of 3 gives one register. The
    // write-single TCP case takes FF FF from the echo and shows register 40000. The exception
    // frames are plain hex, and their last two bytes are dropped like any CRC.
    const Case cases[] = {
        {"rtu holding registers",
         false,
         hex("01 03 00 00 00 02 C4 0B"),
         rtu("01 03 04 00 0A FF FF"),
         {{"Register 40001:", "10"}, {"Register 40002:", "65535"}}},
        {"tcp input registers",
         true,
         hex("00 01 00 00 00 06 01 04 00 00 00 02"),
         hex("00 01 00 00 00 07 01 04 04 00 0A 00 0B"),
         {{"Register 30001:", "10"}, {"Register 30002:", "11"}}},
        {"five-digit register numbers",
         true,
         hex("00 02 00 00 00 06 01 03 30 38 00 01"),
         hex("00 02 00 00 00 05 01 03 02 01 00"),
         {{"Register 412345:", "256"}}},
        {"entered start 0 is register 0",
         false,
         rtu("01 04 FF FF 00 01"),
         rtu("01 04 02 00 01"),
         {{"Register 30000:", "1"}}},
        {"odd byte count",
         false,
         rtu("01 03 00 00 00 01"),
         rtu("01 03 03 00 05 07"),
         {{"Register 40001:", "5"}}},
        {"discrete inputs",
         false,
         rtu("01 02 00 00 00 0A"),
         rtu("01 02 02 05 02"),
         {{"Register 20001:", "ON"},
          {"Register 20002:", "OFF"},
          {"Register 20003:", "ON"},
          {"Register 20004:", "OFF"},
          {"Register 20005:", "OFF"},
          {"Register 20006:", "OFF"},
          {"Register 20007:", "OFF"},
          {"Register 20008:", "OFF"},
          {"Register 20009:", "OFF"},
          {"Register 20010:", "ON"}}},
        {"discrete inputs from 100, tcp",
         true,
         hex("00 03 00 00 00 06 01 02 00 63 00 03"),
         hex("00 03 00 00 00 04 01 02 01 FE"),
         {{"Register 20100:", "OFF"}, {"Register 20101:", "ON"}, {"Register 20102:", "ON"}}},
        {"write single register echo",
         false,
         rtu("01 06 00 04 01 2C"),
         rtu("01 06 00 04 01 2C"),
         {{"Register 40005:", "300"}}},
        {"write single register from echo, not request",
         true,
         hex("00 04 00 00 00 06 01 06 00 00 00 01"),
         hex("00 04 00 00 00 06 01 06 FF FF 00 02"),
         {{"Register 40000:", "2"}}},
        {"rtu exception",
         false,
         rtu("01 03 00 00 00 0A"),
         hex("01 83 02 C0 F1"),
         {{"Modbus Exception", "2"}}},
        {"tcp exception",
         true,
         hex("00 05 00 00 00 06 01 04 00 00 00 02"),
         hex("00 05 00 00 00 03 01 84 0B"),
         {{"Modbus Exception", "11"}}},
        {"write multiple registers: no rows",
         false,
         rtu("01 10 00 04 00 01 02 00 0A"),
         rtu("01 10 00 04 00 01"),
         {}},
        {"other function: no rows", false, rtu("01 05 00 00 FF 00"), rtu("01 05 00 00 FF 00"), {}},
        {"empty reply", false, rtu("01 03 00 00 00 01"), {}, {}},
        {"tcp header only",
         true,
         hex("00 01 00 00 00 06 01 03 00 00 00 01"),
         hex("00 01 00 00 00 01 01"),
         {}},
    };
    // SCOPED_TRACE names the failing case, since all cases share one EXPECT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.request, c.reply, c.tcp), c.rows);
    }
}

TEST(ModbusDecoder, ShortRepliesReadZerosAndNeverTheCrc) {
    // Ten registers announced, one delivered: the CRC bytes are not register 40002.
    const Rows rows = decode(rtu("01 03 00 00 00 0A"), rtu("01 03 14 00 07"), false);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0].second, "7");
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].second, "0") << i;

    // A byte count of 1 with no data byte still gives eight rows, all OFF.
    const Rows bits = decode(rtu("01 02 00 00 00 08"), rtu("01 02 01"), false);
    ASSERT_EQ(bits.size(), 8u);
    for (const auto& row : bits) EXPECT_EQ(row.second, "OFF");
}

TEST(ModbusDecoder, DiscreteInputsSkipOnlyTheRestOfTheByteThatReachesTheCount) {
    // Three inputs wanted, two bytes sent: the rest of byte 1 is skipped, byte 2 is shown whole.
    const Rows rows = decode(rtu("01 02 00 00 00 03"), rtu("01 02 02 FF 01"), false);
    ASSERT_EQ(rows.size(), 3u + 8u);
    EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"Register 20003:", "ON"}));
    EXPECT_EQ(rows[3], (std::pair<std::string, std::string>{"Register 20004:", "ON"}));
    EXPECT_EQ(rows[4].second, "OFF");
}

// Builds a TCP read of 0x14 = 20 holding registers with the given start minus one at bytes 8–9.
// The reply announces 0x28 = 40 data bytes and carries the text. The decoder does not check the
// MBAP length.
Bytes displayReply(std::uint16_t startMinusOne, const std::string& text, Bytes* request) {
    *request = hex("00 01 00 00 00 06 01 03 00 00 00 14");
    (*request)[8] = static_cast<std::uint8_t>(startMinusOne >> 8);
    (*request)[9] = static_cast<std::uint8_t>(startMinusOne);
    Bytes reply = hex("00 01 00 00 00 2B 01 03 28");
    reply.insert(reply.end(), text.begin(), text.end());
    return reply;
}

TEST(ModbusDecoder, DisplayRegisters) {
    const std::string line1 = "BLEND  RUNNING  1234";
    const std::string line2 = "Recipe 7";
    std::string text = line1 + line2;
    text.resize(40, '\0');
    Bytes request;
    const Bytes reply = displayReply(43, text, &request);

    std::string display = "unchanged";
    const Rows rows = decode(request, reply, true, &display);
    ASSERT_EQ(rows.size(), 2u + 20u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Line 1", line1}));
    EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"Line 2", line2}));
    // 0x42 * 256 + 0x4C = 16972.
    EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"Register 40044:", "16972"}));  // "BL"
    EXPECT_EQ(rows[21].first, "Register 40063:");
    EXPECT_EQ(display, line1 + "\r\n" + line2);

    // From 43 the same bytes are only registers, and the display box keeps its text.
    display = "unchanged";
    // displayReply(42, …) makes the start 43, so the exact-44 rule leaves display untouched.
    const Rows from43 = decode(request, displayReply(42, text, &request), true, &display);
    ASSERT_EQ(from43.size(), 20u);
    EXPECT_EQ(from43[0].first, "Register 40043:");
    EXPECT_EQ(display, "unchanged");

    // Fewer than 20 registers from 44: no display lines.
    Bytes shortRequest;
    Bytes shortReply = displayReply(43, text.substr(0, 38), &shortRequest);
    // A byte count of 38 gives 19 registers, one short of the 20 the display needs, so only number
    // rows appear.
    shortReply[8] = 38;
    EXPECT_EQ(decode(shortRequest, shortReply, true).size(), 19u);
}

// A libmodbus slave answers the same requests; the decoder must read its replies as we expect.
class LibmodbusSlave : public ::testing::Test {
protected:
    void SetUp() override {
        // In libmodbus argument order: no coils, 16 discrete inputs, 64 holding registers and 8
        // input registers, each from address 0.
        mapping_ = modbus_mapping_new_start_address(0, 0, 0, 16, 0, 64, 0, 8);
        ASSERT_NE(mapping_, nullptr);
        // Inputs 0, 3, 6, … are on.
        for (int i = 0; i < 16; ++i) mapping_->tab_input_bits[i] = (i % 3 == 0);
        for (int i = 0; i < 64; ++i)
            mapping_->tab_registers[i] = static_cast<std::uint16_t>(1000 + i);
        for (int i = 0; i < 8; ++i)
            mapping_->tab_input_registers[i] = static_cast<std::uint16_t>(i * 7);
    }
    void TearDown() override { modbus_mapping_free(mapping_); }

    // The slave's reply to `request`, through a socket pair in place of the line.
    Bytes answer(const Bytes& request, bool tcp) {
        modbus_t* ctx =
            tcp ? modbus_new_tcp("127.0.0.1", 502) : modbus_new_rtu("/dev/null", 9600, 'E', 8, 1);
        EXPECT_NE(ctx, nullptr);
        if (!ctx) return {};
        modbus_set_slave(ctx, 1);
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        modbus_set_socket(ctx, fds[0]);
        const int sent =
            modbus_reply(ctx, request.data(), static_cast<int>(request.size()), mapping_);
        Bytes reply(512);
        // One read of up to 512 bytes takes the whole reply from the other end.
        const ssize_t n = sent > 0 ? read(fds[1], reply.data(), reply.size()) : 0;
        reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        close(fds[0]);
        close(fds[1]);
        modbus_free(ctx);
        return reply;
    }

    // A request as the tester frames it, for either medium.
    static Bytes request(const char* pdu, bool tcp) {
        Bytes adu = hex("01");
        const Bytes body = hex(pdu);
        adu.insert(adu.end(), body.begin(), body.end());
        if (!tcp) return withCrc(adu);
        // The header is transaction 9, protocol 0, then the length of the unit and PDU, whose high
        // byte is 0 for these short requests.
        Bytes framed = {0x00, 0x09, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(adu.size())};
        framed.insert(framed.end(), adu.begin(), adu.end());
        return framed;
    }

    modbus_mapping_t* mapping_ = nullptr;
};

TEST_F(LibmodbusSlave, RepliesDecodeOnBothMedia) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "rtu");
        auto run = [&](const char* pdu) {
            const Bytes req = request(pdu, tcp);
            const Bytes reply = answer(req, tcp);
            EXPECT_FALSE(reply.empty());
            if (!tcp) {
                EXPECT_TRUE(crcMatches(reply));
            }
            return decode(req, reply, tcp);
        };
        // Holding registers 2–4 hold 1002–1004 from SetUp, and are labelled one higher.
        EXPECT_EQ(run("03 00 02 00 03"), (Rows{{"Register 40003:", "1002"},
                                               {"Register 40004:", "1003"},
                                               {"Register 40005:", "1004"}}));
        EXPECT_EQ(run("04 00 06 00 02"),
                  (Rows{{"Register 30007:", "42"}, {"Register 30008:", "49"}}));
        // 0xBEEF is 48879. The second check shows the slave stored the value as well as echoing
        // it.
        EXPECT_EQ(run("06 00 09 BE EF"), (Rows{{"Register 40010:", "48879"}}));
        EXPECT_EQ(mapping_->tab_registers[9], 0xBEEF);
        // The request asks for inputs 1–10, labelled 20002–20011. Input k + 1 is ON when it is a
        // multiple of 3, matching SetUp.
        const Rows bits = run("02 00 01 00 0A");
        ASSERT_EQ(bits.size(), 10u);
        for (int k = 0; k < 10; ++k) {
            EXPECT_EQ(bits[k].first, "Register 2" + std::string(k + 2 < 10 ? "000" : "00") +
                                         std::to_string(k + 2) + ":");
            EXPECT_EQ(bits[k].second, (k + 1) % 3 == 0 ? "ON" : "OFF") << k;
        }
        // Past the mapping: the slave refuses with exception 2 (illegal data address).
        EXPECT_EQ(run("03 00 3F 00 02"), (Rows{{"Modbus Exception", "2"}}));
        // The slave answers 0x10, but the decoder has no layout for it.
        EXPECT_EQ(run("10 00 00 00 01 02 00 01"), Rows{});
    }
}

TEST(StandardDecoders, DecodeThroughTheTransaction) {
    std::string display;
    const Decoders decoders = standardDecoders([&](std::string_view text) { display = text; });
    ASSERT_TRUE(decoders.ostrel && decoders.modbus && decoders.cycleInfo);

    testing::ScriptedLink link;
    testing::RecordingSink sink;
    auto lastRows = [&](std::size_t n) {
        return Rows(sink.log.end() - static_cast<std::ptrdiff_t>(n), sink.log.end());
    };

    // Ostrel: Get Extended Display, the reply checked then decoded.
    Bytes ostrelReply = hex("01 70 48 49");
    ostrelReply.resize(42, 0);
    ostrelReply.push_back(checksum(ostrelReply));
    link.answers.push_back({static_cast<int>(ostrelReply.size()), ostrelReply});
    runTransaction({0x70, "Cmd 70 - Get Extended Display", 0, 1, hex("01 70 8E")}, link, sink,
                   decoders, {});
    EXPECT_EQ(lastRows(3), (Rows{{"Checksum...", "Passed"}, {"Line 1", "HI"}, {"Line 2", ""}}));
    EXPECT_EQ(display, "HI\r\n");

    // Modbus over the serial line.
    const Bytes modbusReply = rtu("01 03 02 00 2A");
    link.answers.push_back({static_cast<int>(modbusReply.size()), modbusReply});
    runTransaction({0x03, "Function Code 03 - Read Holding Registers", kSoftwareTypeModbus, 1,
                    hex("01 03 00 00 00 01 84 0A")},
                   link, sink, decoders, {});
    // A serial Modbus reply is CRC-checked first, and then one register row follows.
    EXPECT_EQ(lastRows(2), (Rows{{"CRC Check...", "Passed"}, {"Register 40001:", "42"}}));

    // Get Cycle Info Ex: five packets of data, then the extended decode.
    for (int packet = 1; packet <= 5; ++packet) {
        Bytes p = {0x01, 0x7B};
        p.resize(2 + 88, 0);
        if (packet == 5) p[2 + 400 - 4 * 88] = 0x01;  // block byte 400: Dispense Total
        p.push_back(checksum(p));
        link.answers.push_back({static_cast<int>(p.size()), p});
    }
    const std::size_t before = sink.log.size();
    runTransaction({0x7B, "Cmd 7B - Get Cycle Info Ex", 5, 1, hex("01 7B")}, link, sink, decoders,
                   {});
    ASSERT_GE(sink.log.size(), before + 119);
    const Rows cycle = lastRows(119);
    EXPECT_EQ(cycle.front().first, "*** Comp 1 ***");
    // 16777216 is 0x01 shifted left by 24.
    EXPECT_EQ(cycle[109], (std::pair<std::string, std::string>{"Dispense Total", "16777216"}));
}

}  // namespace
}  // namespace ostrel
