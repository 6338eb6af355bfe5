#include "sim/controller/options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "sim/controller/catalogue.h"

namespace ostrelsim {
namespace {

constexpr std::array<int, 8> kBauds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

bool parseInt(std::string_view text, long min, long max, long& value) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && value >= min && value <= max;
}

bool isLoopback(const std::string& host) {
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
    return (ntohl(addr.s_addr) >> 24) == 127;
}

// How each option is read: a flag, or a value with its range.
enum class Kind { Flag, Number, Text };
struct OptionDef {
    std::string_view name;
    Kind kind;
    long min;
    long max;
};
constexpr std::array<OptionDef, 28> kOptionDefs{{
    {"--help", Kind::Flag, 0, 0},
    {"--device", Kind::Number, 1, 255},
    {"--type", Kind::Text, 0, 0},
    {"--strict", Kind::Flag, 0, 0},
    {"--tcp-port", Kind::Number, 0, 65535},
    {"--tcp-host", Kind::Text, 0, 0},
    {"--allow-any-address", Kind::Flag, 0, 0},
    {"--no-tcp", Kind::Flag, 0, 0},
    {"--max-clients", Kind::Number, 1, 1024},
    {"--serial", Kind::Text, 0, 0},
    {"--pty", Kind::Flag, 0, 0},
    {"--baud", Kind::Number, 1200, 115200},
    {"--parity", Kind::Text, 0, 0},
    {"--frame-gap", Kind::Number, 1, 10000},
    {"--verbose", Kind::Flag, 0, 0},
    {"--delay", Kind::Number, 0, 600000},
    {"--no-answer", Kind::Flag, 0, 0},
    {"--close", Kind::Flag, 0, 0},
    {"--bad-check", Kind::Flag, 0, 0},
    {"--split", Kind::Flag, 0, 0},
    {"--split-gap", Kind::Number, 1, 60000},
    {"--nak", Kind::Flag, 0, 0},
    {"--short", Kind::Flag, 0, 0},
    {"--nak-packet", Kind::Number, 1, 65535},
    {"--short-packet", Kind::Number, 1, 65535},
    {"--fault-packet", Kind::Number, 1, 65535},
    {"--fault-request", Kind::Number, 1, 2147483647},
    {"--fault-every", Kind::Number, 1, 2147483647},
}};

const OptionDef* findOption(std::string_view name) {
    for (const OptionDef& def : kOptionDefs) {
        if (def.name == name) return &def;
    }
    return nullptr;
}

}  // namespace

ParseResult parseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        const OptionDef* def = findOption(arg);
        if (def == nullptr) {
            error = "unknown option " + std::string(arg);
            return ParseResult::Error;
        }
        if (def->kind == Kind::Flag && hasValue) {
            error = std::string(arg) + " takes no value";
            return ParseResult::Error;
        }
        if (def->kind != Kind::Flag && !hasValue) {
            if (i + 1 >= argc) {
                error = std::string(arg) + " needs a value";
                return ParseResult::Error;
            }
            value = argv[++i];
        }
        long number = 0;
        if (def->kind == Kind::Number && !parseInt(value, def->min, def->max, number)) {
            error = std::string(arg) + " needs a number from " + std::to_string(def->min) + " to " +
                    std::to_string(def->max);
            return ParseResult::Error;
        }
        const int n = static_cast<int>(number);
        if (arg == "--help") return ParseResult::Help;
        if (arg == "--device") o.controller.deviceId = static_cast<std::uint8_t>(n);
        if (arg == "--type") {
            const auto type = parseSoftwareType(value);
            if (!type) {
                error = "unknown software type or one without commands: " + std::string(value);
                return ParseResult::Error;
            }
            o.controller.softwareType = *type;
        }
        if (arg == "--strict") o.controller.strict = true;
        if (arg == "--tcp-port") o.server.tcpPort = n;
        if (arg == "--tcp-host") o.server.tcpHost = value;
        if (arg == "--allow-any-address") o.server.allowAnyAddress = true;
        if (arg == "--no-tcp") o.server.tcp = false;
        if (arg == "--max-clients") o.server.maxClients = n;
        if (arg == "--serial") o.server.serialDevice = value;
        if (arg == "--pty") o.server.pty = true;
        if (arg == "--baud") {
            if (std::find(kBauds.begin(), kBauds.end(), n) == kBauds.end()) {
                error = "--baud takes 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200";
                return ParseResult::Error;
            }
            o.server.baud = n;
        }
        if (arg == "--parity") {
            if (value == "none") {
                o.server.parity = Parity::None;
            } else if (value == "even") {
                o.server.parity = Parity::Even;
            } else {
                error = "--parity takes none or even";
                return ParseResult::Error;
            }
        }
        if (arg == "--frame-gap") o.server.frameGapMs = n;
        if (arg == "--verbose") o.server.verbose = true;
        if (arg == "--delay") o.faults.delayMs = n;
        if (arg == "--no-answer") o.faults.noAnswer = true;
        if (arg == "--close") o.faults.close = true;
        if (arg == "--bad-check") o.faults.badCheck = true;
        if (arg == "--split") o.faults.split = true;
        if (arg == "--split-gap") o.faults.splitGapMs = n;
        if (arg == "--nak" || arg == "--nak-packet") o.faults.nak = true;
        if (arg == "--short" || arg == "--short-packet") o.faults.shortReply = true;
        if (arg == "--nak-packet" || arg == "--short-packet" || arg == "--fault-packet") {
            if (o.faults.packet != 0 && o.faults.packet != n) {
                error = "the packet options name different packets; faults share one selection";
                return ParseResult::Error;
            }
            o.faults.packet = n;
        }
        if (arg == "--fault-request") o.faults.request = number;
        if (arg == "--fault-every") o.faults.every = number;
    }

    if (!o.server.serialDevice.empty() && o.server.pty) {
        error = "--serial and --pty exclude each other";
        return ParseResult::Error;
    }
    if (!o.server.tcp && o.server.serialDevice.empty() && !o.server.pty) {
        error = "nothing to serve: --no-tcp needs --serial or --pty";
        return ParseResult::Error;
    }
    if (o.server.tcp) {
        if (o.server.tcpHost == "localhost") o.server.tcpHost = "127.0.0.1";
        in_addr addr{};
        if (inet_pton(AF_INET, o.server.tcpHost.c_str(), &addr) != 1) {
            error = "--tcp-host needs an IPv4 address: " + o.server.tcpHost;
            return ParseResult::Error;
        }
        if (!isLoopback(o.server.tcpHost) && !o.server.allowAnyAddress) {
            error = "--tcp-host " + o.server.tcpHost +
                    " is not a loopback address; add --allow-any-address to listen there";
            return ParseResult::Error;
        }
    }
    return ParseResult::Run;
}

