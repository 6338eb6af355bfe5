/*
 * Turns the command-line arguments into Options, then either lists software types, commands or
 * form fields from the catalogue, or sends one command to a controller. For a send, it resolves
 * the type and command and fills a CommandForm from the layout and then the --field pairs. It then
 * opens a TCP or serial link and calls runTransaction once per repeat on a fixed-period timer,
 * printing each run's rows as the run ends. The capture, export and CSV files are written only
 * after the last run. Resolution and field errors are thrown as UsageError and turned into exit
 * status kExitUsage by run.
 */
#include "tester/cli/cli.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <thread>

#include "common/command_line.h"
#include "common/safe_writes.h"
#include "tester/capture/capture_recorder.h"
#include "tester/link/link_channel.h"
#include "tester/link/serial_ports.h"
#include "tester/modbus/modbus_decoder.h"
#include "tester/modbus/modbus_layouts.h"
#include "tester/modbus/modbus_request.h"
#include "tester/protocol/catalogue.h"
#include "tester/protocol/command_form.h"
#include "tester/protocol/run_statistics.h"
#include "tester/protocol/run_values.h"
#include "tester/protocol/transaction.h"
#include "tester/protocol/values_csv.h"

namespace ostrel::cli {
namespace {

// Printed for --help and, after the error text, for every usage error.
constexpr const char* kUsage =
    "Usage: ostrel-cli [OPTION]... --tcp HOST[:PORT] --type TYPE --command CMD\n"
    "   or: ostrel-cli [OPTION]... --serial DEVICE --type TYPE --command CMD\n"
    "   or: ostrel-cli --list-types\n"
    "   or: ostrel-cli --list-commands TYPE\n"
    "   or: ostrel-cli --list-fields TYPE CMD\n"
    "TYPE: a software type number or its name as listed; CMD: a hex code (1F, 0x1F) or the\n"
    "command text. NAME: choice1..choice15, entry1..entry15, address1..address3. A choice\n"
    "takes an item's text, #K for the item at zero-based position K, #-1 for none, or any\n"
    "text where the choice is editable.\n";

// --help only: a usage error prints just the lines above.
constexpr const char* kHelpDetails =
    "\n"
    "Sends one command to a blender controller, as Ostrel Tester's Send does, and prints the\n"
    "exchange.\n"
    "\n"
    "  --tcp HOST[:PORT]     connect over TCP (port 9999, or 502 for Modbus types)\n"
    "  --serial DEVICE       open a serial device, e.g. /dev/ttyUSB0\n"
    "  --baud RATE           serial speed (default 2400)\n"
    "  --type TYPE           software type of the controller\n"
    "  --command CMD         command to send\n"
    "  --device ID           device id of the controller (default 1)\n"
    "  --field NAME=VALUE    set one field of the command form (repeatable)\n"
    "  --repeat N            send N times (default 1)\n"
    "  --interval MS         period of the repeats in milliseconds (default 10)\n"
    "  --export FILE         append the log to FILE as Export Log does\n"
    "  --pcap FILE           write the exchanges to FILE as a pcapng capture for Wireshark\n"
    "  --csv FILE            write each run's decoded values to FILE as CSV, a line per run\n"
    "  --list-types          print the software types (number, name)\n"
    "  --list-commands TYPE  print the commands of a software type\n"
    "  --list-fields TYPE CMD\n"
    "                        print the fields of a command's form\n"
    "  -h, --help            print this text\n"
    "\n"
    "Prints each run's log rows (action, tab, data), message boxes on stderr as CAPTION: TEXT\n"
    "and, with --repeat, a closing summary line (count, min, mean, p95, max round trip;\n"
    "timeouts, failed checks, NAKs).\n"
    "Exit status: 0 every run got a reply that passed its check, 1 a run failed or the link\n"
    "did not open, 2 bad usage or a refused Send.\n";

constexpr std::uint32_t kDefaultBaud = 2400;  // the window's initial baud rate
// Read timeout passed to openSerial for each serial read.
constexpr std::uint32_t kSerialReadTimeoutMs = 3000;

// Thrown by resolution, field setting and TCP address lookup; only run catches it, printing the
// text and returning kExitUsage.
struct UsageError {
    std::string text;
};

struct Options {
    enum class Mode { Run, ListTypes, ListCommands, ListFields } mode = Mode::Run;
    std::optional<std::string> tcp;
    std::optional<std::string> serial;
    std::uint32_t baud = kDefaultBaud;
    std::string type;
    std::string command;
    // Kept as text in the form; deviceIdOf(form) reads the number before each run.
    std::string device = "1";
    std::vector<std::pair<std::string, std::string>> fields;
    long repeat = 1;
    long intervalMs = 10;  // an empty interval field runs the window's timer at its 10 ms minimum
    std::optional<std::string> exportFile;
    std::optional<std::string> pcapFile;  // the runs' exchanges as a capture for Wireshark
    std::optional<std::string> csvFile;   // the decoded values of every run
};

// Accepts base-10 text in [min, max] and leaves value untouched on failure. strtol skips leading
// blanks and takes a sign, so " 5" and "+5" pass. "12x" fails on the trailing character, and a
// value past long's range fails on errno.
bool parseLong(const std::string& text, long& value, long min, long max) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno only on overflow, so a stale nonzero value would reject good input.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    value = v;
    return true;
}

// strtol's reading of a number, which --baud, --repeat and --interval have always had.
bool readLong(std::string_view text, long long& value) {
    // The bounds here are the whole long range, so only syntax and overflow are checked; the
    // option's own limits are the ones given to addNumber.
    long v = 0;
    if (!parseLong(std::string(text), v, LONG_MIN, LONG_MAX)) return false;
    value = v;
    return true;
}

// The options are applied in the order given, so a later one overrides an earlier one (the last of
// --list-types, --list-commands, --list-fields and a run decides what is done).
ov::CommandLine parse(const std::vector<std::string>& args, Options& o, std::string& error) {
    CLI::App app{"", "ostrel-cli"};
    ov::applyCommandLineRules(app, "-h,--help");
    ov::addFlag(app, "--list-types", [&o] { o.mode = Options::Mode::ListTypes; });
    ov::addValue(app, "--list-commands", "TYPE", [&o](const std::string& type) {
        o.mode = Options::Mode::ListCommands;
        o.type = type;
    });
    using TypeAndCommand = std::pair<std::string, std::string>;
    // Takes two values as one pair. trigger_on_parse runs the callback as the option is met, so it
    // keeps its place in the last-one-wins order with the other modes.
    app.add_option_function<TypeAndCommand>("--list-fields",
                                            [&o](const TypeAndCommand& v) {
                                                o.mode = Options::Mode::ListFields;
                                                o.type = v.first;
                                                o.command = v.second;
                                            })
        ->type_name("TYPE CMD")
        ->trigger_on_parse();
    ov::addText(app, "--tcp", "HOST[:PORT]", o.tcp);
    ov::addText(app, "--serial", "DEVICE", o.serial);
    ov::addText(app, "--type", "TYPE", o.type);
    ov::addText(app, "--command", "CMD", o.command);
    ov::addText(app, "--device", "ID", o.device);
    ov::addText(app, "--export", "FILE", o.exportFile);
    ov::addText(app, "--pcap", "FILE", o.pcapFile);
    ov::addText(app, "--csv", "FILE", o.csvFile);
    // Splits at the first '=', so "entry1=a=b" sets entry1 to "a=b"; an empty value is allowed and
    // fields apply in the order given.
    ov::addValue(app, "--field", "NAME=VALUE", [&o](const std::string& v) {
        const auto eq = v.find('=');
        if (eq == std::string::npos) {
            throw CLI::ValidationError("--field",
                                       "'" + v +
                                           "' is not NAME=VALUE (NAME: choice1.."
                                           "choice15, entry1..entry15, address1..address3)");
        }
        o.fields.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    });
    ov::addNumber(app, "--baud", "RATE", o.baud, 1, 4000000, readLong);
    ov::addNumber(app, "--repeat", "N", o.repeat, 1, 100000000, readLong);
    ov::addNumber(app, "--interval", "MS", o.intervalMs, 0, 86400000, readLong);
    const ov::CommandLine result = ov::parseCommandLine(app, args, error);
    // Help, errors and the list modes skip the link and required-option checks below.
    if (result != ov::CommandLine::Run || o.mode != Options::Mode::Run) return result;
    // Equal when both or neither is given, and both cases are refused.
    if (o.tcp.has_value() == o.serial.has_value()) {
        error = "give exactly one of --tcp and --serial";
        return ov::CommandLine::Error;
    }
    if (o.type.empty() || o.command.empty()) {
        error = "--type and --command are required";
        return ov::CommandLine::Error;
    }
    return result;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A software type by its number or by its name as listed (case does not matter).
const SoftwareType* resolveType(const std::string& text) {
    long number = 0;
    // Text that parses as 0..1000 is looked up only by number, so a name made of such digits is
    // never matched by name; "1001" falls through to the name loop.
    if (parseLong(text, number, 0, 1000)) return findSoftwareType(static_cast<int>(number));
    for (const SoftwareType& t : softwareTypes()) {
        if (lower(t.name) == lower(text)) return &t;
    }
    return nullptr;
}

// A command of the type's list by its hex code ("1F", "0x1F") or its whole text.
std::optional<CommandEntry> resolveCommand(const std::vector<CommandEntry>& list,
                                           const std::string& text) {
    // Exact text wins first, so a command whose text looks like hex is found by text, not by code.
    for (const CommandEntry& e : list) {
        if (e.text == text) return e;
    }
    std::string hex = text;
    // The prefix is stripped only when something follows it, so "0x" alone stays and then fails
    // the hex-digit check.
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
    // At most two hex digits, so codes are 0..255: "0x1F" and "1f" both give 31. The first entry
    // with that code is returned.
    if (hex.empty() || hex.size() > 2 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    const long code = std::strtol(hex.c_str(), nullptr, 16);
    for (const CommandEntry& e : list) {
        if (e.code == code) return e;
    }
    return std::nullopt;
}

struct Resolved {
    const SoftwareType* type = nullptr;
    std::vector<CommandEntry> list;
    std::optional<CommandEntry> command;
};

// With commandText null only the type and its list are resolved (the --list-commands case); a type
// with an empty list is refused even for listing.
Resolved resolve(const std::string& typeText, const std::string* commandText) {
    Resolved r;
    r.type = resolveType(typeText);
    if (r.type == nullptr)
        throw UsageError{"unknown software type '" + typeText + "' (see --list-types)"};
    r.list = commandList(r.type->number);
    if (r.list.empty())
        throw UsageError{"software type '" + std::string(r.type->name) + "' has no command list"};
    if (commandText != nullptr) {
        r.command = resolveCommand(r.list, *commandText);
        if (!r.command) {
            throw UsageError{"software type '" + std::string(r.type->name) + "' has no command '" +
                             *commandText + "' (see --list-commands)"};
        }
    }
    return r;
}

// Names are 1-based and ordered choices, entries, addresses; they feed the hints in applyField's
// refusals.
std::vector<std::string> visibleFieldNames(const CommandForm& form) {
    std::vector<std::string> names;
    for (int n = 1; n <= kFormChoices; ++n) {
        if (form.choice(n).visible) names.push_back("choice" + std::to_string(n));
    }
    for (int n = 1; n <= kFormEntries; ++n) {
        if (form.entry(n).visible) names.push_back("entry" + std::to_string(n));
    }
    for (int n = 1; n <= kFormAddresses; ++n) {
        if (form.address(n).visible) names.push_back("address" + std::to_string(n));
    }
    return names;
}

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : separator) + n;
    return text;
}

// Needs the prefix followed by a number in 1..max. "choice01" counts as choice1; a bare "choice"
// fails on the empty number.
bool parseFieldName(const std::string& name, const char* prefix, int max, int& n) {
    const std::size_t len = std::strlen(prefix);
    long v = 0;
    if (name.compare(0, len, prefix) != 0 || !parseLong(name.substr(len), v, 1, max)) return false;
    n = static_cast<int>(v);
    return true;
}

std::optional<std::array<std::uint8_t, 4>> parseAddress(const std::string& text) {
    in_addr a{};
    // inet_pton takes only dotted-quad IPv4 text, so host names and short forms like "10.1" are
    // refused.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
    return std::array<std::uint8_t, 4>{b[0], b[1], b[2], b[3]};
}

void applyField(CommandForm& form, const std::string& name, const std::string& value) {
    int n = 0;
    // Throws a UsageError whose text also lists the fields this command shows.
    const auto refuse = [&](const std::string& why) {
        const auto visible = visibleFieldNames(form);
        throw UsageError{why + "; this command shows " +
                         (visible.empty() ? "no fields" : joined(visible, ", "))};
    };
    if (parseFieldName(name, "choice", kFormChoices, n)) {
        FormChoice& c = form.choice(n);
        if (!c.visible) refuse("field " + name + " is not shown");
        // "#K" picks by position; a lone "#" is matched as item text instead. The range is
        // -1..size-1, so "#-1" clears the choice and a choice with no items takes only "#-1".
        if (value.size() > 1 && value[0] == '#') {
            long k = 0;
            if (!parseLong(value.substr(1), k, -1, static_cast<long>(c.items.size()) - 1)) {
                throw UsageError{name + " has no item " + value + " (it has " +
                                 std::to_string(c.items.size()) + " items)"};
            }
            c.select(static_cast<int>(k));
            return;
        }
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            if (c.items[i] == value) {
                c.select(static_cast<int>(i));
                return;
            }
        }
        // Text matching no item is typed in only when the choice is both editable and enabled.
        if (!c.editable || !c.enabled) throw UsageError{name + " has no item '" + value + "'"};
        c.type(value);
    } else if (parseFieldName(name, "entry", kFormEntries, n)) {
        FormEntry& e = form.entry(n);
        if (!e.visible) refuse("field " + name + " is not shown");
        // A shown but disabled entry keeps its layout text.
        if (!e.enabled) throw UsageError{name + " cannot be changed"};
        e.text = value;
    } else if (parseFieldName(name, "address", kFormAddresses, n)) {
        FormAddress& a = form.address(n);
        if (!a.visible) refuse("field " + name + " is not shown");
        const auto octets = parseAddress(value);
        if (!octets) throw UsageError{name + " takes an IPv4 address a.b.c.d, not '" + value + "'"};
        a.set((*octets)[0], (*octets)[1], (*octets)[2], (*octets)[3]);
    } else {
        refuse("unknown field '" + name + "'");
    }
}

