/*
 * Turns the command line into Options. Options are registered on a CLI::App through the ov
 * helpers, and each --server text goes through parseServer into ServerSettings. After parsing, the
 * rules that tie options together are checked and the fleet is generated. Servers given with
 * --server come first and fleet servers follow. Each server is then checked for a loopback address
 * and a repeated address, and is completed by completeSettings using its position. Errors are
 * returned as message text, and an empty string means success.
 */
#include "sim/vexor/options.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

#include "common/command_line.h"
#include "sim/vexor/firmware_image.h"

namespace vexorsim {
namespace {

// inet_pton accepts only the dotted-quad form; ntohl turns its network-order result into the host
// order that Ipv4::fromHostOrder takes.
std::optional<Ipv4> parseAddress(std::string_view text) {
    const std::string s(text);
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    return Ipv4::fromHostOrder(ntohl(a.s_addr));
}

// The whole text must be consumed, so "12x" fails. A value too large for T also fails, because
// from_chars reports it out of range: "70000" as std::uint16_t gives nullopt. For base 16 a
// leading 0x or 0X is dropped first, so "0x311" and "311" both give 0x311.
template <typename T>
std::optional<T> parseNumber(std::string_view text, int base = 10) {
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The text must be exactly 17 characters: six two-digit hex pairs with a separator at positions 2,
// 5, 8, 11 and 14, each separator ':' or '-'. Separators may be mixed, and single-digit pairs fail
// the length test.
std::optional<std::array<std::uint8_t, 6>> parseMac(std::string_view text) {
    std::array<std::uint8_t, 6> mac{};
    if (text.size() != 17) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != ':' && text[3 * i - 1] != '-') return std::nullopt;
        const auto byte = parseNumber<std::uint8_t>(text.substr(3 * i, 2), 16);
        if (!byte) return std::nullopt;
        mac[i] = *byte;
    }
    return mac;
}

// Rejects any byte outside 0x20..0x7E, and the space too when spaces is false. Bytes from 0x80 up
// are rejected whether char is signed or not.
bool printable(std::string_view text, bool spaces) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E || (!spaces && c == ' ')) return false;
    }
    return true;
}

bool loopback(Ipv4 a) {
    return a.octet[0] == 127;
}

// One server per row of the record table in turn, so that a fleet holds every model and every
// record layout; rows without a lower firmware bound get the release before their limit.
ServerSettings fleetServer(Ipv4 address, std::size_t index) {
    const auto rows = recordRows();
    const RecordRow& row = rows[index % rows.size()];
    ServerSettings s;
    s.address = address;
    s.model = row.model;
    s.firmware = row.lowestFirmware != 0 ? row.lowestFirmware : row.firmwareLimit - 0x00010000;
    return s;
}

}  // namespace

// The first comma-separated item is the address and the rest are key=value items. An item without
// '=' has an empty value. Empty text fails as a bad address, and a trailing comma fails as the
// unknown key "". When an error is returned, s may already hold the keys before it.
std::string parseServer(const std::string& text, ServerSettings& s) {
    std::string_view rest(text);
    bool first = true;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (first) {
            const auto address = parseAddress(item);
            if (!address) return "bad server address \"" + std::string(item) + "\"";
            s.address = *address;
            first = false;
        } else {
            const std::size_t eq = item.find('=');
            const std::string_view key = item.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
            // The message is built for every item, including unknown keys, which return their own
            // message instead.
            const std::string bad = "bad value for " + std::string(key) + " in \"" + text + "\"";
            if (key == "model") {
                const auto m = parseNumber<std::uint16_t>(value, 16);
                if (!m) return bad + " (hexadecimal, e.g. 0x311)";
                s.model = *m;
            } else if (key == "firmware") {
                const auto v = parseVersion(value);
                if (!v) return bad + " (e.g. 2.3 or 1.24)";
                s.firmware = *v;
            } else if (key == "serial") {
                const auto n = parseNumber<std::uint16_t>(value);
                if (!n) return bad + " (0 to 65535)";
                s.serial = *n;
            } else if (key == "mac") {
                s.mac = parseMac(value);
                if (!s.mac) return bad + " (e.g. 02:7c:4b:04:30:39)";
            } else if (key == "name") {
                // Names take up to 30 printable characters and may contain spaces; passwords take
                // up to 16 and may not contain spaces.
                if (value.size() > 30 || !printable(value, true)) return bad + " (30 characters)";
                s.name = std::string(value);
            } else if (key == "password") {
                if (value.size() > 16 || !printable(value, false)) {
                    return bad + " (16 characters, no spaces)";
                }
                s.password = std::string(value);
            } else if (key == "netmask" || key == "gateway") {
                const auto a = parseAddress(value);
                if (!a) return bad;
                (key == "netmask" ? s.netmask : s.gateway) = *a;
            } else if (key == "legacy") {
                // "legacy" and "legacy=1" set the flag and "legacy=0" clears it. "legacy=" or any
                // other value is rejected, because an '=' is present but the value is neither "1"
                // nor "0".
                if (eq != std::string_view::npos && value != "1" && value != "0") return bad;
                s.legacy = value != "0";
            } else if (key == "fault") {
                // Every fault key adds to the same Faults set, so several faults combine on one
                // server.
                if (!parseFault(value, s.faults))
                    return "unknown fault \"" + std::string(value) + "\"";
            } else if (key == "delay" || key == "flash") {
                const auto ms = parseNumber<int>(value);
                if (!ms || *ms < 0 || *ms > 600000) return bad + " (milliseconds)";
                (key == "delay" ? s.delayMs : s.flashMs) = *ms;
            } else {
                return "unknown key \"" + std::string(key) + "\" in \"" + text + "\"";
            }
        }
        // The loop ends after the item that has no comma after it.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return {};
}

