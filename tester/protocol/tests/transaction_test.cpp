/*
 * Tests runTransaction and its frame checks. A Harness wires together four parts: a ScriptedLink
 * that replays scripted answers and records each request, a RecordingSink that keeps both view
 * rows and exported log rows, stub decoders that count calls or capture cycle blocks, and a
 * collector for message boxes. The tests cover single request/reply runs judged by checksum or
 * CRC, failure reports by transport and socket error, and the splitting of hex dumps into rows.
 * They also cover the multi-packet parameter and cycle-info sequences and listParameterDump on raw
 * dumps.
 */
#include "tester/protocol/transaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tester/protocol/frame_checks.h"
#include "tester/protocol/testing/frames.h"
#include "tester/protocol/testing/recording_sink.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using testing::RecordingSink;
using testing::Row;
using testing::ScriptedLink;

using Bytes = std::vector<std::uint8_t>;
using testing::withChecksum;
using testing::withCrc;

// One Harness serves one test, and answers pushed onto link are consumed one per request in order.
struct Harness {
    ScriptedLink link;
    RecordingSink sink;
    std::vector<MessageBox> boxes;
    int ostrelDecodes = 0;
    int modbusDecodes = 0;
    // Each entry holds the block handed to the cycle-info decoder and its extended flag.
    std::vector<std::pair<Bytes, bool>> cycleBlocks;
    Decoders decoders;

    Harness() {
        // The ostrel stub adds one "decoded" row, so tests can see where decoding falls in the row
        // order.
        decoders.ostrel = [this](LogSink& s, auto, auto, int) {
            ++ostrelDecodes;
            s.addLogRow("decoded", "");
        };
        decoders.modbus = [this](LogSink&, auto, auto, bool) { ++modbusDecodes; };
        decoders.cycleInfo = [this](LogSink&, std::span<const std::uint8_t> block, bool extended) {
            cycleBlocks.emplace_back(Bytes(block.begin(), block.end()), extended);
        };
    }
    // Software type 0 and the Get Totals title are the defaults used by most single-command tests.
    RunOutcome run(int code, Bytes request, int softwareType = 0,
                   std::string text = "Cmd 10 - Get Totals") {
        RunRequest r{code, std::move(text), softwareType, 1, std::move(request)};
        return runTransaction(r, link, sink, decoders,
                              [this](const MessageBox& b) { boxes.push_back(b); });
    }
};