// Prints one tab-separated line per visible field with its label, its layout default and, for
// choices, its items. A disabled field is marked "(fixed)".
void listFields(const CommandForm& form, std::ostream& out) {
    auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
    for (int n = 1; n <= kFormChoices; ++n) {
        const FormChoice& c = form.choice(n);
        if (!c.visible) continue;
        std::vector<std::string> items;
        for (const auto& item : c.items) items.push_back(quoted(item));
        out << "choice" << n << '\t' << quoted(c.label) << "\tdefault " << quoted(c.text)
            << (c.enabled ? "" : " (fixed)") << "\titems "
            << (items.empty() ? "(type any text)" : joined(items, ", ")) << '\n';
    }
    for (int n = 1; n <= kFormEntries; ++n) {
        const FormEntry& e = form.entry(n);
        if (e.visible) {
            out << "entry" << n << '\t' << quoted(e.label) << "\tdefault " << quoted(e.text)
                << (e.enabled ? "" : " (fixed)") << '\n';
        }
    }
    for (int n = 1; n <= kFormAddresses; ++n) {
        const FormAddress& a = form.address(n);
        if (!a.visible) continue;
        char text[20] = "";
        if (!a.blank)
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", a.octets[0], a.octets[1], a.octets[2],
                          a.octets[3]);
        out << "address" << n << '\t' << quoted(a.label) << "\tdefault " << quoted(text) << '\n';
    }
}

