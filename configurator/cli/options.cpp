/*
 * Turns the arguments after the program name into an Options value, returning an empty string on
 * success or the reason the line is refused. parseOptions first matches the command word against a
 * fixed table. It then hands the remaining arguments to a CLI11 app whose option callbacks fill
 * Options directly. Last, it checks the combinations that depend on the command. The --ip and
 * --mac callbacks split comma-separated lists and keep only the first occurrence of each entry, so
 * a server named twice appears once in Options. usageText holds the text shown for help.
 */
#include "configurator/cli/options.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/command_line.h"
#include "configurator/cli/text.h"

namespace vexor::cli {
namespace {

// Maps a command word to its Command; the table order is also the order in which the
// unknown-command message lists the words.
struct CommandName {
    const char* name;
    Command command;
};
constexpr CommandName kCommands[] = {
    {"search", Command::Search}, {"show", Command::Show},     {"export", Command::Export},
    {"import", Command::Import}, {"unlock", Command::Unlock}, {"upgrade", Command::Upgrade},
    {"help", Command::Help},
};

// Shared reason for --ip and --mac when either is given a second time: all servers must be listed
// in one use of the option.
constexpr const char* kGivenTwice = "given twice; list the servers in one, comma-separated";

// Splits at every comma and keeps empty items: "a,,b" gives "a", "", "b", and "" gives one empty
// item, so a stray comma reaches the parser as an item rather than being skipped.
std::vector<std::string_view> splitList(std::string_view list) {
    std::vector<std::string_view> items;
    while (true) {
        const std::size_t comma = list.find(',');
        items.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    // The views point into the caller's string, so `list` must outlive the returned items.
    return items;
}

}  // namespace

// Names only the documented options; the port and time-limit options that parseOptions also
// accepts are left out.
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

// Fills `o` while parsing, so after an error `o` may be partly set; act on it only when the result
// is empty.
std::string parseOptions(const std::vector<std::string>& args, Options& o) {
    if (args.empty()) return "no command";
    const std::string& name = args[0];
    // Help is recognised here only as the first word; after a command word, -h and --help go
    // through the parser and come back as CommandLine::Help.
    if (name == "--help" || name == "-h") {
        o.command = Command::Help;
        return {};
    }
    const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [&](const CommandName& c) { return name == c.name; });
    // For "foo" the message reads: unknown command "foo" (commands: search, show, export, import,
    // unlock, upgrade, help).
    if (found == std::end(kCommands)) {
        std::string names;
        for (const CommandName& c : kCommands)
            names += (names.empty() ? "" : ", ") + std::string(c.name);
        return "unknown command \"" + name + "\" (commands: " + names + ")";
    }
    o.command = found->command;
    // help takes no options, so anything after it is never parsed.
    if (o.command == Command::Help) return {};

