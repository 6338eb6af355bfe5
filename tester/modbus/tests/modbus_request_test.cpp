/*
 * Checks that ModbusRequestBuilder turns a function code and two entry texts into RTU frames
 * (unit, code, data, CRC) or TCP frames (a 7-byte header with a transaction number, then code and
 * data). It also checks how register value lists are read, how forms and layouts feed the builder,
 * and which form fields each Modbus code shows. The last two tests send built frames to libmodbus
 * acting as a slave, over a loopback TCP socket and over a pseudo-terminal, and compare its
 * replies and register map. Every builder keeps its own transaction counter, and only TCP builds
 * advance it.
 */
#include "tester/modbus/modbus_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tester/modbus/modbus_layouts.h"
#include "tester/protocol/frame_checks.h"
#include "tester/protocol/request_encoder.h"
#include "tester/protocol/testing/frames.h"

namespace ostrel {
namespace {

using testing::hexText;

TEST(ModbusRequest, SerialFramesCarryTheCrcLowByteFirst) {
    ModbusRequestBuilder builder;
    // Entry "1" becomes address 0 and "10" becomes count 0x000A. The two CRC bytes follow the
    // data.
    EXPECT_EQ(hexText(builder.build(1, 0x03, "1", "10", false)), "01 03 00 00 00 0A C5 CD");
    // " 300" skips the blank and gives address 299 (0x012B). "70000x" stops at the x and keeps the
    // low 16 bits of 70000, which is 0x1170.
    const auto frame = builder.build(17, 0x06, " 300", "70000x", false);
    // Only the first six bytes are compared; the CRC is checked on its own by crcMatches.
    EXPECT_EQ(hexText(std::span(frame).first(6)), "11 06 01 2B 11 70");
    EXPECT_TRUE(crcMatches(frame));
    EXPECT_EQ(builder.transactionCounter(), 0);  // serial leaves the counter alone
}

TEST(ModbusRequest, TcpFramesCountTransactions) {
    ModbusRequestBuilder builder;
    // Header: transaction 1, protocol 0, length 6 (the unit byte plus the 5-byte PDU).
    EXPECT_EQ(hexText(builder.build(1, 0x04, "1", "2", true)),
              "00 01 00 00 00 06 01 04 00 00 00 02");
    EXPECT_EQ(hexText(builder.build(1, 0x04, "1", "2", true)),
              "00 02 00 00 00 06 01 04 00 00 00 02");
    // A serial build between two TCP builds does not advance the counter, so the next TCP frame
    // carries 3.
    builder.build(1, 0x03, "1", "1", false);
    EXPECT_EQ(hexText(builder.build(9, 0x02, "8", "16", true)),
              "00 03 00 00 00 06 09 02 00 07 00 10");

    // The counter advances before use, so 65534 gives FFFF. The build after that wraps to 0001
    // rather than 0000.
    builder.setTransactionCounter(65534);
    EXPECT_EQ(hexText(builder.build(1, 0x03, "1", "1", true)).substr(0, 5), "FF FF");
    EXPECT_EQ(hexText(builder.build(1, 0x03, "1", "1", true)).substr(0, 5), "00 01");
    EXPECT_EQ(builder.transactionCounter(), 1);

    // Two builders are two runs: the counter is not shared.
    ModbusRequestBuilder other;
    EXPECT_EQ(hexText(other.build(1, 0x03, "1", "1", true)).substr(0, 5), "00 01");
}

TEST(ModbusRequest, FunctionData) {
    struct Case {
        int code;
        const char* entry1;
        const char* entry2;
        std::string data;  // function data after the function code
    };
    const Case cases[] = {
        {0x02, "1", "10", "00 00 00 0A"},
        {0x03, "0", "1", "FF FF 00 01"},  // start 0 wraps to address 0xFFFF
        {0x03, "", "", "FF FF 00 00"},
        {0x04, "65536", "65537", "FF FF 00 01"},
        {0x06, "40001", "1234", "9C 40 04 D2"},
        {0x10, "5", "10 20 x 30", "00 04 00 02 04 00 0A 00 14"},
        {0x10, "1", "  1\t65535\n2 ", "00 00 00 03 06 00 01 FF FF 00 02"},
        {0x10, "1", "7 65536 8", "00 00 00 01 02 00 07"},
        {0x10, "1", "x 1", "00 00 00 00 00"},
        {0x10, "1", "", "00 00 00 00 00"},
        {0x01, "1", "1", ""},  // not offered: no function data
        {0x05, "1", "1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.code << " " << c.entry1 << " / " << c.entry2);
        ModbusRequestBuilder builder;
        const auto rtu = builder.build(1, c.code, c.entry1, c.entry2, false);
        // Address, function code and two CRC bytes at least.
        ASSERT_GE(rtu.size(), 4u);
        EXPECT_TRUE(crcMatches(rtu));
        EXPECT_EQ(rtu[1], c.code);
        EXPECT_EQ(hexText(std::span(rtu).subspan(2, rtu.size() - 4)), c.data);

        const auto tcp = builder.build(1, c.code, c.entry1, c.entry2, true);
        ASSERT_GE(tcp.size(), 8u);
        // The header's length field counts every byte after it: unit, code and data.
        EXPECT_EQ(tcp[4] << 8 | tcp[5], static_cast<int>(tcp.size() - 6));
        // The data starts after 7 header bytes and the function code.
        EXPECT_EQ(hexText(std::span(tcp).subspan(8)), c.data);
    }
}

TEST(ModbusRequest, RegisterValuesText) {
    EXPECT_EQ(parseRegisterValues("10 20 x 30"), (std::vector<std::uint16_t>{10, 20}));
    // A comma is not a separator, so the first token is unreadable and no value is taken.
    EXPECT_EQ(parseRegisterValues("10,20"), (std::vector<std::uint16_t>{}));
    EXPECT_EQ(parseRegisterValues("-1 2"), (std::vector<std::uint16_t>{}));
    // Only the first 255 characters count: the last number is cut short.
    std::string text(250, ' ');
    // 250 blanks plus "1 23456" is 257 characters; cut to 255, the text ends in "1 234".
    text += "1 23456";
    EXPECT_EQ(parseRegisterValues(text), (std::vector<std::uint16_t>{1, 234}));
    // 128 values fill 255 characters; the byte count keeps its low 8 bits.
    std::string many;
    // One "0" plus 127 times " 0" is 1 + 254 = 255 characters.
    for (int i = 0; i < 128; ++i) many += i ? " 0" : "0";
    ASSERT_EQ(many.size(), 255u);
    ModbusRequestBuilder builder;
    const auto frame = builder.build(1, 0x10, "1", many, false);
    // Start 0, count 0x0080 (128), byte count 256, whose low 8 bits are 00.
    EXPECT_EQ(hexText(std::span(frame).subspan(2, 5)), "00 00 00 80 00");
    // Address and code, then 5 bytes of start, count and byte count, then 256 value bytes, then
    // the CRC.
    EXPECT_EQ(frame.size(), 2u + 5u + 256u + 2u);
}

TEST(ModbusRequest, FromTheForm) {
    CommandForm form;
    // Software type 3 is Modbus; this layout shows entries 1 and 2, which the builder then reads.
    applyCommandLayout(form, 0x03, 3);
    form.entry(1).text = "1";
    form.entry(2).text = "10";
    ModbusRequestBuilder builder;
    EXPECT_EQ(hexText(builder.build(1, 0x03, form, false)), "01 03 00 00 00 0A C5 CD");
    EXPECT_EQ(hexText(buildSendRequest(builder, 1, 0x03, 3, form, false)),
              "01 03 00 00 00 0A C5 CD");
    // Other software types go to the Ostrel encoder, without touching the counter.
    CommandForm empty;
    // Software type 0 with tcp set still leaves the counter at 0.
    EXPECT_EQ(hexText(buildSendRequest(builder, 1, 0x10, 0, empty, true)), "01 10 EE");
    EXPECT_EQ(builder.transactionCounter(), 0);
}

TEST(ModbusLayouts, EntriesByFunctionCode) {
    const std::tuple<int, const char*, const char*> cases[] = {
        {0x02, "Start Address", "Num of Regs"}, {0x03, "Start Address", "Num of Regs"},
        {0x04, "Start Address", "Num of Regs"}, {0x06, "Reg Address", "Reg Value"},
        {0x10, "First Reg", "Values"},
    };
    for (const auto& [code, label1, label2] : cases) {
        CommandForm form;
        // Stale text is set first to show that applying a layout empties the entries.
        form.entry(1).text = "old";
        applyCommandLayout(form, code, 3);
        EXPECT_EQ(form.entry(1).label, label1);
        EXPECT_EQ(form.entry(2).label, label2);
        EXPECT_EQ(form.entry(1).text, "");
        for (int n = 1; n <= kFormEntries; ++n) EXPECT_EQ(form.entry(n).visible, n <= 2) << n;
        for (const auto& c : form.choices) EXPECT_FALSE(c.visible);
    }
    // Ostrel codes have no Modbus layout, and Modbus codes none on an Ostrel type.
    CommandForm form;
    // 0x13 is not a Modbus function code, so the Modbus type shows no field for it.
    applyCommandLayout(form, 0x13, 3);
    for (const auto& e : form.entries) EXPECT_FALSE(e.visible);
    applyCommandLayout(form, 0x13, 0);
    EXPECT_TRUE(form.entry(13).visible);
    EXPECT_EQ(form.entry(13).label, "Recipe");
    applyCommandLayout(form, 0x03, 0);
    for (const auto& e : form.entries) EXPECT_FALSE(e.visible);
}

// ---- against libmodbus as the slave ----

bool readAll(int fd, std::vector<std::uint8_t>& out, std::size_t want) {
    // Reads until at least want bytes have come. One read may overshoot, since each takes up to
    // 300 bytes. It returns false on a 2-second poll timeout, a read error or end of stream.
    out.clear();
    while (out.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return false;
        std::uint8_t buf[300];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        out.insert(out.end(), buf, buf + n);
    }
    return true;
}

TEST(ModbusPeer, TcpRequestsAreServedByLibmodbus) {
    // Port 0 lets the system pick a free port; getsockname then tells the client where to connect.
    modbus_t* server = modbus_new_tcp("127.0.0.1", 0);
    ASSERT_NE(server, nullptr);
    int listener = modbus_tcp_listen(server, 1);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    // The connection waits in the listen backlog, so connecting before modbus_tcp_accept works in
    // one thread.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_GE(modbus_tcp_accept(server, &listener), 0);
    // Without this timeout, modbus_receive could block the test forever if a frame were short.
    modbus_set_indication_timeout(server, 2, 0);
    // 100 holding registers, and no coils or input registers.
    modbus_mapping_t* map = modbus_mapping_new(0, 0, 100, 0);
    ASSERT_NE(map, nullptr);

    ModbusRequestBuilder builder;
    // Sends a request, lets the slave handle one indication, then collects replySize bytes and
    // returns them as hex.
    auto exchange = [&](const std::vector<std::uint8_t>& request, std::size_t replySize) {
        EXPECT_EQ(write(client, request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        const int rc = modbus_receive(server, query);
        EXPECT_GT(rc, 0);
        if (rc > 0) modbus_reply(server, query, rc, map);
        std::vector<std::uint8_t> reply;
        EXPECT_TRUE(readAll(client, reply, replySize));
        return hexText(reply);
    };

    // Entry "5" is address 4, so registers 4 to 6 get 10, 20 and 30. The slave echoes start and
    // count.
    EXPECT_EQ(exchange(builder.build(1, 0x10, "5", "10 20 30", true), 12),
              "00 01 00 00 00 06 01 10 00 04 00 03");
    EXPECT_EQ(map->tab_registers[4], 10);
    EXPECT_EQ(map->tab_registers[6], 30);
    // Reads those three registers back: byte count 6, then the values, with the header length 9.
    EXPECT_EQ(exchange(builder.build(1, 0x03, "5", "3", true), 15),
              "00 02 00 00 00 09 01 03 06 00 0A 00 14 00 1E");
    EXPECT_EQ(exchange(builder.build(1, 0x06, "1", "65535", true), 12),
              "00 03 00 00 00 06 01 06 00 00 FF FF");
    EXPECT_EQ(map->tab_registers[0], 0xFFFF);

    // The client socket is closed before the mapping and the modbus context are freed; the
    // listener, which modbus_close does not take, is closed last.
    close(client);
    modbus_mapping_free(map);
    modbus_close(server);
    modbus_free(server);
    close(listener);
}

TEST(ModbusPeer, RtuRequestsPassLibmodbusCrcCheck) {
    int master = -1, slave = -1;
    char name[128];
    // The slave's device name is handed to libmodbus, and the test writes its frames on the master
    // side.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // 19200 baud, even parity, 8 data bits, 1 stop bit; even parity is what usesEvenParity gives
    // Modbus.
    modbus_t* rtu = modbus_new_rtu(name, 19200, 'E', 8, 1);
    ASSERT_NE(rtu, nullptr);
    // The slave answers only frames whose unit byte is 7.
    modbus_set_slave(rtu, 7);
    ASSERT_EQ(modbus_connect(rtu), 0) << modbus_strerror(errno);
    modbus_set_indication_timeout(rtu, 2, 0);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, 10, 0);
    ASSERT_NE(map, nullptr);

    ModbusRequestBuilder builder;
    // Address entry "3" is register 2; 4660 is 0x1234.
    const auto request = builder.build(7, 0x06, "3", "4660", false);
    ASSERT_EQ(write(master, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    const int rc = modbus_receive(rtu, query);
    ASSERT_GT(rc, 0) << modbus_strerror(errno);
    ASSERT_GT(modbus_reply(rtu, query, rc, map), 0);
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(readAll(master, reply, request.size()));
    EXPECT_EQ(reply, request);  // the slave echoes a single-register write
    EXPECT_EQ(map->tab_registers[2], 0x1234);

    // The same frame with a damaged CRC is refused by the slave.
    auto damaged = builder.build(7, 0x06, "3", "1", false);
    // Flipping one bit of the last CRC byte makes the check fail.
    damaged.back() ^= 0x01;
    ASSERT_EQ(write(master, damaged.data(), damaged.size()), static_cast<ssize_t>(damaged.size()));
    // libmodbus reports a CRC mismatch as -1, and the register keeps the earlier value.
    EXPECT_EQ(modbus_receive(rtu, query), -1);
    EXPECT_EQ(map->tab_registers[2], 0x1234);

    modbus_mapping_free(map);
    modbus_close(rtu);
    modbus_free(rtu);
    close(slave);
    close(master);
}

}  // namespace
}  // namespace ostrel