// The view's rows of one run, printed when it ends, and the in-memory log for the export.
class PrintingSink : public LogSink {
public:
    explicit PrintingSink(bool keepLog) : keepLog_(keepLog) {}
    void addLogRow(std::string_view action, std::string_view data) override {
        view_.emplace_back(action, data);
        if (keepLog_) log_.emplace_back(action, data);
    }
    void addViewRow(std::string_view action) override { view_.emplace_back(action, ""); }
    void setLastData(std::string_view data) override {
        // With no row yet the data is dropped.
        if (!view_.empty()) view_.back().second = data;
    }
    void flushRun(std::ostream& out) {
        for (const auto& [action, data] : view_) out << action << '\t' << data << '\n';
        out.flush();
        view_.clear();
    }
    const std::vector<std::pair<std::string, std::string>>& log() const { return log_; }

private:
    bool keepLog_;
    std::vector<std::pair<std::string, std::string>> view_;
    std::vector<std::pair<std::string, std::string>> log_;
};

// The rows carry texts that the controller chose: they go only into the user's own regular file.
bool appendExport(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& log, std::string& error) {
    std::FILE* file = ov::openForAppend(path, error);
    if (!file) return false;
    bool written = true;
    for (const auto& [action, data] : log) {
        written = written && std::fwrite(action.data(), 1, action.size(), file) == action.size() &&
                  std::fputc(' ', file) != EOF &&
                  std::fwrite(data.data(), 1, data.size(), file) == data.size() &&
                  std::fputs("\r\n", file) != EOF;
    }
    written = std::fclose(file) == 0 && written;
    if (!written) error = path + ": " + std::strerror(errno);
    return written;
}