const char* usageText() {
    return R"(Usage: ostrel-sim [options]
A simulated blender controller: answers the Ostrel protocol (or Modbus with --type 3) on TCP
and/or a serial line. Prints "tcp ADDR:PORT", "pty PATH" (with --pty) and then "ready" on stdout.

Controller:
  --device ID           device id / Modbus slave address it answers (1-255, default 1)
  --type N|NAME         software type, a number or a name ("Dalen/4", "Borea/12", "Modbus",
                        "Cirra", ...; default 0, Arcus). Type 3 speaks Modbus: MBAP on TCP,
                        RTU with CRC on the serial line.
  --strict              refuse commands outside the type's command list (default: every command
                        of the catalogue is answered, shaped by the type)

Where it listens:
  --tcp-port PORT       TCP port (default 9999; 0 picks a free port, printed on stdout)
  --tcp-host ADDR       IPv4 address to listen on (default 127.0.0.1)
  --allow-any-address   allow a --tcp-host that is not a loopback address
  --no-tcp              no TCP listener
  --max-clients N       TCP connections served at once (default 16; 1 = one at a time)
  --serial DEVICE       serve a serial device (termios, raw)
  --pty                 create a pseudo-terminal and serve it; prints "pty /dev/pts/N"
  --baud N              serial speed (default 9600)
  --parity none|even    serial parity (default: even for Modbus, none otherwise)
  --frame-gap MS        quiet time after which unexpected bytes are judged (default 50)
  --verbose             print every request and answer on stderr

Faults (all chosen faults apply to the same selected requests):
  --delay MS            answer MS milliseconds late
  --no-answer           do not answer
  --close               close the TCP connection instead of answering (serial: no answer)
  --bad-check           spoil the checksum or CRC (Modbus TCP: a wrong MBAP length)
  --split               send the answer in two parts (TCP: two segments)
  --split-gap MS        pause between the parts (default 50)
  --nak                 answer with the 4-byte refusal frame xx 30 15 cs (Modbus: exception 04)
  --short               answer with a too-short frame: device id, reply code, checksum
  --nak-packet K        --nak for packet K of every sequence (0x16, 0x5B, 0x7B)
  --short-packet K      --short for packet K of every sequence
Selection (default: every answered request):
  --fault-packet K      only packet K of the sequences
  --fault-request K     only the Kth selected request (counted from 1 since start)
  --fault-every N       only every Nth selected request

  --help                this text
Ends with exit status 0 on SIGINT or SIGTERM.
)";
}

}  // namespace ostrelsim
