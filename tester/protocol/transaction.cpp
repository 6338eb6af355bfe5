/*
 * Runs one request on the link and writes its course into the command log. runTransaction picks
 * the path by command code: a single exchange, the Get All Parameters sequence, or the five-packet
 * cycle-information sequence. Each path goes through timedExchange. The sequences call
 * sequencePacket once per packet and gather each reply's payload into one block that is decoded
 * after the last packet. Any failed exchange goes through reportFailure, which fills the pending
 * "Receiving..." row and, on TCP, raises a message box. Callers then stamp the outcome with the
 * link's TCP state and, without a reply, its socket error.
 */
#include "tester/protocol/transaction.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "tester/protocol/frame_checks.h"
#include "tester/protocol/utf8.h"

namespace ostrel {
namespace {

// Capacities handed to the link for one reply; the reply vector is trimmed to what actually
// arrived.
constexpr std::size_t kSingleReplySize = 512;
constexpr std::size_t kParameterPacketSize = 64;
constexpr std::size_t kCycleInfoPacketSize = 128;
constexpr std::uint8_t kAcknowledgeCode = 0x30;
constexpr std::uint8_t kAck = 0x06;

std::string bytesText(std::size_t count) {
    char text[32];
    std::snprintf(text, sizeof text, "%zd Bytes", static_cast<std::ptrdiff_t>(count));
    return text;
}

std::string packetText(const char* format, int packet) {
    char text[48];
    std::snprintf(text, sizeof text, format, packet);
    return text;
}

// Known error numbers map to fixed texts; any other is formatted into the caller's buffer, which
// must outlive the returned pointer's use.
const char* socketErrorText(int error, char* buffer, std::size_t size) {
    switch (error) {
        case 10050:
            return "Error: network is down.";
        case 10051:
            return "Error: network is unreachable.";
        case 10052:
            return "Error: network dropped connection on reset.";
        case 10060:
            return "Error: connection timed out.";
        case 10065:
            return "Error: no route to host.";
        default:
            std::snprintf(buffer, size, "Error: Unable to send command, socket error: %d", error);
            return buffer;
    }
}

// The data of the "Receiving..." row for a failed exchange, and on TCP the box that says why.
void reportFailure(int result, Link& link, LogSink& sink, const MessageBoxFn& messageBox) {
    // Read before the switch because a read failure is worded differently on TCP (remote close)
    // than on serial (timeout).
    const bool tcp = link.isTcpOpen();
    const char* data = "Timed out while sending command";
    switch (result) {
        case kNotOpen:
            data = "Serial Port not opened";
            break;
        case kWriteFailed:
            data = "Unable to write to port";
            break;
        case kReadFailed:
            data = tcp ? "Connection closed by remote host" : "Timed out while receiving command";
            break;
        default:
            break;  // 0 and -3
    }
    sink.setLastData(data);
    // Serial failures stop at the row text; a box needs both an open TCP link and a callback.
    if (!tcp || !messageBox) return;
    if (result == kNothingReceived) {
        messageBox({"Connection Error", "Error: Connection closed by remote host.",
                    MessageIcon::Exclamation});
    } else {
        char buffer[80];
        messageBox({"SOCKET ERROR", socketErrorText(link.lastSocketError(), buffer, sizeof buffer),
                    MessageIcon::Exclamation});
    }
}

// One timed exchange. The reply is sized to `size` zero bytes first and cut to what arrived.
int timedExchange(Link& link, std::span<const std::uint8_t> request,
                  std::vector<std::uint8_t>& reply, std::size_t size, std::int64_t& elapsedUs) {
    // Zero-filling to `size` gives the link its receive capacity. After the call, a positive
    // result trims the reply to that many bytes, and zero or a negative code leaves it empty.
    reply.assign(size, 0);
    const auto start = std::chrono::steady_clock::now();
    const int result = link.transact(request, reply);
    const auto stop = std::chrono::steady_clock::now();
    elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(stop - start).count();
    reply.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
    return result;
}

bool isRefusal(std::span<const std::uint8_t> reply) {
    // Only the frame length and the 0x30 code byte are checked here; callers decide whether byte 2
    // matters.
    return reply.size() == 4 && reply[1] == kAcknowledgeCode;
}

RunOutcome singleTransaction(const RunRequest& run, Link& link, LogSink& sink,
                             const Decoders& decoders, const MessageBoxFn& messageBox) {
    RunOutcome outcome;
    sink.addLogRow(run.commandText, "");
    sink.addLogRow("Request Time:", requestTimeText());
    sink.addLogRow("Sending Command...", bytesText(run.request.size()));
    sink.addHexDumpRows(run.request);
    sink.addViewRow("Receiving...");

    std::vector<std::uint8_t> reply;
    outcome.result = timedExchange(link, run.request, reply, kSingleReplySize, outcome.elapsedUs);
    // `replied` stays false on this path, which is how runTransaction knows to fetch the socket
    // error.
    if (outcome.result <= 0) {
        reportFailure(outcome.result, link, sink, messageBox);
        return outcome;
    }
    outcome.replied = true;
    sink.setLastData(bytesText(reply.size()));
    sink.addHexDumpRows(reply);
    char elapsed[40];
    std::snprintf(elapsed, sizeof elapsed, "%lld us", static_cast<long long>(outcome.elapsedUs));
    sink.addLogRow("Elapsed Time...", elapsed);

    if (run.softwareType == kSoftwareTypeModbus) {
        // Modbus TCP carries no check of its own; RTU replies are judged by their CRC.
        const bool tcp = link.isTcpOpen();
        if (!tcp) {
            const bool passed = crcMatches(reply);
            sink.addLogRow("CRC Check...", passed ? "Passed" : "Failed");
            if (!passed) {
                outcome.checkFailed = true;
                return outcome;
            }
        }
        sink.beginDecodedRows();
        if (decoders.modbus) decoders.modbus(sink, run.request, reply, tcp);
        return outcome;
    }

    const bool passed = checksumMatches(reply);
    sink.addLogRow("Checksum...", passed ? "Passed" : "Failed");
    if (!passed) {
        outcome.checkFailed = true;
        return outcome;
    }
    // A 4-byte 0x30 frame whose byte 2 is ACK (0x06) is a plain acknowledgement, not a refusal.
    outcome.nak = isRefusal(reply) && reply[2] != kAck;
    sink.beginDecodedRows();
    if (decoders.ostrel) decoders.ostrel(sink, run.request, reply, run.softwareType);
    return outcome;
}

// One packet of a sequence: the rows, the exchange, the checksum row. Returns false when the
// sequence must end (link failure or refusal); the reply is left for the caller to collect.
bool sequencePacket(int packet, std::span<const std::uint8_t> request, std::size_t replySize,
                    Link& link, LogSink& sink, const MessageBoxFn& messageBox,
                    std::vector<std::uint8_t>& reply, RunOutcome& outcome) {
    // The "Sending" row itself carries the byte count, unlike the single transaction, which uses a
    // separate row.
    sink.addViewRow(packetText("Sending Packet %d...", packet));
    sink.setLastData(bytesText(request.size()));
    sink.addHexDumpRows(request);
    sink.addViewRow(packetText("Receiving Packet %d...", packet));
    std::int64_t elapsed = 0;
    outcome.result = timedExchange(link, request, reply, replySize, elapsed);
    // Packet times are summed, so a sequence's elapsed time covers every round trip made before it
    // ended.
    outcome.elapsedUs += elapsed;
    if (outcome.result <= 0) {
        // Callers preset `replied` to true, and only a link failure clears it.
        outcome.replied = false;
        reportFailure(outcome.result, link, sink, messageBox);
        return false;
    }
    sink.setLastData(bytesText(reply.size()));
    sink.addHexDumpRows(reply);
    const bool passed = checksumMatches(reply);
    // A bad checksum is recorded but does not end the sequence; only link failures and refusals
    // return false.
    if (!passed) outcome.checkFailed = true;
    sink.addLogRow("Testing Checksum...", passed ? "Passed" : "Failed");
    // Unlike singleTransaction, any 4-byte 0x30 frame counts as a refusal here, whatever its byte
    // 2 holds.
    if (isRefusal(reply)) {
        outcome.nak = true;
        sink.addLogRow("", "Error: NAK returned.");
        return false;
    }
    return true;
}

void abortSequence(LogSink& sink, RunOutcome& outcome) {
    outcome.aborted = true;
    sink.addLogRow("", "Error receiving packet. Sequence aborted.");
}

RunOutcome allParameters(const RunRequest& run, Link& link, LogSink& sink,
                         const MessageBoxFn& messageBox) {
    RunOutcome outcome;
    outcome.replied = true;
    std::vector<std::uint8_t> collected;
    std::vector<std::uint8_t> reply;
    // A plain int counter: a controller announcing 65535 packets must end, not wrap to packet 0.
    int total = 0;
    // The first packet is always requested; later ones run while `packet` is at most the count it
    // announced. With a count of 3, packets 1, 2 and 3 are sent; with 0, the loop stops after
    // packet 1.
    for (int packet = 1; packet == 1 || packet <= total; ++packet) {
        const auto request = allParametersPacket(run.deviceId, static_cast<std::uint16_t>(packet));
        if (!sequencePacket(packet, request, kParameterPacketSize, link, sink, messageBox, reply,
                            outcome)) {
            return outcome;
        }
        // The first packet carries the packet count in bytes 4-5; shorter replies end the run.
        const std::size_t dataStart = packet == 1 ? 6 : 4;
        // These minimum sizes keep `dataStart` at or before the final byte, so the insert below
        // never gets a reversed range. For example, a 7-byte first packet contributes nothing.
        if (reply.size() < (packet == 1 ? 7u : 6u)) {
            abortSequence(sink, outcome);
            return outcome;
        }
        if (packet == 1) total = reply[4] << 8 | reply[5];
        // The trailing byte is the checksum and is left out of the collected dump.
        collected.insert(collected.end(), reply.begin() + static_cast<std::ptrdiff_t>(dataStart),
                         reply.end() - 1);
    }
    // A controller announcing zero packets gets no decoded section, even though packet 1 replied.
    if (total >= 1) {
        sink.beginDecodedRows();
        listParameterDump(sink, collected);
    }
    return outcome;
}

RunOutcome cycleInfo(const RunRequest& run, Link& link, LogSink& sink, const Decoders& decoders,
                     const MessageBoxFn& messageBox) {
    RunOutcome outcome;
    outcome.replied = true;
    std::vector<std::uint8_t> collected;
    std::vector<std::uint8_t> reply;
    const auto command = static_cast<std::uint8_t>(run.commandCode);
    // Always exactly five packets, numbered 1 to 5 in the request.
    for (int packet = 1; packet <= 5; ++packet) {
        const auto request =
            cycleInfoPacket(run.deviceId, command, static_cast<std::uint8_t>(packet));
        if (!sequencePacket(packet, request, kCycleInfoPacketSize, link, sink, messageBox, reply,
                            outcome)) {
            return outcome;
        }
        if (reply.size() < 6) {
            abortSequence(sink, outcome);
            return outcome;
        }
        // The first two reply bytes and the trailing checksum are dropped, so a 6-byte reply adds
        // 3 bytes.
        collected.insert(collected.end(), reply.begin() + 2, reply.end() - 1);
    }
    sink.beginDecodedRows();
    if (decoders.cycleInfo) decoders.cycleInfo(sink, collected, run.commandCode == kGetCycleInfoEx);
    return outcome;
}

// Parameter names come from the controller: escaped like every other device text.
std::string latin1ToUtf8(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) appendDeviceChar(text, b);
    return text;
}

// Returns the first position below `limit` where the three bytes match, or -1. Only positions that
// are multiples of `step` are tried, and a match must end at or before `limit`.
std::ptrdiff_t find3(std::span<const std::uint8_t> data, std::size_t limit, std::uint8_t a,
                     std::uint8_t b, std::uint8_t c, std::size_t step = 1) {
    for (std::size_t at = 0; at + 3 <= limit; at += step) {
        if (data[at] == a && data[at + 1] == b && data[at + 2] == c)
            return static_cast<std::ptrdiff_t>(at);
    }
    return -1;
}

}  // namespace

