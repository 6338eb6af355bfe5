#include "configurator/tasks/backup.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Creates every missing folder of `path` with mode 0700.
bool makeFolders(const std::string& path, std::string& error) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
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
    if (!makeFolders(folder, error)) return {};
    // The folder must be ours and a real folder: the files hold passwords.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        error = folder + ": not a folder of this user";
        return {};
    }
    if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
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
    const std::string base = folder + "/" + macName(record) + "-" + stamp + format(".%03d", ms);

    for (int n = 0; n < 100; ++n) {
        const std::string path = base + (n == 0 ? "" : format("-%d", n)) + ".txt";
        // O_EXCL: never overwrite an earlier backup, never follow a planted link.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = path + ": " + std::strerror(errno);
            return {};
        }
        std::FILE* file = fdopen(fd, "w");
        if (!file) {
            error = path + ": " + std::strerror(errno);
            close(fd);
            unlink(path.c_str());
            return {};
        }
        const bool written = exportConfiguration(file, record);
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            error = path + ": the configuration could not be written";
            unlink(path.c_str());
            return {};
        }
        return path;
    }
    error = base + ": no free file name";
    return {};
}

}  // namespace vexor::tasks
