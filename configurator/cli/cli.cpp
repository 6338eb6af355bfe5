#include "configurator/cli/cli.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <thread>

#include "configurator/cli/options.h"
#include "configurator/cli/password.h"
#include "configurator/cli/settings_view.h"
#include "configurator/cli/targets.h"
#include "configurator/cli/text.h"
#include "configurator/config/config_export.h"
#include "configurator/config/config_import.h"
#include "configurator/config/device_text.h"
#include "configurator/config/families.h"
#include "configurator/config/safe_files.h"
#include "configurator/config/server_checks.h"
#include "configurator/protocol/discovery.h"
#include "configurator/protocol/firmware.h"
#include "configurator/protocol/message_table.h"
#include "configurator/protocol/model_table.h"
#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/result.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/protocol/transport.h"
#include "configurator/tasks/backup.h"
#include "configurator/tasks/import_flow.h"
#include "configurator/tasks/server_step.h"
#include "configurator/tasks/upgrade_progress.h"

namespace vexor::cli {
namespace {

constexpr int kDefaultRestartWaitMs = 60000;
constexpr int kRestartPollMs = 500;
constexpr int kRestartPauseMs = 1000;

// The library's numbered messages, as the table words them.
void printMessage(int id) {
    const std::string_view text = messageText(id);
    if (!text.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

// Fills the run's protocol context: this host's addresses, the hooks and the waits of the options.
int setUp(const Options& o, ProtocolContext& protocol, std::ostream& err) {
    if (protocol.localAddresses.loadFromInterfaces() == 0) {
        err << messageText(kMsgNoInterfaces) << "\n";
        return kExitFailed;
    }
    // The binding of the configuration layer's routines into the console operations.
    protocol.familyLookup = config::findFamily;
    protocol.messageHandler = printMessage;
    ProtocolSettings& s = protocol.settings;
    if (o.udpPort) s.datagramPort = *o.udpPort;
    if (o.tcpPort) s.consolePort = *o.tcpPort;
    if (o.answerMs) s.answerWaitMs = s.transferStallMs = *o.answerMs;
    if (o.connectMs) s.connectTimeoutMs = *o.connectMs;
    if (o.flashWaitMs) s.flashWaitMs = *o.flashWaitMs;
    return kExitOk;
}

bool hasPassword(const ServerRecord& r) {
    return (r.passwordSet & 1) != 0;
}

// The password of one command run: asked for once, only when a server needs one.
class Credentials {
public:
    Credentials(const Options& o, bool prompt) : file_(o.passwordFile), prompt_(prompt) {}
    ~Credentials() = default;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;

    // False when the given source could not be used (bad usage).
    bool obtainFor(const Targets& targets, std::ostream& err) {
        const bool needed = std::any_of(targets.begin(), targets.end(), [](const auto& t) {
            return t->usable() && hasPassword(*t->record);
        });
        if (!needed) return true;
        PasswordResult r = obtainPassword(file_, prompt_);
        if (!r.error.empty()) {
            err << "vxcfg: " << r.error << "\n";
            return false;
        }
        if (!r.warning.empty()) err << "vxcfg: warning: " << r.warning << "\n";
        if (r.password) {
            password_->assign(*r.password);
            config::wipeText(*r.password);
            held_ = true;
        }
        // The checks and conversions on the way here left pieces of the text in their frames.
        wipeStackBelow();
        if (!held_ && prompt_)
            err << "vxcfg: a server has a password: give it with --password-file FILE or "
                   "VXCFG_PASSWORD\n";
        return true;
    }

    // No record holds the password: the login takes it from the context that this gives, the
    // entered password for a server that has one, none for the others (so that a server without
    // a password is logged into with the empty one).
    void applyTo(ServerRecord& r) const { explicit_bzero(r.password, sizeof r.password); }
    ProtocolContext bind(const ProtocolContext& protocol) const {
        ProtocolContext bound = protocol;
        if (held_) {
            // Shared, so that a worker left behind by a stop still finds it.
            bound.loginPassword = [secret = password_](const ServerRecord& r,
                                                       std::span<char, kPasswordSize> out) {
                return hasPassword(r) ? secret->reveal(out) : std::size_t{0};
            };
        }
        return bound;
    }

private:
    std::optional<std::string> file_;
    bool prompt_;
    std::shared_ptr<MaskedSecret> password_ = std::make_shared<MaskedSecret>();
    bool held_ = false;
};

// One step on a target; a failure marks it with the part that failed.
bool serverStep(const ProtocolContext& protocol, tasks::ServerStep step, Target& t) {
    const tasks::StepOutcome outcome =
        tasks::runServerStep(protocol, step, *t.record, *t.connection, stopFlag());
    if (outcome.result == kOk) return true;
    t.fail(outcome.failedPart, outcome.why);
    return false;
}

// The connect and login steps of every console operation.
bool unlockStep(const ProtocolContext& protocol, Target& t) {
    return serverStep(protocol, tasks::ServerStep::Unlock, t);
}

// Reads the configuration record and binds the family routines.
bool loadStep(const ProtocolContext& protocol, Target& t) {
    return serverStep(protocol, tasks::ServerStep::Load, t);
}

int exitFor(const Targets& targets) {
    if (targets.empty()) return kExitOk;
    return std::any_of(targets.begin(), targets.end(), [](const auto& t) { return t->failed; })
               ? kExitFailed
               : kExitOk;
}

void printResult(const Target& t, std::ostream& out) {
    for (const std::string& line : t.lines) out << line << "\n";
    out << t.resultLine() << "\n";
}

void printResults(const Targets& targets, std::ostream& out) {
    for (const auto& t : targets) printResult(*t, out);
}

// How far a long step has come, on one line of the terminal; only when standard error is one,
// so that nothing of it reaches a pipe or a file.
class ProgressLine {
public:
    // `allowed` false keeps it off, for output that leaves a line open on the same terminal.
    explicit ProgressLine(std::ostream& err, bool allowed = true)
        : err_(err), on_(allowed && &err == &std::cerr && isatty(STDERR_FILENO) == 1) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void start(const char* step, std::size_t total) {
        step_ = step;
        done_ = 0;
        total_ = total;
        draw();
    }
    void advance() {
        ++done_;
        draw();
    }
    // A whole line on either stream, with the progress line taken away and put back around it.
    void print(std::ostream& to, const std::string& line) { write(to, line + "\n"); }
    void write(std::ostream& to, const std::string& text) {
        clear();
        to << text;
        to.flush();
        draw();
    }
    void clear() {
        if (!shown_) return;
        err_ << "\r\033[K" << std::flush;
        shown_ = false;
    }

private:
    void draw() {
        if (!on_ || total_ == 0) return;
        err_ << "\r" << step_ << " " << done_ << "/" << total_ << "\033[K" << std::flush;
        shown_ = true;
    }

    std::ostream& err_;
    const bool on_;
    bool shown_ = false;
    const char* step_ = "";
    std::size_t done_ = 0, total_ = 0;
};

// Hands each target to `print` as soon as it and every target before it are finished, so that
// results stream in list order. Targets that take no part in the step count as finished.
class OrderedResults {
public:
    OrderedResults(const Targets& targets, std::function<void(const Target&)> print)
        : targets_(targets), print_(std::move(print)), done_(targets.size()) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            done_[i] = !targets[i]->usable();
            index_[targets[i].get()] = i;
        }
        flush();
    }
    void finished(const Target& t) {
        done_[index_.at(&t)] = true;
        flush();
    }
    void finishAll() {
        std::fill(done_.begin(), done_.end(), true);
        flush();
    }

private:
    void flush() {
        while (next_ < targets_.size() && done_[next_]) print_(*targets_[next_++]);
    }

    const Targets& targets_;
    std::function<void(const Target&)> print_;
    std::vector<bool> done_;
    std::map<const Target*, std::size_t> index_;
    std::size_t next_ = 0;
};

// The hooks of a step that streams its results and counts on the progress line.
TargetHooks streamingHooks(const char* step, ProgressLine& progress, OrderedResults& results) {
    TargetHooks hooks;
    hooks.starting = [&progress, step](std::size_t count) { progress.start(step, count); };
    hooks.finished = [&](Target& t) {
        progress.advance();
        results.finished(t);
    };
    return hooks;
}

// Finds the servers, counting the identity queries on the progress line.
Targets findWithProgress(const ProtocolContext& protocol, const Options& o, bool broadcastAll,
                         ProgressLine& progress) {
    TargetHooks hooks;
    hooks.starting = [&](std::size_t count) { progress.start("identity", count); };
    hooks.finished = [&](Target&) { progress.advance(); };
    Targets targets = findServers(protocol, o, broadcastAll, hooks);
    progress.clear();
    return targets;
}

// ---- search ----

// One row of the server list. The columns have fixed widths (wider cells push the rest to the
// right), so that each row can be printed as soon as its server is finished.
std::string tableRow(const ServerRecord& r) {
    std::string address = ov::dottedText(ov::Ipv4Address::fromNetworkOrder(r.replyAddress));
    if (r.reportedAddress != r.replyAddress)
        address += "(" + ov::dottedText(ov::Ipv4Address::fromNetworkOrder(r.reportedAddress)) + ")";
    const std::array<std::string, 7> cells{
        modelLabel(r.model),     address,       ov::macText(r.mac),       format("%05d", r.serial),
        versionText(r.firmware), statusText(r), displayText(r.serverName)};
    constexpr std::array<std::size_t, 6> kWidths{6, 15, 17, 5, 6, 8};
    std::string line;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        std::string cell = cells[c];
        if (c < kWidths.size()) cell.resize(std::max(cell.size(), kWidths[c]) + 2, ' ');
        line += cell;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string jsonObject(const ServerRecord& r) {
    return "  {\"model\": " + jsonString(modelLabel(r.model)) +
           ", \"modelCode\": " + jsonString(format("0x%X", r.model)) + ", \"address\": " +
           jsonString(ov::dottedText(ov::Ipv4Address::fromNetworkOrder(r.replyAddress))) +
           ", \"reportedAddress\": " +
           jsonString(ov::dottedText(ov::Ipv4Address::fromNetworkOrder(r.reportedAddress))) +
           ", \"mac\": " + jsonString(ov::macText(r.mac)) +
           ", \"serial\": " + jsonString(format("%05d", r.serial)) +
           ", \"firmware\": " + jsonString(versionText(r.firmware)) +
           ", \"status\": " + jsonString(statusText(r)) +
           ", \"name\": " + jsonString(config::decodeDeviceText(r.serverName)) + "}";
}

int cmdSearch(const ProtocolContext& protocol, const Options& o, std::ostream& out,
              std::ostream& err) {
    // JSON elements end without a line feed: a progress line on the same terminal would tear them.
    ProgressLine progress(err, !(o.json && isatty(STDOUT_FILENO) == 1));
    Targets targets = findWithProgress(protocol, o, true, progress);
    // Each server's row as soon as it and the rows before it are finished; JSON as one array
    // whose elements stream the same way.
    bool first = true;
    if (o.json) out << "[" << std::flush;
    OrderedResults results(targets, [&](const Target& t) {
        if (t.failed) {
            progress.print(err, t.resultLine());
        } else if (o.json) {
            progress.write(out, (first ? "\n" : ",\n") + jsonObject(*t.record));
            first = false;
        } else {
            progress.print(out, tableRow(*t.record));
        }
    });
    forEachTarget(
        targets,
        [&](Target& t) {
            ServerRecord& r = *t.record;
            // A search never logs in: anyone on the LAN can answer it, pick the challenge and
            // take the digest away to crack. A server with a password stays Locked, not loaded.
            if (hasPassword(r)) return;
            explicit_bzero(r.password, sizeof r.password);
            const std::uint32_t locked = r.flags & kFlagLocked;
            r.flags &= ~kFlagLocked;
            const int rc = getConfiguration(protocol, r, *t.connection);
            // A server without a family row is still listed, as the window lists it.
            const bool loginFailed = (r.flags & kFlagLocked) != 0;
            if (rc != kOk && !loginFailed) r.flags |= locked;
            if (rc != kOk && rc != kErrNoFamily && !loginFailed)
                t.fail("load", tasks::loadFailure(rc));
        },
        streamingHooks("load", progress, results));
    results.finishAll();
    progress.clear();
    if (o.json) out << (first ? "]\n" : "\n]\n") << std::flush;
    return exitFor(targets);
}

// ---- show and export ----

// The one server of show and export, unlocked and loaded; nullptr after a failure.
Target* loadOne(const ProtocolContext& protocol, Targets& targets, const Options& o,
                std::ostream& err, int& status) {
    Credentials credentials(o, true);
    if (!credentials.obtainFor(targets, err)) {
        status = kExitUsage;
        return nullptr;
    }
    const ProtocolContext login = credentials.bind(protocol);
    forEachTarget(targets, [&](Target& t) {
        credentials.applyTo(*t.record);
        if (unlockStep(login, t)) loadStep(login, t);
    });
    status = exitFor(targets);
    return targets.empty() || !targets[0]->usable() ? nullptr : targets[0].get();
}

int cmdShow(const ProtocolContext& protocol, const Options& o, std::ostream& out,
            std::ostream& err) {
    Targets targets = findServers(protocol, o, false);
    int status = kExitOk;
    Target* t = loadOne(protocol, targets, o, err, status);
    if (status == kExitUsage) return status;
    if (!t) {
        for (const auto& x : targets) err << x->resultLine() << "\n";
        return kExitFailed;
    }
    out << renderShow(*t->record);
    return kExitOk;
}

int cmdExport(const ProtocolContext& protocol, const Options& o, std::ostream& out,
              std::ostream& err) {
    Targets targets = findServers(protocol, o, false);
    int status = kExitOk;
    Target* t = loadOne(protocol, targets, o, err, status);
    if (status == kExitUsage) return status;
    if (!t) {
        printResults(targets, out);
        return kExitFailed;
    }
    std::string error;
    if (!config::exportConfigurationFile(*o.file, *t->record, error)) {
        // A refused or half-written file is no export: say so instead of the success message.
        err << "vxcfg: " << error << "\n";
        t->fail("export", error);
        printResults(targets, out);
        return kExitFailed;
    }
    out << messageText(kMsgExportOk) << "\n";
    return kExitOk;
}

// ---- import ----

const char* stepName(int step) {
    switch (step) {
        case kStepConnecting:
            return "connect";
        case kStepLogin:
            return "login";
        case kStepLoad:
            return "load";
        case kStepUpdate:
            return "update";
        case kStepUpload:
            return "upload";
        case kStepRestart:
            return "restart";
        default:
            return "set";
    }
}

// One server's import: a single session (connect, login, read, merge, write, 0x0C, restart) in
// which the configuration just read is backed up before anything is written.
void importInto(const ProtocolContext& protocol, Target& t, const ServerRecord& edited,
                std::uint32_t mask) {
    ServerRecord& r = *t.record;
    if (!protocol.lookupFamily(r.model, r.firmware)) {
        t.fail("load", config::firmwareNotice(r));
        return;
    }
    std::string backup, backupError;
    bool backupTried = false;
    const int rc = setConfiguration(protocol, r, edited, mask, t.state, *t.connection,
                                    [&](const ServerRecord& asRead) {
                                        backupTried = true;
                                        backup = tasks::writeBackup(asRead, backupError);
                                        return !backup.empty();
                                    });
    if (rc == kOk) {
        t.note = "backup " + backup;
        return;
    }
    if (backupTried && backup.empty()) {
        t.fail("backup", backupError);
        return;
    }
    const int step = t.state.load() & 0xFF;
    std::string why;
    if (step == kStepConnecting) why = resultText(rc);
    if (step == kStepLogin) why = tasks::loginFailure(rc);
    if (step == kStepLoad)
        why = rc == kErrNoFamily ? config::firmwareNotice(r) : tasks::loadFailure(rc);
    t.fail(stepName(step), why);
    if (!backup.empty()) t.lines.push_back(t.who() + " backup " + backup);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A copy of a server record: it holds the entered password and the server's configuration (with
// its password), so it is wiped before it is freed.
struct RecordWiper {
    void operator()(ServerRecord* r) const {
        explicit_bzero(r, sizeof *r);
        delete r;
    }
};
using RecordCopy = std::unique_ptr<ServerRecord, RecordWiper>;

std::vector<std::shared_ptr<ServerRecord>> usableRecords(const Targets& targets) {
    std::vector<std::shared_ptr<ServerRecord>> records;
    for (const auto& t : targets)
        if (t->usable()) records.push_back(t->record);
    return records;
}

// A file refused before any server was written; a stop request ends quietly.
void importProblem(const tasks::ImportFile& file, tasks::ImportProblem problem, std::ostream& err) {
    if (problem == tasks::ImportProblem::Stopped) return;
    err << file.message(problem).text;
    if (problem == tasks::ImportProblem::TooLarge) err << " (" << file.loadError() << ")";
    err << "\n";
}

int cmdImport(const ProtocolContext& protocol, const Options& o, std::ostream& out,
              std::ostream& err) {
    // The file's checks come first: they need no server. It is read once, under a cap, so that a
    // device or a huge file neither spins nor outlasts a stop request.
    tasks::ImportFile file;
    if (const auto problem = file.open(*o.file, &stopFlag());
        problem != tasks::ImportProblem::None) {
        importProblem(file, problem, err);
        return kExitFailed;
    }

    ProgressLine progress(err);
    Targets targets = findWithProgress(protocol, o, false, progress);
    if (const auto problem = file.checkModels(usableRecords(targets));
        problem != tasks::ImportProblem::None) {
        importProblem(file, problem, err);
        return kExitFailed;
    }
    const auto first =
        std::find_if(targets.begin(), targets.end(), [](const auto& t) { return t->usable(); });
    if (first == targets.end()) {
        printResults(targets, out);
        return kExitFailed;
    }
    Credentials credentials(o, true);
    if (!credentials.obtainFor(targets, err)) return kExitUsage;
    const ProtocolContext login = credentials.bind(protocol);

    // The starting copy: the first server's configuration as it is now.
    Target& starting = **first;
    if (!login.lookupFamily(starting.record->model, starting.record->firmware)) {
        err << config::firmwareNotice(*starting.record) << "\n";
        return kExitFailed;
    }
    credentials.applyTo(*starting.record);
    if (!unlockStep(login, starting) || !loadStep(login, starting)) {
        err << messageText(kMsgGetConfigFail) << "\n";
        printResults(targets, out);
        return kExitFailed;
    }
    const RecordCopy edited(new ServerRecord(*starting.record));
    std::uint32_t mask = 0;
    file.importInto(*edited, mask);

    if (tasks::sameAddressCaution(mask, *edited, usableRecords(targets))) {
        err << "Warning: servers with the same IP address in TCP Client or Pair Connection "
               "(Master) mode cannot be configured correctly.\n";
    }

    OrderedResults results(targets, [&](const Target& t) {
        for (const std::string& line : t.lines) progress.print(out, line);
        progress.print(out, t.resultLine());
    });
    forEachTarget(
        targets,
        [&](Target& t) {
            ServerRecord& r = *t.record;
            credentials.applyTo(r);
            if (o.dryRun) {
                if (!unlockStep(login, t) || !loadStep(login, t)) return;
                const RecordCopy working(new ServerRecord(r));
                if (!mergeConfiguration(*working, *edited, mask)) {
                    t.fail("merge", "the file's settings cannot be carried into this server");
                    return;
                }
                t.lines.push_back(t.who() + " dry run");
                t.lines.push_back("  groups: " + groupNames(mask));
                const auto changes = diffSettings(r, *working);
                for (const std::string& c : changes) t.lines.push_back("  " + c);
                if (changes.empty()) t.lines.push_back("  no setting changes");
                t.note = "(nothing written)";
                return;
            }
            importInto(login, t, *edited, mask);
        },
        streamingHooks(o.dryRun ? "dry run" : "import", progress, results));
    results.finishAll();
    return exitFor(targets);
}

// ---- unlock ----

int cmdUnlock(const ProtocolContext& protocol, const Options& o, std::ostream& out,
              std::ostream& err) {
    ProgressLine progress(err);
    Targets targets = findWithProgress(protocol, o, false, progress);
    Credentials credentials(o, true);
    if (!credentials.obtainFor(targets, err)) return kExitUsage;
    const ProtocolContext login = credentials.bind(protocol);
    OrderedResults results(targets, [&](const Target& t) { progress.print(out, t.resultLine()); });
    forEachTarget(
        targets,
        [&](Target& t) {
            credentials.applyTo(*t.record);
            unlockStep(login, t);
        },
        streamingHooks("unlock", progress, results));
    results.finishAll();
    return exitFor(targets);
}

// ---- upgrade ----

int cmdUpgrade(const ProtocolContext& protocol, const Options& o, std::ostream& out,
               std::ostream& err) {
    // The image is read whole before any server is touched; the workers share it read-only.
    std::vector<std::uint8_t> image;
    {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(o.file->c_str(), "rb"));
        if (!file) {
            err << messageText(kMsgFileNotExist) << "\n";
            return kExitFailed;
        }
        image.resize(kMaxFirmwareImage + 1);
        const std::size_t n = std::fread(image.data(), 1, image.size(), file.get());
        if (std::ferror(file.get())) {
            err << messageText(kMsgFileNotExist) << "\n";
            return kExitFailed;
        }
        if (n > kMaxFirmwareImage) {
            err << "The firmware file is larger than " << kMaxFirmwareImage << " bytes.\n";
            return kExitFailed;
        }
        image.resize(n);
    }

    ProgressLine progress(err);
    Targets targets = findWithProgress(protocol, o, false, progress);
    Credentials credentials(o, true);
    if (!credentials.obtainFor(targets, err)) return kExitUsage;
    const ProtocolContext login = credentials.bind(protocol);
    const int restartWaitMs = o.restartWaitMs.value_or(kDefaultRestartWaitMs);

    OrderedResults results(targets, [&](const Target& t) { progress.print(out, t.resultLine()); });
    TargetHooks hooks = streamingHooks("upgrade", progress, results);
    std::vector<int> shown(targets.size(), -1);
    hooks.poll = [&] {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            Target& t = *targets[i];
            // Only the shared words are read while the workers run.
            if (!t.record || t.state.load() != kUploadRunning) continue;
            const tasks::UpgradeProgress p =
                tasks::upgradeProgress(t.record->model, t.progress.load());
            if (p.tenth <= shown[i]) continue;
            shown[i] = p.tenth;
            progress.print(
                err, ov::dottedText(ov::Ipv4Address::fromNetworkOrder(t.record->replyAddress)) +
                         " " + p.text);
        }
    };
    forEachTarget(
        targets,
        [&](Target& t) {
            ServerRecord& r = *t.record;
            credentials.applyTo(r);
            if (!unlockStep(login, t)) return;
            const int rc =
                uploadFirmware(login, r, image, t.result, t.state, t.progress, *t.connection);
            if (rc != kOk) {
                t.fail("upload", vexor::resultText(rc));
                return;
            }
            // The server restarts into the new firmware: give it a moment to go away (so that the
            // answer comes from the new firmware), then wait until it answers again.
            std::this_thread::sleep_for(std::chrono::milliseconds(kRestartPauseMs));
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(restartWaitMs);
            int answered = kErrTimeout;
            while (stopFlag().load() == 0) {
                answered = tasks::runServerStep(login, tasks::ServerStep::Identity, r,
                                                *t.connection, stopFlag())
                               .result;
                if (answered == kOk || std::chrono::steady_clock::now() >= deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(kRestartPollMs));
            }
            if (answered != kOk) {
                t.fail("restart",
                       format("no answer within %d s after the upload", restartWaitMs / 1000));
                return;
            }
            t.note = "version " + versionText(r.firmware);
        },
        hooks);
    results.finishAll();
    return exitFor(targets);
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    takePasswordVariable();
    Options options;
    if (const std::string error = parseOptions(args, options); !error.empty()) {
        err << "vxcfg: " << error << "\n" << usageText();
        return kExitUsage;
    }
    if (options.command == Command::Help) {
        out << usageText();
        return kExitOk;
    }
    // The run's own settings and hooks of the protocol layer; it outlives every worker.
    ProtocolContext protocol;
    if (const int rc = setUp(options, protocol, err); rc != kExitOk) return rc;
    switch (options.command) {
        case Command::Search:
            return cmdSearch(protocol, options, out, err);
        case Command::Show:
            return cmdShow(protocol, options, out, err);
        case Command::Export:
            return cmdExport(protocol, options, out, err);
        case Command::Import:
            return cmdImport(protocol, options, out, err);
        case Command::Unlock:
            return cmdUnlock(protocol, options, out, err);
        case Command::Upgrade:
            return cmdUpgrade(protocol, options, out, err);
        case Command::Help:
            break;
    }
    return kExitOk;
}

}  // namespace vexor::cli