// HOST[:PORT] to an IPv4 address in network order and a port; the port defaults to the type's.
bool resolveTcp(const std::string& target, const SoftwareType& type, std::uint32_t& address,
                std::uint16_t& port, std::string& error) {
    std::string host = target;
    std::string portText(defaultPortText(type.number));
    const auto colon = target.rfind(':');
    if (colon != std::string::npos) {
        host = target.substr(0, colon);
        portText = target.substr(colon + 1);
    }
    long p = 0;
    if (!parseLong(portText, p, 1, 65535)) {
        error = "bad TCP port '" + portText + "'";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "cannot resolve '" + host + "': " + gai_strerror(rc);
        return false;
    }
    // Kept in network order, as the capture description and openTcp receive it.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    port = static_cast<std::uint16_t>(p);
    return true;
}

// Builds the form from the layout, then sets the device id, then applies the fields, so --field
// values override layout defaults. It returns kExitFailed for a link or output failure and
// kExitUsage for a refused Send.
int runCommand(const Options& o, std::ostream& out, std::ostream& err) {
    const Resolved r = resolve(o.type, &o.command);
    const int type = r.type->number;
    const int code = r.command->code;
    CommandForm form;
    applyCommandLayout(form, code, type);
    form.deviceIdText = o.device;
    for (const auto& [name, value] : o.fields) applyField(form, name, value);

    LinkChannel link;
    capture::CaptureRecorder recorder;
    recorder.setSoftwareType(type);
    capture::CapturingLink capturing(link, recorder);
    // Runs go through the recording wrapper only with --pcap; the recorder is still set up without
    // it.
    Link& runLink = o.pcapFile ? static_cast<Link&>(capturing) : link;
    if (o.tcp) {
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        std::string error;
        // A bad address or port is a usage error (status 2); a failed connect below is status 1.
        if (!resolveTcp(*o.tcp, *r.type, address, port, error)) throw UsageError{error};
        recorder.setLink({capture::LinkDescription::Kind::Tcp, "", 0, address, port});
        if (!link.openTcp(address, port)) {
            err << "Network Error: Unable to connect to the specified IP address.\n"
                   "Please check your connections and settings.\n";
            return kExitFailed;
        }
    } else if (!link.openSerial(*o.serial, o.baud, kSerialReadTimeoutMs, usesEvenParity(type))) {
        err << "Error: Unable to open COM port.\n";
        return kExitFailed;
    }

    // The serial link is described only after the device opened.
    if (!o.tcp)
        recorder.setLink(
            {capture::LinkDescription::Kind::Serial, serialDevicePath(*o.serial), o.baud, 0, 0});
    const SendState state{link.isSerialOpen() || link.isTcpOpen(), true, type, code};
    // A refused Send prints its message box to stderr and ends with the usage status before
    // anything is sent.
    if (const auto refused = checkSend(state, form)) {
        err << refused->caption << ": " << refused->text << '\n';
        return kExitUsage;
    }

    // The log is kept only when an export file will be written.
    PrintingSink sink(o.exportFile.has_value());
    ModbusRequestBuilder modbus;
    const Decoders decoders = standardDecoders();
    const MessageBoxFn box = [&err](const MessageBox& b) {
        err << b.caption << ": " << b.text << '\n';
    };
    RunStatistics stats;
    RunTable values;
    bool allGood = true;
    // With interval 10, runs start near t0, t0+10, t0+20. If the run after t0+10 takes 25 ms, the
    // next tick is already past, so it runs at once and later ticks count from then. Interval 0
    // never waits.
    const auto interval = std::chrono::milliseconds(o.intervalMs);
    auto nextTick = std::chrono::steady_clock::now();
    for (long i = 0; i < o.repeat; ++i) {
        if (i > 0 && o.intervalMs > 0) {
            // Like the window's timer: ticks keep their period but never pile up behind a slow run.
            nextTick += interval;
            const auto now = std::chrono::steady_clock::now();
            if (nextTick > now) {
                std::this_thread::sleep_until(nextTick);
            } else {
                nextTick = now;
            }
        }
        // The device id and request are rebuilt from the form on every run.
        const std::uint8_t deviceId = deviceIdOf(form);
        RunRequest run{code, std::string(r.command->text), type, deviceId,
                       buildSendRequest(modbus, deviceId, code, type, form, link.isTcpOpen())};
        // Wall-clock start in milliseconds, used only for the CSV row header.
        const std::int64_t started = wallClockMs();
        ValueCollector collector(sink);
        const RunOutcome outcome = runTransaction(run, runLink, collector, decoders, box);
        if (o.csvFile) values.add(runHeader(run, outcome, started), collector.values());
        sink.flushRun(out);
        stats.add(outcome);
        // A run counts as failed on no reply, a failed check, a NAK or an abort; the loop still
        // completes all repeats.
        if (!outcome.replied || outcome.checkFailed || outcome.nak || outcome.aborted)
            allGood = false;
    }
    // The summary line is printed only when more than one run was asked for.
    if (o.repeat > 1) out << "summary\t" << stats.summary() << '\n';
    std::string error;
    // Files are written in the order capture, export, CSV; the first failure returns and the later
    // files are not written.
    if (o.pcapFile && !capture::writeCapture(recorder, *o.pcapFile, error)) {
        err << "cannot write the capture to " << error << '\n';
        return kExitFailed;
    }
    if (o.exportFile && !appendExport(*o.exportFile, sink.log(), error)) {
        err << "cannot append the log to " << error << '\n';
        return kExitFailed;
    }
    if (o.csvFile && !writeValuesCsv(*o.csvFile, values, error)) {
        err << "cannot write the values to " << error << '\n';
        return kExitFailed;
    }
    return allGood ? kExitOk : kExitFailed;
}

}  // namespace