// Each checksum example agrees with checksumMatches comparing the last byte against checksum() of
// the bytes before it. That is why {0xFF} matches, since checksum({}) is 0xFF, and why an empty
// frame never matches. For the CRC, the order of the two appended bytes matters: the swapped pair
// fails.
TEST(FrameChecks, ChecksumAndCrcExamples) {
    EXPECT_EQ(checksum({}), 0xFF);
    EXPECT_EQ(checksum(Bytes{0x01, 0x10}), 0xEE);
    EXPECT_TRUE(checksumMatches(Bytes{0x01, 0x10, 0xEE}));
    EXPECT_FALSE(checksumMatches(Bytes{0x01, 0x10, 0xEF}));
    EXPECT_TRUE(checksumMatches(Bytes{0xFF}));
    EXPECT_FALSE(checksumMatches(Bytes{0xFE}));
    EXPECT_FALSE(checksumMatches(Bytes{}));
    EXPECT_EQ(crc16({}), 0xFFFF);
    EXPECT_EQ(withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}),
              (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    EXPECT_TRUE(crcMatches(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    EXPECT_FALSE(crcMatches(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x84}));
}

TEST(SingleTransaction, SuccessWritesTheRowsInOrderAndDecodes) {
    Harness h;
    const Bytes reply = withChecksum({0x01, 0x10, 0x00, 0x00, 0x12, 0x34});
    // The first field of an answer is the link result, where a positive value means the bytes were
    // received.
    h.link.answers.push_back({1, reply});
    const RunOutcome outcome = h.run(0x10, {0x01, 0x10, 0xEE});

    // The nine rows are the title, request time, send size, request hex, receive size, reply hex,
    // elapsed time, check result and decoder output.
    ASSERT_EQ(h.sink.view.size(), 9u);
    EXPECT_EQ(h.sink.view[0], (Row{"Cmd 10 - Get Totals", ""}));
    EXPECT_EQ(h.sink.view[1].action, "Request Time:");
    EXPECT_THAT(
        h.sink.view[1].data,
        MatchesRegex("[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}"));
    EXPECT_EQ(h.sink.view[2], (Row{"Sending Command...", "3 Bytes"}));
    EXPECT_EQ(h.sink.view[3], (Row{"", "01 10 EE "}));
    // The reply of 6 data bytes plus its checksum makes 7 bytes. The third field marks the row as
    // view-only.
    EXPECT_EQ(h.sink.view[4], (Row{"Receiving...", "7 Bytes", true}));
    EXPECT_EQ(h.sink.view[5], (Row{"", hexRowText(reply)}));
    EXPECT_EQ(h.sink.view[6].action, "Elapsed Time...");
    EXPECT_THAT(h.sink.view[6].data, MatchesRegex("[0-9]+ us"));
    EXPECT_EQ(h.sink.view[7], (Row{"Checksum...", "Passed"}));
    EXPECT_EQ(h.sink.view[8], (Row{"decoded", ""}));
    EXPECT_EQ(h.ostrelDecodes, 1);
    EXPECT_TRUE(outcome.replied);
    EXPECT_FALSE(outcome.checkFailed);
    // The view-only "Receiving..." row is not part of the exported log.
    EXPECT_EQ(h.sink.log.size(), 8u);
    // Exported log index 4 is the reply's hex row, because the view-only receive row is skipped
    // there.
    EXPECT_EQ(h.sink.log[4].first, "");
}

TEST(SingleTransaction, FailedChecksumIsNotDecoded) {
    Harness h;
    h.link.answers.push_back({1, {0x01, 0x10, 0x00}});
    const RunOutcome outcome = h.run(0x10, {0x01, 0x10, 0xEE});
    EXPECT_EQ(h.sink.view.back(), (Row{"Checksum...", "Failed"}));
    EXPECT_EQ(h.ostrelDecodes, 0);
    EXPECT_TRUE(outcome.checkFailed);
}

TEST(SingleTransaction, WithoutDecoderEndsAfterTheCheckRow) {
    Harness h;
    // With no decoders set, the run stops after the check row and adds nothing after it.
    h.decoders = {};
    h.link.answers.push_back({1, withChecksum({0x01, 0x10})});
    h.run(0x10, {0x01, 0x10, 0xEE});
    EXPECT_EQ(h.sink.view.back(), (Row{"Checksum...", "Passed"}));
}

// A FailureCase gives the link result, the transport, the socket error, the expected data of the
// last "Receiving..." row, and the message box caption and text.
struct FailureCase {
    int result;
    bool tcp;
    int socketError;
    const char* lastData;
    const char* caption;  // nullptr: no box
    const char* text;
};

class FailureReport : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureReport, SetsTheReceivingRowAndShowsTheBoxOnTcp) {
    const FailureCase& c = GetParam();
    Harness h;
    // tcp and serial are always set as opposites here.
    h.link.tcp = c.tcp;
    h.link.serial = !c.tcp;
    h.link.socketError = c.socketError;
    h.link.answers.push_back({c.result, {}});
    const RunOutcome outcome = h.run(0x10, {0x01, 0x10, 0xEE});

