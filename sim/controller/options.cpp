/*
 * Builds the ostrel-sim command line on CLI::App through the ov helpers. Each option writes
 * straight into an Options field, and value checks throw CLI::ValidationError with a message
 * naming the accepted choices. After a successful parse, cross-option rules run: --serial and
 * --pty exclude each other, something must be served, and the TCP host must be an IPv4 address
 * that is loopback unless --allow-any-address is given. `usageText` returns the help text that
 * describes the same options.
 */
#include "sim/controller/options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "sim/controller/catalogue.h"

namespace ostrelsim {
namespace {

// These are the only rates --baud accepts; the server's speed mapping covers each of them.
constexpr std::array<int, 8> kBauds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

bool isLoopback(const std::string& host) {
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
    return (ntohl(addr.s_addr) >> 24) == 127;
}

// The software types that --type takes, for its error.
std::string typeChoices() {
    // Only types with commands are offered, each as its number followed by its name.
    std::vector<std::string> names;
    for (const SoftwareType& type : softwareTypes()) {
        if (type.hasCommands)
            names.push_back(std::to_string(type.number) + " " + std::string(type.name));
    }
    return ov::listed(names);
}

}  // namespace

ParseResult parseOptions(int argc, const char* const* argv, Options& o, std::string& error) {
    CLI::App app{"", "ostrel-sim"};
    ov::applyCommandLineRules(app, "--help");
    ov::addNumber(app, "--device", "ID", o.controller.deviceId, 1, 255);
    // Takes either a number or a name. An unknown or commandless type is reported together with
    // the list of valid choices.
    ov::addValue(app, "--type", "N|NAME", [&o](const std::string& text) {
        const auto type = parseSoftwareType(text);
        if (!type) {
            throw CLI::ValidationError(
                "--type",
                "'" + text + "' is not a software type with commands (" + typeChoices() + ")");
        }
        o.controller.softwareType = *type;
    });
    ov::addFlag(app, "--strict", [&o] { o.controller.strict = true; });

    ov::addNumber(app, "--tcp-port", "PORT", o.server.tcpPort, 0, 65535);
    ov::addText(app, "--tcp-host", "ADDR", o.server.tcpHost);
    ov::addFlag(app, "--allow-any-address", [&o] { o.server.allowAnyAddress = true; });
    ov::addFlag(app, "--no-tcp", [&o] { o.server.tcp = false; });
    ov::addNumber(app, "--max-clients", "N", o.server.maxClients, 1, 1024);
    ov::addText(app, "--serial", "DEVICE", o.server.serialDevice);
    ov::addFlag(app, "--pty", [&o] { o.server.pty = true; });
    // The text must be a decimal number and one of kBauds. For example, "9600" is accepted and
    // "9601" is rejected.
    ov::addValue(app, "--baud", "N", [&o](const std::string& text) {
        long long baud = 0;
        if (!ov::decimalNumber(text, baud) ||
            std::find(kBauds.begin(), kBauds.end(), baud) == kBauds.end()) {
            throw CLI::ValidationError("--baud",
                                       "'" + text + "' is not one of " + ov::listed(kBauds));
        }
        o.server.baud = static_cast<int>(baud);
    });
    // Matches exact lowercase text only. Without the option, parity stays ByType and the server
    // chooses it from the software type.
    ov::addValue(app, "--parity", "none|even", [&o](const std::string& text) {
        if (text == "none") {
            o.server.parity = Parity::None;
        } else if (text == "even") {
            o.server.parity = Parity::Even;
        } else {
            throw CLI::ValidationError("--parity", "'" + text + "' is not one of none, even");
        }
    });
    ov::addNumber(app, "--frame-gap", "MS", o.server.frameGapMs, 1, 10000);
    ov::addFlag(app, "--verbose", [&o] { o.server.verbose = true; });

    FaultOptions& f = o.faults;
    ov::addNumber(app, "--delay", "MS", f.delayMs, 0, 600000);
    ov::addFlag(app, "--no-answer", [&f] { f.noAnswer = true; });
    ov::addFlag(app, "--close", [&f] { f.close = true; });
    ov::addFlag(app, "--bad-check", [&f] { f.badCheck = true; });
    ov::addFlag(app, "--split", [&f] { f.split = true; });
    ov::addNumber(app, "--split-gap", "MS", f.splitGapMs, 1, 60000);
    ov::addFlag(app, "--nak", [&f] { f.nak = true; });
    ov::addFlag(app, "--short", [&f] { f.shortReply = true; });
    // The packet options set their fault and the one packet selection that every fault shares.
    const std::pair<const char*, bool*> packetOptions[] = {
        {"--nak-packet", &f.nak}, {"--short-packet", &f.shortReply}, {"--fault-packet", nullptr}};
    // Each packet option gets its own callback. It copies the option name for its error text and
    // keeps a pointer to its fault flag; --fault-packet passes null and only selects.
    for (const auto& option : packetOptions) {
        const std::string name = option.first;
        bool* fault = option.second;
        ov::addNumberFunction(app, name, "K", 1, 65535, [&f, name, fault](long long packet) {
            // Zero means no packet has been chosen yet, which cannot clash with a user value
            // because K is at least 1. A repeat of the same K passes, as in --nak-packet 2
            // --fault-packet 2. A different K is an error.
            if (f.packet != 0 && f.packet != packet) {
                throw CLI::ValidationError(
                    name, "packet " + std::to_string(packet) + " differs from packet " +
                              std::to_string(f.packet) +
                              " of an earlier packet option; faults share one selection");
            }
            f.packet = static_cast<int>(packet);
            if (fault != nullptr) *fault = true;
        });
    }
    ov::addNumber(app, "--fault-request", "K", f.request, 1, 2147483647);
    ov::addNumber(app, "--fault-every", "N", f.every, 1, 2147483647);

    // Drops argv[0] when it is present; an argc of 0 gives an empty list.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    switch (ov::parseCommandLine(app, args, error)) {
        case ov::CommandLine::Help:
            return ParseResult::Help;
        case ov::CommandLine::Error:
            return ParseResult::Error;
        case ov::CommandLine::Run:
            break;
    }

    // These rules run after the whole parse, so the order of options on the command line does not
    // matter.
    if (!o.server.serialDevice.empty() && o.server.pty) {
        error = "--serial and --pty exclude each other";
        return ParseResult::Error;
    }
    // With --no-tcp, a serial device or a pty is the only thing left to serve.
    if (!o.server.tcp && o.server.serialDevice.empty() && !o.server.pty) {
        error = "nothing to serve: --no-tcp needs --serial or --pty";
        return ParseResult::Error;
    }
    if (o.server.tcp) {
        // The name is rewritten to a number because inet_pton accepts only numeric text, and the
        // server later binds using this same string.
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

// The text must stay in step with the options registered in parseOptions and with the defaults in
// ServerOptions.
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
