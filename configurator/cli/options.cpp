#include "configurator/cli/options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "configurator/cli/text.h"

namespace vexor::cli {
namespace {

struct CommandName {
    const char* name;
    Command command;
};
constexpr CommandName kCommands[] = {
    {"search", Command::Search}, {"show", Command::Show},     {"export", Command::Export},
    {"import", Command::Import}, {"unlock", Command::Unlock}, {"upgrade", Command::Upgrade},
    {"help", Command::Help},
};

template <typename T>
std::optional<T> parseNumber(std::string_view text, T min, T max) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::vector<std::string_view> splitList(std::string_view list) {
    std::vector<std::string_view> items;
    while (true) {
        const std::size_t comma = list.find(',');
        items.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return items;
}

}  // namespace

const char* usageText() {
    return "Usage: vxcfg search [--ip ADDRS | --mac MACS] [--json]\n"
           "   or: vxcfg show (--ip ADDR | --mac MAC)\n"
           "   or: vxcfg export (--ip ADDR | --mac MAC) --file FILE\n"
           "   or: vxcfg import (--ip ADDRS | --mac MACS) --file FILE [--dry-run]\n"
           "   or: vxcfg unlock (--ip ADDRS | --mac MACS)\n"
           "   or: vxcfg upgrade (--ip ADDRS | --mac MACS) --file IMAGE\n"
           "ADDRS and MACS are comma-separated lists.\n"
           "\n"
           "Finds and configures Vexor device servers. Without --ip, search broadcasts on\n"
           "every local network; --mac picks servers from a broadcast search by MAC address.\n"
           "\n"
           "  --ip ADDRS            the servers by IPv4 address\n"
           "  --mac MACS            the servers by MAC address\n"
           "  --file FILE           export: the file to write; import: the file to read;\n"
           "                        upgrade: the firmware image\n"
           "  --password-file FILE  the servers' password (first line of FILE); otherwise the\n"
           "                        VXCFG_PASSWORD variable, or a prompt on a terminal; sent\n"
           "                        only to the servers that --ip or --mac name (search never\n"
           "                        logs in)\n"
           "  --json                search: print the servers as one JSON array\n"
           "  --dry-run             import: show what would change on each server, write nothing\n"
           "  -h, --help            print this text\n"
           "\n"
           "Results stream: each server's line is printed as soon as it and the servers listed\n"
           "before it are finished (with --json, each array element likewise; the array closes\n"
           "at the end). On a terminal, standard error shows a progress line for long work.\n"
           "\n"
           "Before an import writes to a server, its configuration is saved in\n"
           "$XDG_STATE_HOME/vexor-configurator/backups (~/.local/state/... without it).\n"
           "Exit status: 0 every server succeeded, 1 a server failed, 2 bad usage.\n";
}

std::string parseOptions(const std::vector<std::string>& args, Options& o) {
    if (args.empty()) return "no command";
    const std::string& name = args[0];
    if (name == "--help" || name == "-h") {
        o.command = Command::Help;
        return {};
    }
    const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [&](const CommandName& c) { return name == c.name; });
    if (found == std::end(kCommands)) return "unknown command \"" + name + "\"";
    o.command = found->command;
    if (o.command == Command::Help) return {};

    bool ipGiven = false, macGiven = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            o.command = Command::Help;
            return {};
        }
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        if (arg == "--dry-run") {
            o.dryRun = true;
            continue;
        }
        if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
            return "passwords are never taken from the command line: use --password-file FILE "
                   "or the VXCFG_PASSWORD variable";
        }
        if (i + 1 >= args.size()) {
            if (arg.rfind("--", 0) == 0) return arg + " needs a value";
            return "unexpected argument \"" + arg + "\"";
        }
        const std::string_view value = args[i + 1];
        auto number = [&](std::optional<int>& into) -> std::string {
            const auto v = parseNumber<int>(value, 1, 3600000);
            if (!v) return "bad " + arg + " (milliseconds)";
            into = *v;
            return {};
        };
        std::string error;
        if (arg == "--ip") {
            if (ipGiven) return "--ip is given twice";
            ipGiven = true;
            for (std::string_view item : splitList(value)) {
                const auto parsed = ov::parseDotted(item);
                if (!parsed || parsed->isUnset())
                    return "bad address \"" + std::string(item) + "\"";
                const std::uint32_t a = parsed->networkOrder();
                if (std::find(o.addresses.begin(), o.addresses.end(), a) == o.addresses.end())
                    o.addresses.push_back(a);
            }
        } else if (arg == "--mac") {
            if (macGiven) return "--mac is given twice";
            macGiven = true;
            for (std::string_view item : splitList(value)) {
                const auto m = ov::parseMac(item, ":-");
                if (!m) return "bad MAC address \"" + std::string(item) + "\"";
                if (std::find(o.macs.begin(), o.macs.end(), *m) == o.macs.end())
                    o.macs.push_back(*m);
            }
        } else if (arg == "--file") {
            if (value.empty()) return "--file needs a file name";
            o.file = std::string(value);
        } else if (arg == "--password-file") {
            o.passwordFile = std::string(value);
        } else if (arg == "--udp-port" || arg == "--tcp-port") {
            const auto port = parseNumber<int>(value, 1, 65535);
            if (!port) return "bad " + arg;
            (arg == "--udp-port" ? o.udpPort : o.tcpPort) = static_cast<std::uint16_t>(*port);
        } else if (arg == "--search-ms") {
            error = number(o.searchMs);
        } else if (arg == "--answer-ms") {
            error = number(o.answerMs);
        } else if (arg == "--connect-ms") {
            error = number(o.connectMs);
        } else if (arg == "--flash-wait-ms") {
            error = number(o.flashWaitMs);
        } else if (arg == "--restart-wait-ms") {
            error = number(o.restartWaitMs);
        } else {
            return "unknown option \"" + arg + "\"";
        }
        if (!error.empty()) return error;
        ++i;
    }

    const bool search = o.command == Command::Search;
    const bool single = o.command == Command::Show || o.command == Command::Export;
    if (ipGiven && macGiven) return "give --ip or --mac, not both";
    if (!search && !ipGiven && !macGiven) return std::string(name) + " needs --ip or --mac";
    if (single && o.addresses.size() + o.macs.size() > 1)
        return std::string(name) + " takes one server";
    const bool needsFile = o.command == Command::Export || o.command == Command::Import ||
                           o.command == Command::Upgrade;
    if (needsFile && !o.file) return std::string(name) + " needs --file";
    if (!needsFile && o.file) return "--file does not go with " + name;
    if (o.json && !search) return "--json goes with search";
    if (search && o.passwordFile)
        return "search never logs in (a server with a password is listed as Locked): use "
               "--password-file with show, export, import, unlock or upgrade";
    if (o.dryRun && o.command != Command::Import) return "--dry-run goes with import";
    return {};
}

}  // namespace vexor::cli