    EXPECT_EQ(h.sink.view.back(), (Row{"Receiving...", c.lastData, true}));
    // The five rows are the title, request time, send size, request hex and the failed
    // "Receiving..." row; the run stops there.
    EXPECT_EQ(h.sink.view.size(), 5u) << "no Elapsed Time row after a failure";
    EXPECT_EQ(h.ostrelDecodes, 0);
    EXPECT_FALSE(outcome.replied);
    if (c.caption == nullptr) {
        EXPECT_TRUE(h.boxes.empty());
    } else {
        ASSERT_EQ(h.boxes.size(), 1u);
        EXPECT_EQ(h.boxes[0].caption, c.caption);
        EXPECT_EQ(h.boxes[0].text, c.text);
        EXPECT_EQ(h.boxes[0].icon, MessageIcon::Exclamation);
    }
}

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << "result " << c.result << (c.tcp ? " tcp" : " serial") << " error " << c.socketError;
}

// Serial failures never show a box. Over TCP, a result of 0 shows "Connection Error". Socket
// errors the table knows get their own sentence, while unknown ones such as 32 and 10054 get the
// generic text with the number. A result of -4 over TCP reports a closed connection, whereas over
// serial it reports a receive timeout.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, FailureReport,
    ::testing::Values(
        FailureCase{-1, false, 0, "Serial Port not opened", nullptr, nullptr},
        FailureCase{-2, false, 0, "Unable to write to port", nullptr, nullptr},
        FailureCase{-3, false, 0, "Timed out while sending command", nullptr, nullptr},
        FailureCase{0, false, 0, "Timed out while sending command", nullptr, nullptr},
        FailureCase{-4, false, 0, "Timed out while receiving command", nullptr, nullptr},
        FailureCase{0, true, 0, "Timed out while sending command", "Connection Error",
                    "Error: Connection closed by remote host."},
        FailureCase{-4, true, 10060, "Connection closed by remote host", "SOCKET ERROR",
                    "Error: connection timed out."},
        FailureCase{-4, true, 10050, "Connection closed by remote host", "SOCKET ERROR",
                    "Error: network is down."},
        FailureCase{-4, true, 10051, "Connection closed by remote host", "SOCKET ERROR",
                    "Error: network is unreachable."},
        FailureCase{-4, true, 10052, "Connection closed by remote host", "SOCKET ERROR",
                    "Error: network dropped connection on reset."},
        FailureCase{-2, true, 10065, "Unable to write to port", "SOCKET ERROR",
                    "Error: no route to host."},
        FailureCase{-2, true, 32, "Unable to write to port", "SOCKET ERROR",
                    "Error: Unable to send command, socket error: 32"},
        FailureCase{-1, true, 10054, "Serial Port not opened", "SOCKET ERROR",
                    "Error: Unable to send command, socket error: 10054"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        // Adding 4 turns results -4..0 into digits, which keeps the generated test names free of a
        // minus sign.
        return std::string(info.param.tcp ? "Tcp" : "Serial") + "Result" +
               std::to_string(info.param.result + 4) + "Error" +
               std::to_string(info.param.socketError);
    });

// A 511-byte reply plus its checksum is 512 bytes, which makes 32 rows of 16. The 17-byte request
// needs 2 rows, and the second holds one byte.
TEST(SingleTransaction, HexDumpRowsHoldSixteenBytesEach) {
    Harness h;
    Bytes reply(511, 0x41);
    reply = withChecksum(reply);
    h.link.answers.push_back({1, reply});
    Bytes request(17, 0x00);
    h.run(0x10, request);
    int requestRows = 0, replyRows = 0;
    bool afterReceiving = false;
    for (const Row& row : h.sink.view) {
        if (row.action == "Receiving...") afterReceiving = true;
        // Rows with an empty action are hex-dump rows, counted by which side of the "Receiving..."
        // row they fall on.
        if (row.action.empty()) ++(afterReceiving ? replyRows : requestRows);
    }
    EXPECT_EQ(requestRows, 2);
    EXPECT_EQ(replyRows, 32);
    EXPECT_EQ(h.sink.view[4].data, "00 ") << "17-byte request: second row holds the 17th byte";
    EXPECT_EQ(h.sink.view[5], (Row{"Receiving...", "512 Bytes", true}));
}