std::string parseOptions(int argc, const char* const* argv, Options& o) {
    std::optional<std::size_t> fleet;
    std::optional<Ipv4> base;
    bool imageModelGiven = false, imageVersionGiven = false, imageSizeGiven = false;
    CLI::App app{"", "vexor-sim"};
    ov::applyCommandLineRules(app, "-h,--help");
    ov::addFlag(app, "--verbose", [&] { o.verbose = true; });
    ov::addFlag(app, "--bind-any", [&] { o.bindAny = true; });
    ov::addValue(app, "--broadcast-link", "IFNAME", [&](const std::string& name) {
        // IF_NAMESIZE counts the terminating null, so a name may have at most IF_NAMESIZE - 1
        // characters.
        if (name.empty() || name.size() >= IF_NAMESIZE || name.find('/') != name.npos) {
            throw CLI::ValidationError("--broadcast-link",
                                       "'" + name + "' is not an interface name (1 to " +
                                           std::to_string(IF_NAMESIZE - 1) + " characters, no /)");
        }
        o.broadcastLink = name;
    });
    ov::addFlag(app, "--list", [&] { o.list = true; });
    ov::addValue(app, "--server", "ADDR[,KEY=VALUE]...", [&](const std::string& text) {
        ServerSettings s;
        if (auto e = parseServer(text, s); !e.empty()) throw CLI::ValidationError("--server", e);
        o.servers.push_back(s);
    });
    ov::addNumberFunction(app, "--fleet", "N", 1, kMaxServers,
                          [&](long long n) { fleet = static_cast<std::size_t>(n); });
    ov::addValue(app, "--base", "ADDR", [&](const std::string& text) {
        base = parseAddress(text);
        if (!base) throw CLI::ValidationError("--base", "'" + text + "' is not an IPv4 address");
    });
    ov::addNumber(app, "--udp-port", "N", o.udpPort, 0, 65535);
    ov::addNumber(app, "--tcp-port", "N", o.tcpPort, 0, 65535);
    ov::addNumber(app, "--restart-ms", "MS", o.restartMs, 0, 600000);
    ov::addText(app, "--make-image", "OUT", o.makeImage);
    ov::addValue(app, "--model", "0x311", [&](const std::string& text) {
        const auto m = parseNumber<std::uint16_t>(text, 16);
        if (!m) {
            throw CLI::ValidationError(
                "--model", "'" + text + "' is not a model code (hexadecimal, e.g. 0x311)");
        }
        o.imageModel = *m;
        imageModelGiven = true;
    });
    ov::addValue(app, "--version", "2.4", [&](const std::string& text) {
        const auto v = parseVersion(text);
        if (!v || *v == 0) {
            throw CLI::ValidationError("--version",
                                       "'" + text + "' is not a firmware version (e.g. 2.4)");
        }
        o.imageVersion = *v;
        imageVersionGiven = true;
    });
    // The lower bound keeps a full header in every image. Sizes above kMaxImageSize are accepted
    // here, and such an image's length gets 0xFE from firstVerdict.
    ov::addNumberFunction(app, "--size", "BYTES", kImageHeaderSize, 64ll * 1024 * 1024,
                          [&](long long n) {
                              o.imageSize = static_cast<std::size_t>(n);
                              imageSizeGiven = true;
                          });
    std::string error;
    // The program name is skipped; std::min keeps the range empty when argc is 0.
    switch (ov::parseCommandLine(app, {argv + std::min(argc, 1), argv + argc}, error)) {
        case ov::CommandLine::Help:
            o.help = true;
            return {};
        case ov::CommandLine::Error:
            return error;
        case ov::CommandLine::Run:
            break;
    }
    // With --make-image only --server and --fleet are refused. Checks after this point are
    // skipped, so server options such as --udp-port are not rejected.
    if (o.makeImage) {
        if (!o.servers.empty() || fleet) return "--make-image does not start servers";
        return {};
    }
    // Separate flags record whether these were given, because the Options fields have defaults
    // that cannot tell absence from an explicit value.
    if (imageModelGiven || imageVersionGiven || imageSizeGiven) {
        return "--model, --version and --size go with --make-image";
    }
    if (!o.broadcastLink.empty() && !o.bindAny) return "--broadcast-link goes with --bind-any";
    if (fleet.has_value() != base.has_value()) return "--fleet and --base go together";
    if (fleet) {
        const std::uint32_t start = base->hostOrder();
        for (std::size_t k = 0; k < *fleet; ++k) {
            o.servers.push_back(
                fleetServer(Ipv4::fromHostOrder(start + static_cast<std::uint32_t>(k)), k));
        }
    }
    if (o.servers.empty()) return "no servers: give --server or --fleet and --base";
    // --fleet alone is bounded by kMaxServers, but --server entries add to it, so the total is
    // checked again here.
    if (o.servers.size() > kMaxServers) return "too many servers";

    std::set<std::uint32_t> addresses;
    for (std::size_t k = 0; k < o.servers.size(); ++k) {
        ServerSettings& s = o.servers[k];
        if (!o.bindAny && !loopback(s.address)) {
            // Outside a lab namespace only loopback addresses are ours to take.
            return "address " + std::to_string(s.address.octet[0]) + "." +
                   std::to_string(s.address.octet[1]) + "." + std::to_string(s.address.octet[2]) +
                   "." + std::to_string(s.address.octet[3]) +
                   " is not a 127.x.x.x address (use --bind-any inside a lab namespace)";
        }
        // Addresses are compared in host order, so a --server address that falls inside the fleet
        // range is caught as a repeat.
        if (!addresses.insert(s.address.hostOrder()).second) return "an address is given twice";
        // Completion runs only after a server's address has passed both checks, and the index k
        // keeps the filled-in serials distinct.
        completeSettings(s, static_cast<int>(k));
    }
    return {};
}

