/*
 * Keeps, per process, a file listing the neighbour entries and routes the process made, so a later
 * process can find the entries of one that is no longer running. noteHostEntry and forgetHostEntry
 * change an in-memory list under one mutex and rewrite the whole file through writeRecord.
 * findLeftoverRecords scans the state folder for files whose process, identified by pid and start
 * time, is gone, and returns their entries together with whether they came from this network
 * namespace. A file holds a header line, a process line, a netns line, then one line per entry.
 */
#include "configurator/hosttables/host_entry_record.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vexor {
namespace {

constexpr const char* kHeader = "vexor-configurator host entries";
constexpr const char* kFilePrefix = "host-entries-";

// Field 22 of /proc/PID/stat: when the process started, in clock ticks since boot.
std::string startTimeOf(long pid) {
    // The search starts at the last ')' because the command name may hold spaces or parentheses.
    // Two characters on begins field 3, and the loop stops after field 22. A missing file gives an
    // empty string; a shorter line gives the last field read.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

// Identifies the network namespace by the device and inode of its /proc link; empty when stat
// fails.
std::string networkNamespace() {
    struct stat st {};
    if (stat("/proc/self/ns/net", &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool makeFolder(const std::string& path) {
    // Creates each prefix in turn with mode 0700, accepting ones that exist; for "/a/b" that is
    // "/a", then "/a/b". The result counts only if the last one is a real directory, not a
    // symlink, owned by the effective uid.
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// The process's own record file stays open between changes and is rewritten in place: a search of
// hundreds of servers makes thousands of changes, and replacing the file by a rename each time
// made the file system flush it every time (milliseconds per change).
struct Record {
    // Guards every member; the public functions hold it while calling writeRecord.
    std::mutex lock;
    std::vector<RecordedEntry> entries;
    long pid = 0;         // the process the open file belongs to (a forked child makes its own)
    std::string started;  // that process's start time, as the file states it
    std::string path;
    int fd = -1;
};
// One record per process, created on first use.
Record& record() {
    static Record r;
    return r;
}

void writeRecord(Record& r) {
    const long pid = getpid();
    // A pid change means a fork.
    if (r.pid != pid) {
        // Inherited from the parent: that file is the parent's to keep.
        if (r.fd >= 0) close(r.fd);
        r.fd = -1;
        r.pid = pid;
        r.started = startTimeOf(pid);
    }
    const std::string folder = hostEntryStateFolder();
    // Without a state folder nothing is written, and the list lives only in memory.
    if (folder.empty()) return;
    const std::string path = folder + "/" + kFilePrefix + std::to_string(pid);
    // The folder follows the environment; if it moved, the old descriptor is closed and a new file
    // is opened.
    if (r.fd >= 0 && path != r.path) {
        close(r.fd);
        r.fd = -1;
    }
    // An empty list removes the file, so no leftover is found for this process.
    if (r.entries.empty()) {
        if (r.fd >= 0) close(r.fd);
        r.fd = -1;
        unlink(path.c_str());
        return;
    }
    if (r.fd < 0) {
        if (!makeFolder(folder)) return;
        // O_NOFOLLOW refuses a symlink planted at the path.
        r.fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (r.fd < 0) return;
        r.path = path;
    }
    std::string text = std::string(kHeader) + "\nprocess " + std::to_string(pid) + " " + r.started +
                       "\nnetns " + networkNamespace() + "\n";
    for (const auto& e : r.entries) {
        text += e.neighbour ? "neigh " + formatIpv4(e.address) + " " + formatMac(e.mac)
                            : "route " + formatIpv4(e.address);
        text += " " + e.ifname + "\n";
    }
    // A reader that finds a line cut short by a kill passes it over (parseEntry refuses it).
    if (pwrite(r.fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        (void)!ftruncate(r.fd, static_cast<off_t>(text.size()));
}

// Accepts "neigh ADDR MAC IFNAME" or "route ADDR IFNAME" and nothing more. A route gets an
// all-zero MAC.
bool parseEntry(const std::string& line, RecordedEntry& entry) {
    std::istringstream in(line);
    std::string kind, address, mac, ifname, extra;
    in >> kind >> address;
    entry.neighbour = kind == "neigh";
    if (entry.neighbour) in >> mac;
    in >> ifname;
    if ((kind != "neigh" && kind != "route") || (in >> extra) || !validInterfaceName(ifname))
        return false;
    const auto a = parseIpv4(address);
    const auto m = entry.neighbour ? parseMac(mac) : std::optional<MacAddress>(MacAddress{});
    if (!a || !m) return false;
    entry.address = *a;
    entry.mac = *m;
    entry.ifname = ifname;
    return true;
}

}  // namespace

std::string hostEntryStateFolder() {
    // Only absolute paths are used; an empty result disables recording and searching.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/vexor-configurator";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/state/vexor-configurator";
    return {};
}

void noteHostEntry(const RecordedEntry& entry) {
    Record& r = record();
    std::lock_guard lock(r.lock);
    r.entries.push_back(entry);
    writeRecord(r);
}

void forgetHostEntry(const RecordedEntry& entry) {
    Record& r = record();
    std::lock_guard lock(r.lock);
    // Only the first equal entry is removed, and nothing is rewritten when none matches.
    const auto it = std::find(r.entries.begin(), r.entries.end(), entry);
    if (it == r.entries.end()) return;
    r.entries.erase(it);
    writeRecord(r);
}

std::vector<LeftoverRecord> findLeftoverRecords() {
    std::vector<LeftoverRecord> found;
    const std::string folder = hostEntryStateFolder();
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!dir) return found;
    const std::string netns = networkNamespace();
    while (const dirent* d = readdir(dir)) {
        const std::string name = d->d_name;
        if (name.rfind(kFilePrefix, 0) != 0) continue;
        const std::string pidText = name.substr(std::string(kFilePrefix).size());
        // A file name must end in 1 to 9 digits, which are the pid it claims.
        if (pidText.empty() || pidText.size() > 9 ||
            !std::all_of(pidText.begin(), pidText.end(), ::isdigit))
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // Only regular files owned by the effective uid are read.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        std::ifstream in(path);
        std::string header, process, netnsLine, line;
        std::getline(in, header);
        std::getline(in, process);
        std::getline(in, netnsLine);
        long pid = 0;
        std::string started;
        std::istringstream p(process);
        std::string word;
        // The header must match, and so must the pid in the file and in its name.
        if (header != kHeader || !(p >> word >> pid >> started) || word != "process" ||
            std::to_string(pid) != pidText)
            continue;
        // A reused pid has a different start time, so its file still counts as a leftover.
        if (startTimeOf(pid) == started) continue;  // still running
        // The flag tells the caller whether these entries were made in this network namespace.
        LeftoverRecord leftover{path, netnsLine == "netns " + netns, {}};
        while (std::getline(in, line)) {
            RecordedEntry e{};
            // Lines that do not parse are skipped; the rest of the file is still read.
            if (parseEntry(line, e)) leftover.entries.push_back(e);
        }
        found.push_back(std::move(leftover));
    }
    closedir(dir);
    return found;
}

}  // namespace vexor