TEST(SingleTransaction, ModbusOverSerialIsJudgedByCrc) {
    Harness h;
    const Bytes good = withCrc({0x01, 0x03, 0x02, 0x00, 0x2A});
    Bytes bad = good;
    // Indexes 5 and 6 are the two CRC bytes after the 5 data bytes, so swapping them makes the CRC
    // fail.
    std::swap(bad[5], bad[6]);
    h.link.answers.push_back({1, good});
    h.link.answers.push_back({1, bad});
    h.run(0x03, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, kSoftwareTypeModbus);
    EXPECT_EQ(h.sink.view.back(), (Row{"CRC Check...", "Passed"}));
    EXPECT_EQ(h.modbusDecodes, 1);
    // The failed CRC leaves the decode count at 1, so no second decode happened.
    h.run(0x03, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}, kSoftwareTypeModbus);
    EXPECT_EQ(h.sink.view.back(), (Row{"CRC Check...", "Failed"}));
    EXPECT_EQ(h.modbusDecodes, 1);
}

// Over TCP, Modbus replies get no CRC row and are decoded even when the bytes are arbitrary.
TEST(SingleTransaction, ModbusOverTcpIsAlwaysDecodedWithoutCheckRow) {
    Harness h;
    h.link.tcp = true;
    h.link.serial = false;
    h.link.answers.push_back({1, {0xDE, 0xAD}});
    h.run(0x03, {0x00, 0x01}, kSoftwareTypeModbus);
    EXPECT_EQ(h.sink.view.back().action, "Elapsed Time...");
    EXPECT_EQ(h.modbusDecodes, 1);
}

// Get All Parameters replies: packet 1 carries the packet count in bytes 4-5.
Bytes parameterPacket(int packet, int total, const std::string& data) {
    Bytes frame{0x01, 0x16, 0x00, static_cast<std::uint8_t>(packet)};
    if (packet == 1) {
        frame.push_back(static_cast<std::uint8_t>(total >> 8));
        frame.push_back(static_cast<std::uint8_t>(total));
    }
    frame.insert(frame.end(), data.begin(), data.end());
    return withChecksum(frame);
}

// Keeps the exported rows that have a non-empty action, minus each packet's "Testing Checksum..."
// row, which leaves only the listing.
std::vector<std::pair<std::string, std::string>> loggedNumbers(const RecordingSink& sink) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [action, data] : sink.log) {
        if (!action.empty() && action != "Testing Checksum...") rows.emplace_back(action, data);
    }
    return rows;
}

// The three data parts join into "ABCDEFEND" followed by 0x00 0x07 0x01 0x02. That gives ABC = 7
// and DEF = 0x0102 = 258.
TEST(AllParametersSequence, RunsEveryAnnouncedPacketThenLists) {
    Harness h;
    h.link.answers.push_back({1, parameterPacket(1, 3, "ABC")});
    h.link.answers.push_back({1, parameterPacket(2, 0, "DEFEN")});
    h.link.answers.push_back({1, parameterPacket(3, 0, std::string("D\x00\x07\x01\x02", 5))});
    const RunOutcome outcome = h.run(0x16, {}, 0, "Cmd 16 - Get All Parameters");

    ASSERT_EQ(h.link.requests.size(), 3u);
    // Each request is 0x01 0x16 0x00 plus the packet number and the checksum, 5 bytes in all.
    EXPECT_EQ(h.link.requests[0], withChecksum({0x01, 0x16, 0x00, 0x01}));
    EXPECT_EQ(h.link.requests[2], withChecksum({0x01, 0x16, 0x00, 0x03}));
    EXPECT_EQ(h.sink.view[0], (Row{"Sending Packet 1...", "5 Bytes", true}));
    EXPECT_EQ(h.sink.view[2].action, "Receiving Packet 1...");
    // Packet 1 has 4 header bytes, 2 total bytes, 3 data bytes and 1 checksum byte, which makes
    // 10.
    EXPECT_EQ(h.sink.view[2].data, "10 Bytes");
    EXPECT_THAT(loggedNumbers(h.sink),
                ElementsAre(std::pair<std::string, std::string>{"ABC", "7"},
                            std::pair<std::string, std::string>{"DEF", "258"}));
    EXPECT_TRUE(outcome.replied);
}