// Entry point: help goes to out with status kExitOk, parse errors go to err followed by the usage
// text. The list modes and runs are dispatched inside the try, so their UsageErrors end here.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    std::string error;
    switch (parse(args, options, error)) {
        case ov::CommandLine::Help:
            out << kUsage << kHelpDetails;
            return kExitOk;
        case ov::CommandLine::Error:
            err << "ostrel-cli: " << error << '\n' << kUsage;
            return kExitUsage;
        case ov::CommandLine::Run:
            break;
    }
    try {
        switch (options.mode) {
            case Options::Mode::ListTypes:
                for (const SoftwareType& t : softwareTypes())
                    out << t.number << '\t' << t.name << '\n';
                return kExitOk;
            case Options::Mode::ListCommands:
                // Only the type is resolved; commands print in list order.
                for (const CommandEntry& e : resolve(options.type, nullptr).list)
                    out << e.text << '\n';
                return kExitOk;
            case Options::Mode::ListFields: {
                const Resolved r = resolve(options.type, &options.command);
                CommandForm form;
                // The fields shown are the layout's defaults; --field values are not applied in
                // this mode.
                applyCommandLayout(form, r.command->code, r.type->number);
                listFields(form, out);
                return kExitOk;
            }
            case Options::Mode::Run:
                return runCommand(options, out, err);
        }
    } catch (const UsageError& e) {
        err << "ostrel-cli: " << e.text << '\n';
        return kExitUsage;
    }
    // Reached only if mode holds a value outside the enumerators.
    return kExitUsage;
}

}  // namespace ostrel::cli