std::string requestTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::ostringstream text;
    // The classic locale keeps day and month names in English whatever the process locale is.
    text.imbue(std::locale::classic());
    text << std::put_time(&local, "%a %b %d %X %Y");
    return text.str();
}

std::vector<std::uint8_t> allParametersPacket(std::uint8_t deviceId, std::uint16_t packet) {
    // The packet number goes big-endian after the command byte; packet 258 becomes 0x01, 0x02. The
    // checksum is computed over these four bytes and appended.
    std::vector<std::uint8_t> bytes{deviceId, kGetAllParameters,
                                    static_cast<std::uint8_t>(packet >> 8),
                                    static_cast<std::uint8_t>(packet)};
    bytes.push_back(checksum(bytes));
    return bytes;
}

std::vector<std::uint8_t> cycleInfoPacket(std::uint8_t deviceId, std::uint8_t command,
                                          std::uint8_t packet) {
    std::vector<std::uint8_t> bytes{deviceId, command, packet};
    bytes.push_back(checksum(bytes));
    return bytes;
}

void listParameterDump(LogSink& sink, std::span<const std::uint8_t> dump) {
    // Without "END" the dump is not listed at all; the 16-bit values begin right after the marker.
    const std::ptrdiff_t end = find3(dump, dump.size(), 'E', 'N', 'D');
    if (end < 0) return;
    const auto endAt = static_cast<std::size_t>(end);
    std::size_t value = endAt + 3;
    // Each listed name takes the next two value bytes; the listing stops when they run out.
    auto list = [&](const std::string& name) {
        // Values are consumed in listing order. For example, "ABCDEFEND" followed by 4 bytes lists
        // ABC with bytes 9-10 and DEF with bytes 11-12.
        if (value + 2 > dump.size()) return false;
        sink.addNumberRow(name, dump[value] << 8 | dump[value + 1]);
        value += 2;
        return true;
    };
    auto listNames = [&](std::size_t from, std::size_t to) {
        for (std::size_t at = from; at + 3 <= to; at += 3) {
            if (!list(latin1ToUtf8(dump.subspan(at, 3)))) return false;
        }
        return true;
    };

    // The marker stands where a name would: looking at name boundaries only keeps a name that ends
    // in a blank ("TH ") from being taken for the start of the marker.
    const std::ptrdiff_t marker = find3(dump, endAt, ' ', ' ', ' ', 3);
    if (marker < 0) {
        listNames(0, endAt);
        return;
    }
    const auto markerAt = static_cast<std::size_t>(marker);
    if (!listNames(0, markerAt)) return;
    // Every name after the marker is listed once per component, 1 to 12, each pass taking fresh
    // value bytes in turn.
    for (int component = 1; component <= 12; ++component) {
        for (std::size_t at = markerAt + 3; at + 3 <= endAt; at += 3) {
            char prefix[2];
            // One uppercase hex digit, so component 10 becomes "A" and 12 becomes "C"; the buffer
            // holds that digit and its terminator.
            std::snprintf(prefix, sizeof prefix, "%01X", component);
            // Each entry name keeps the last two bytes of the 3-byte name behind the component
            // digit. For example, "xPR" in component 11 lists as "BPR".
            if (!list(prefix + latin1ToUtf8(dump.subspan(at + 1, 2)))) return;
        }
    }
}

RunOutcome runTransaction(const RunRequest& run, Link& link, LogSink& sink,
                          const Decoders& decoders, const MessageBoxFn& messageBox) {
    RunOutcome outcome;
    switch (run.commandCode) {
        case kGetAllParameters:
            outcome = allParameters(run, link, sink, messageBox);
            break;
        case kGetCycleInfo:
        case kGetCycleInfoEx:
            outcome = cycleInfo(run, link, sink, decoders, messageBox);
            break;
        default:
            outcome = singleTransaction(run, link, sink, decoders, messageBox);
            break;
    }
    // Read after the run, so it reflects the link's state once the exchange has finished.
    outcome.overTcp = link.isTcpOpen();
    if (!outcome.replied) outcome.socketError = link.lastSocketError();
    return outcome;
}

}  // namespace ostrel