TEST(AllParametersSequence, EndsWithoutListingOnFailureNakOrShortPacket) {
    struct Case {
        ScriptedLink::Answer second;
        const char* lastAction;
        const char* lastData;
    };
    // Both replies with 0x30 in the command position end with the NAK error, whatever their third
    // byte. A bare header with its checksum is too short to count as a packet.
    const Case cases[] = {
        {{-4, {}}, "Receiving Packet 2...", "Timed out while receiving command"},
        {{1, withChecksum({0x01, 0x30, 0x15})}, "", "Error: NAK returned."},
        {{1, withChecksum({0x01, 0x30, 0x06})}, "", "Error: NAK returned."},  // even an ACK ends it
        {{1, withChecksum({0x01, 0x16, 0x00, 0x02})},
         "",
         "Error receiving packet. Sequence aborted."},
    };
    for (const Case& c : cases) {
        Harness h;
        h.link.answers.push_back({1, parameterPacket(1, 3, "ABCEND")});
        h.link.answers.push_back(c.second);
        h.run(0x16, {});
        // Exactly two requests are sent, so no third packet was asked for after the failure.
        EXPECT_EQ(h.link.requests.size(), 2u);
        EXPECT_EQ(h.sink.view.back().action, c.lastAction);
        EXPECT_EQ(h.sink.view.back().data, c.lastData);
        EXPECT_TRUE(loggedNumbers(h.sink).empty());
    }
}

TEST(AllParametersSequence, ShortFirstPacketAndZeroTotal) {
    Harness h;
    // At 6 bytes, the frame is too short to hold both total bytes.
    h.link.answers.push_back({1, withChecksum({0x01, 0x16, 0x00, 0x01, 0x00})});  // 6 bytes
    h.run(0x16, {});
    EXPECT_EQ(h.sink.view.back().data, "Error receiving packet. Sequence aborted.");

    Harness zero;
    // With a total of 0, only packet 1 is requested and nothing is listed, even though its data
    // holds a complete dump.
    zero.link.answers.push_back({1, parameterPacket(1, 0, std::string("ABCEND\x00\x01", 8))});
    zero.run(0x16, {});
    EXPECT_EQ(zero.link.requests.size(), 1u);
    EXPECT_TRUE(loggedNumbers(zero.sink).empty());
    EXPECT_EQ(zero.sink.view.back(), (Row{"Testing Checksum...", "Passed"}));
}

// The corrupted checksum on packet 1 marks checkFailed, but the sequence still fetches packet 2
// and lists ABC = 5.
TEST(AllParametersSequence, FailedChecksumDoesNotStopIt) {
    Harness h;
    Bytes first = parameterPacket(1, 2, "ABC");
    first.back() ^= 0xFF;
    h.link.answers.push_back({1, first});
    h.link.answers.push_back({1, parameterPacket(2, 0, std::string("END\x00\x05", 5))});
    const RunOutcome outcome = h.run(0x16, {});
    EXPECT_THAT(loggedNumbers(h.sink),
                ElementsAre(std::pair<std::string, std::string>{"ABC", "5"}));
    EXPECT_TRUE(outcome.checkFailed);
}

