// Running one request on the link and writing its course into the command log: the single
// transaction, the Get All Parameters sequence (0x16) and the two cycle-information sequences
// (0x5B, 0x7B), chosen by the command code alone.
//
// Error model: nothing is thrown; link failures become log rows and, on TCP, a message box through
// the front end's callback. The outcome tells front ends what happened, for statistics and exit
// codes. Thread rules: one run at a time per link; a message box callback may run a nested run
// (auto resend inside a modal box), which the sink must accept.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tester/link/link.h"
#include "tester/protocol/log_sink.h"

namespace ostrel {

inline constexpr int kSoftwareTypeModbus = 3;
inline constexpr int kGetAllParameters = 0x16;
inline constexpr int kGetCycleInfo = 0x5B;
inline constexpr int kGetCycleInfoEx = 0x7B;

enum class MessageIcon { Exclamation, Error, Information, Question };

struct MessageBox {
    std::string caption;
    std::string text;
    MessageIcon icon = MessageIcon::Exclamation;
};
using MessageBoxFn = std::function<void(const MessageBox&)>;

// The decode steps. An empty function ends the run after the check row (sequences: after the
// last packet) without decoding.
struct Decoders {
    std::function<void(LogSink&, std::span<const std::uint8_t> request,
                       std::span<const std::uint8_t> reply, int softwareType)>
        ostrel;
    std::function<void(LogSink&, std::span<const std::uint8_t> request,
                       std::span<const std::uint8_t> reply, bool tcpOpen)>
        modbus;
    std::function<void(LogSink&, std::span<const std::uint8_t> block, bool extended)> cycleInfo;
};

// Everything one run needs, carried by value: two quick Sends post two requests, each with its
// own bytes, so neither overwrites the other.
struct RunRequest {
    int commandCode = -1;
    std::string commandText;  // the text of the selected command, the run's first row
    int softwareType = -1;
    std::uint8_t deviceId = 1;  // low byte of the form's device id; the sequences address it
    std::vector<std::uint8_t> request;
};

struct RunOutcome {
    int result = 0;              // transaction result of the last exchange (> 0: a reply came)
    bool replied = false;        // every exchange of the run got a reply
    bool checkFailed = false;    // a reply failed its checksum or CRC
    bool nak = false;            // refused: 4-byte acknowledge frame (code 0x30) that is not ACK
    bool aborted = false;        // a sequence ended early on a short packet
    std::int64_t elapsedUs = 0;  // round trip (sequences: sum over their packets)
    bool overTcp = false;        // the run went over the TCP connection
    int socketError = 0;         // last socket error of a run without a reply (Windows numbering)
};

RunOutcome runTransaction(const RunRequest& run, Link& link, LogSink& sink,
                          const Decoders& decoders, const MessageBoxFn& messageBox);

// The listing of a Get All Parameters dump: names, optional three-space marker with per-component
// entries, "END", then big-endian 16-bit values.
void listParameterDump(LogSink& sink, std::span<const std::uint8_t> dump);

// Local time as "%a %b %d %X %Y" in the C locale, e.g. "Tue Feb 23 14:05:09 2021".
std::string requestTimeText();

// Sequence request packets.
std::vector<std::uint8_t> allParametersPacket(std::uint8_t deviceId, std::uint16_t packet);
std::vector<std::uint8_t> cycleInfoPacket(std::uint8_t deviceId, std::uint8_t command,
                                          std::uint8_t packet);

}  // namespace ostrel