// The defaults stated in this text are written out here and are not read from Options, so a
// changed default must be changed here as well.
const char* usageText() {
    return "Usage: vexor-sim --server ADDR[,KEY=VALUE]... [--server ...] [OPTION]...\n"
           "   or: vexor-sim --fleet N --base ADDR [OPTION]...\n"
           "   or: vexor-sim --make-image OUT [--model 0x311] [--version 2.4] [--size BYTES]\n"
           "\n"
           "Simulated device servers: UDP configuration datagrams (search, identity) and the TCP\n"
           "console (login, configuration read/write, restart, firmware download). Prints\n"
           "\"ready\", then one line per server (ADDR 0xMODEL MAC).\n"
           "\n"
           "  --server ADDR[,KEY=VALUE]...\n"
           "                      one server at ADDR (127.x.x.x outside a lab namespace)\n"
           "  --fleet N --base ADDR\n"
           "                      N servers from ADDR up, cycling through every model\n"
           "  --verbose           log requests and answers on stderr\n"
           "  --bind-any          lab namespaces only: one socket on 0.0.0.0\n"
           "  --broadcast-link IFNAME\n"
           "                      with --bind-any: answer broadcasts only from IFNAME\n"
           "  --list              print the servers' lines (ADDR 0xMODEL MAC) and exit\n"
           "  --udp-port N        datagram port (default 1029)\n"
           "  --tcp-port N        console port (default 4000)\n"
           "  --restart-ms MS     time a restart takes (default 1000)\n"
           "  --make-image OUT    write a firmware image to OUT and exit\n"
           "  --model 0x311       the image's model code (hexadecimal)\n"
           "  --version 2.4       the image's firmware version\n"
           "  --size BYTES        the image's size (at least 32)\n"
           "  -h, --help          print this text\n"
           "\n"
           "server keys: model=0x311 firmware=2.3 serial=12345 mac=02:7c:4b:04:30:39 name=TEXT\n"
           "             password=TEXT netmask=A.B.C.D gateway=A.B.C.D legacy (18-byte search\n"
           "             replies) fault=NAME (repeatable) delay=MS (for fault=delay, 2000)\n"
           "             flash=MS (firmware write time, 300)\n"
           "faults: silent refuse-login delay close-mid-answer restart-refused stall fw-no-final\n"
           "        fw-first-XX fw-final-XX (forced download status byte, hex)\n";
}

}  // namespace vexorsim