// For both codes, five packets are requested by number. The block joins each reply's bytes from
// the packet number up to the checksum, and the extended flag is set only for 0x7B.
TEST(CycleInfoSequence, AsksFiveNumberedPacketsAndDecodesTheBlock) {
    for (int code : {0x5B, 0x7B}) {
        Harness h;
        for (int p = 1; p <= 5; ++p) {
            h.link.answers.push_back({1, withChecksum({0x01, static_cast<std::uint8_t>(code),
                                                       static_cast<std::uint8_t>(p), 0xA0, 0xB0})});
        }
        h.run(code, {});
        ASSERT_EQ(h.link.requests.size(), 5u);
        EXPECT_EQ(h.link.requests[4], withChecksum({0x01, static_cast<std::uint8_t>(code), 0x05}));
        EXPECT_EQ(h.sink.view[0], (Row{"Sending Packet 1...", "4 Bytes", true}));
        ASSERT_EQ(h.cycleBlocks.size(), 1u);
        EXPECT_EQ(h.cycleBlocks[0].first, (Bytes{1, 0xA0, 0xB0, 2, 0xA0, 0xB0, 3, 0xA0, 0xB0, 4,
                                                 0xA0, 0xB0, 5, 0xA0, 0xB0}));
        EXPECT_EQ(h.cycleBlocks[0].second, code == 0x7B);
    }
}

TEST(CycleInfoSequence, ShortPacketAbortsWithoutDecoding) {
    Harness h;
    h.link.answers.push_back({1, withChecksum({0x01, 0x5B, 0x01, 0xA0, 0xB0})});
    // This 4-byte frame plus its checksum is one byte short of a full packet.
    h.link.answers.push_back({1, withChecksum({0x01, 0x5B, 0x02, 0xA0})});  // 5 bytes
    h.run(0x5B, {});
    EXPECT_EQ(h.sink.view.back().data, "Error receiving packet. Sequence aborted.");
    EXPECT_TRUE(h.cycleBlocks.empty());
}

struct DumpCase {
    std::string dump;
    std::vector<std::pair<std::string, std::string>> rows;
};

TEST(ParameterDump, ListsNamesMarkerEntriesAndValues) {
    std::string thirteen;
    // The thirteen values 1..13 are two bytes each, with the high byte zero.
    for (int v = 1; v <= 13; ++v) thirteen += std::string{'\0', static_cast<char>(v)};
    // Names are taken three bytes at a time until "END", and then each two-byte value goes to the
    // next name. A blank three-byte name yields no entry. A name starting with x expands into
    // twelve entries, with x replaced by 1-9 and A-C. A name left without a full two-byte value is
    // dropped.
    const DumpCase cases[] = {
        {std::string("ABCDEFEND\x00\x01\x00\x02", 13), {{"ABC", "1"}, {"DEF", "2"}}},
        {"ABC   xPVEND" + thirteen,
         {{"ABC", "1"},
          {"1PV", "2"},
          {"2PV", "3"},
          {"3PV", "4"},
          {"4PV", "5"},
          {"5PV", "6"},
          {"6PV", "7"},
          {"7PV", "8"},
          {"8PV", "9"},
          {"9PV", "10"},
          {"APV", "11"},
          {"BPV", "12"},
          {"CPV", "13"}}},
        {std::string("ABCDEFEND\xFF\xFF\x01", 12), {{"ABC", "65535"}}},  // values run out
        {"ABCDEF\x01\x02", {}},                                          // no END
        {std::string("ABCDEND\x00\x03", 9), {{"ABC", "3"}}},             // remainder under 3 bytes
        {"EN", {}},
        // A name ending in a blank before the marker: the marker is found at a name boundary.
        {std::string("TH    xPVEND", 12) + thirteen.substr(0, 6),
         {{"TH ", "1"}, {"1PV", "2"}, {"2PV", "3"}}},
        // Names come from the controller: control characters show as escapes.
        {std::string("\x1B[\nEND\x00\x07", 8), {{"\\x1B[\\x0A", "7"}}},
    };
    for (const DumpCase& c : cases) {
        RecordingSink sink;
        listParameterDump(
            sink, std::span(reinterpret_cast<const std::uint8_t*>(c.dump.data()), c.dump.size()));
        EXPECT_EQ(sink.log, c.rows) << c.dump;
    }
}

}  // namespace
}  // namespace ostrel