    CLI::App app{"", "vxcfg " + name};
    ov::applyCommandLineRules(app, "-h,--help");
    // Set by the first use of each option so a second use can be refused; the checks after parsing
    // use them to tell which option was given.
    bool ipGiven = false, macGiven = false;
    ov::addValue(app, "--ip", "ADDRS", [&](const std::string& list) {
        // std::exchange returns the old flag, so only the second and later uses throw.
        if (std::exchange(ipGiven, true)) throw CLI::ValidationError("--ip", kGivenTwice);
        for (std::string_view item : splitList(list)) {
            const auto parsed = ov::parseDotted(item);
            // A parsed address for which isUnset holds is refused just like text that does not
            // parse.
            if (!parsed || parsed->isUnset()) {
                throw CLI::ValidationError("--ip", "bad address \"" + std::string(item) +
                                                       "\" (a.b.c.d, a server's own address)");
            }
            const std::uint32_t a = parsed->networkOrder();
            if (std::find(o.addresses.begin(), o.addresses.end(), a) == o.addresses.end())
                o.addresses.push_back(a);
        }
    });
    ov::addValue(app, "--mac", "MACS", [&](const std::string& list) {
        if (std::exchange(macGiven, true)) throw CLI::ValidationError("--mac", kGivenTwice);
        for (std::string_view item : splitList(list)) {
            const auto m = ov::parseMac(item, ":-");
            if (!m) {
                throw CLI::ValidationError("--mac", "bad MAC address \"" + std::string(item) +
                                                        "\" (six hex pairs, 02:7C:4B:04:30:39)");
            }
            // As with addresses, a repeated MAC address is kept once, at its first position.
            if (std::find(o.macs.begin(), o.macs.end(), *m) == o.macs.end()) o.macs.push_back(*m);
        }
    });
    ov::addValue(app, "--file", "FILE", [&](const std::string& file) {
        // An empty value is refused here, so a set o.file always holds a name.
        if (file.empty()) throw CLI::ValidationError("--file", "needs a file name");
        o.file = file;
    });
    ov::addText(app, "--password-file", "FILE", o.passwordFile);
    ov::addFlag(app, "--json", [&] { o.json = true; });
    ov::addFlag(app, "--dry-run", [&] { o.dryRun = true; });
    // Taken, with or without a value, only to say where a password goes instead.
    app.add_option("--password",
                   [](const CLI::results_t&) -> bool {
                       // Throwing from the callback turns any use of --password into a parse error
                       // with this reason; expected(0, 1) lets a bare --password reach the
                       // callback too, and trigger_on_parse runs it as soon as the option is seen.
                       throw CLI::ValidationError(
                           "--password",
                           "a password is never taken from the command line: use "
                           "--password-file FILE or the VXCFG_PASSWORD variable");
                   })
        ->expected(0, 1)
        ->trigger_on_parse();
    // Ports must lie in 1..65535 and stay unset unless given.
    ov::addNumber(app, "--udp-port", "PORT", o.udpPort, 1, 65535);
    ov::addNumber(app, "--tcp-port", "PORT", o.tcpPort, 1, 65535);
    // The five time limits share one range, 1 to 3600000 ms (one hour); `into` points at the
    // Options field that each option fills.
    for (const auto& [option, into] : {std::pair{"--search-ms", &o.searchMs},
                                       {"--answer-ms", &o.answerMs},
                                       {"--connect-ms", &o.connectMs},
                                       {"--flash-wait-ms", &o.flashWaitMs},
                                       {"--restart-wait-ms", &o.restartWaitMs}}) {
        ov::addNumber(app, option, "MS", *into, 1, 3600000);
    }
    std::string error;
    // A help request after the command word turns the command into Help, which then returns
    // without the cross-checks below.
    if (ov::parseCommandLine(app, {args.begin() + 1, args.end()}, error) == ov::CommandLine::Help)
        o.command = Command::Help;
    // A parse error returns before the cross-checks, so only the parser's message is reported.
    if (!error.empty() || o.command == Command::Help) return error;

    const bool search = o.command == Command::Search;
    const bool single = o.command == Command::Show || o.command == Command::Export;
    if (ipGiven && macGiven) return "give --ip or --mac, not both";
    // Only search may run without a target.
    if (!search && !ipGiven && !macGiven) return std::string(name) + " needs --ip or --mac";
    if (single && o.addresses.size() + o.macs.size() > 1)
        return std::string(name) + " takes one server";
    const bool needsFile = o.command == Command::Export || o.command == Command::Import ||
                           o.command == Command::Upgrade;
    if (needsFile && !o.file) return std::string(name) + " needs --file";
    if (!needsFile && o.file) return "--file does not go with " + name;
    if (o.json && !search) return "--json goes with search";
    // search never logs in, so a password file given with it is refused rather than ignored.
    if (search && o.passwordFile)
        return "search never logs in (a server with a password is listed as Locked): use "
               "--password-file with show, export, import, unlock or upgrade";
    if (o.dryRun && o.command != Command::Import) return "--dry-run goes with import";
    return {};
}

}  // namespace vexor::cli
