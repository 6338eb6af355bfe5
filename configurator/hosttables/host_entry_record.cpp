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

std::string networkNamespace() {
    struct stat st {};
    if (stat("/proc/self/ns/net", &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool makeFolder(const std::string& path) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

struct Record {
    std::mutex lock;
    std::vector<RecordedEntry> entries;
};
Record& record() {
    static Record r;
    return r;
}

void writeRecord(const std::vector<RecordedEntry>& entries) {
    const std::string folder = hostEntryStateFolder();
    if (folder.empty()) return;
    const std::string path = folder + "/" + kFilePrefix + std::to_string(getpid());
    if (entries.empty()) {
        unlink(path.c_str());
        return;
    }
    if (!makeFolder(folder)) return;
    std::string text = std::string(kHeader) + "\nprocess " + std::to_string(getpid()) + " " +
                       startTimeOf(getpid()) + "\nnetns " + networkNamespace() + "\n";
    for (const auto& e : entries) {
        text += e.neighbour ? "neigh " + formatIpv4(e.address) + " " + formatMac(e.mac)
                            : "route " + formatIpv4(e.address);
        text += " " + e.ifname + "\n";
    }
    const std::string temporary = path + ".new";
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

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
    writeRecord(r.entries);
}

void forgetHostEntry(const RecordedEntry& entry) {
    Record& r = record();
    std::lock_guard lock(r.lock);
    const auto it = std::find(r.entries.begin(), r.entries.end(), entry);
    if (it == r.entries.end()) return;
    r.entries.erase(it);
    writeRecord(r.entries);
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
        if (pidText.empty() || pidText.size() > 9 ||
            !std::all_of(pidText.begin(), pidText.end(), ::isdigit))
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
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
        if (header != kHeader || !(p >> word >> pid >> started) || word != "process" ||
            std::to_string(pid) != pidText)
            continue;
        if (startTimeOf(pid) == started) continue;  // still running
        LeftoverRecord leftover{path, netnsLine == "netns " + netns, {}};
        while (std::getline(in, line)) {
            RecordedEntry e{};
            if (parseEntry(line, e)) leftover.entries.push_back(e);
        }
        found.push_back(std::move(leftover));
    }
    closedir(dir);
    return found;
}

}  // namespace vexor
