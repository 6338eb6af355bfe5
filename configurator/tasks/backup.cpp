#include "configurator/tasks/backup.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "configurator/config/config_export.h"

namespace vexor::tasks {
namespace {

constexpr const char* kSubfolder = "vexor-configurator/backups";

// Opens the folder `path`, creating what is missing (mode 0700), one component at a time from the
// root with O_NOFOLLOW: a symbolic link planted anywhere on the way (not only at the last
// component) could otherwise send the backups, which hold passwords, into another user's folder.
// The descriptor, or -1 with `error` set.
int openFolder(const std::string& path, std::string& error) {
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "/: " + std::string(std::strerror(errno));
        return -1;
    }
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        const std::string upTo = path.substr(0, end);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(fd, part.c_str(), kFlags);
        if (next < 0 && errno == ENOENT) {
            if (mkdirat(fd, part.c_str(), 0700) != 0 && errno != EEXIST) {
                error = upTo + ": " + std::strerror(errno);
                close(fd);
                return -1;
            }
            next = openat(fd, part.c_str(), kFlags);
        }
        if (next < 0) {
            error = upTo + (errno == ELOOP || errno == ENOTDIR
                                ? std::string(": not a folder (a symbolic link is not followed)")
                                : ": " + std::string(std::strerror(errno)));
            close(fd);
            return -1;
        }
        close(fd);
        fd = next;
    }
    return fd;
}

// printf into a string, for the few names built here.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

std::string macName(const ServerRecord& r) {
    return format("%02X%02X%02X%02X%02X%02X", r.mac[0], r.mac[1], r.mac[2], r.mac[3], r.mac[4],
                  r.mac[5]);
}

// Writes the backup into the open folder `dir` (named `folder` in messages), which must be ours
// and nobody else's to read: the files hold passwords.
std::string writeBackupIn(int dir, const std::string& folder, const ServerRecord& record,
                          std::string& error) {
    struct stat st {};
    if (fstat(dir, &st) != 0 || st.st_uid != geteuid()) {
        error = folder + ": not a folder of this user";
        return {};
    }
    if ((st.st_mode & 0777) != 0700 && fchmod(dir, 0700) != 0) {
        error = folder + ": " + std::strerror(errno);
        return {};
    }

    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const int ms =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string name = macName(record) + "-" + stamp + format(".%03d", ms);

    for (int n = 0; n < 100; ++n) {
        const std::string file = name + (n == 0 ? "" : format("-%d", n)) + ".txt";
        const std::string path = folder + "/" + file;
        // O_EXCL: never overwrite an earlier backup, never follow a planted link.
        const int fd =
            openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = path + ": " + std::strerror(errno);
            return {};
        }
        std::FILE* stream = fdopen(fd, "w");
        if (!stream) {
            error = path + ": " + std::strerror(errno);
            close(fd);
            unlinkat(dir, file.c_str(), 0);
            return {};
        }
        const bool written = exportConfiguration(stream, record);
        const bool closed = std::fclose(stream) == 0;
        if (!written || !closed) {
            error = path + ": the configuration could not be written";
            unlinkat(dir, file.c_str(), 0);
            return {};
        }
        return path;
    }
    error = folder + "/" + name + ": no free file name";
    return {};
}

}  // namespace

std::string backupFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG path is to be ignored.
    if (state && state[0] == '/') return std::string(state) + "/" + kSubfolder;
    const char* home = std::getenv("HOME");
    std::string base = home && home[0] == '/' ? home : "";
    if (base.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) base = pw->pw_dir;
    }
    if (base.empty()) return {};
    return base + "/.local/state/" + kSubfolder;
}

std::string writeBackup(const ServerRecord& record, std::string& error) {
    const std::string folder = backupFolder();
    if (folder.empty()) {
        error = "no backup folder (neither XDG_STATE_HOME nor HOME is set)";
        return {};
    }
    const int dir = openFolder(folder, error);
    if (dir < 0) return {};
    const std::string path = writeBackupIn(dir, folder, record, error);
    close(dir);
    return path;
}

}  // namespace vexor::tasks
