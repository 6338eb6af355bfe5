#include "configurator/tasks/backup.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "common/net_address.h"
#include "configurator/config/config_export.h"

namespace vexor::tasks {
namespace {

constexpr const char* kSubfolder = "vexor-configurator/backups";

// Who may own a symbolic link on the way to the backups, and the folder it leads to: root or this
// user, what OpenSSH asks of the folders above its own files.
bool trustedOwner(uid_t uid) {
    return uid == 0 || uid == geteuid();
}

constexpr int kMaxLinks = 40;  // what the kernel follows in one path

// One component still to open; `via` is the link whose target it belongs to ("" for the path's
// own). An empty name with a `via` marks the end of that target: the folder reached is judged.
struct Step {
    std::string name;
    std::string via;
};

void pushComponents(std::deque<Step>& todo, const std::string& path, const std::string& via) {
    std::vector<Step> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at && path.compare(at, end - at, ".") != 0)
            parts.push_back({path.substr(at, end - at), via});
        at = end + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

// Opens the folder `path`, creating what is missing (mode 0700), one component at a time from the
// root with O_NOFOLLOW, so that a symbolic link is never followed unseen. A home or state folder
// reached through a link is common on managed desktops: such a link is followed when it and the
// folder it leads to belong to root or this user and nobody else may write that folder (a link
// behind it is judged the same way). Any other link could send the backups, which hold passwords,
// into another user's hands, and is refused by name. The descriptor, or -1 with `error` set.
int openFolder(const std::string& path, std::string& error) {
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "/: " + std::string(std::strerror(errno));
        return -1;
    }
    auto fail = [&](std::string why) {
        error = std::move(why);
        close(fd);
        return -1;
    };
    std::deque<Step> todo;
    pushComponents(todo, path, "");
    std::string where;  // the open folder, as the path and the links on the way name it
    int links = 0;
    while (!todo.empty()) {
        const Step step = todo.front();
        todo.pop_front();
        struct stat st {};
        if (step.name.empty()) {
            if (fstat(fd, &st) != 0) return fail(where + ": " + std::strerror(errno));
            if (!trustedOwner(st.st_uid))
                return fail(step.via + ": a symbolic link to a folder of another user (" + where +
                            ") is not followed");
            if (st.st_mode & (S_IWGRP | S_IWOTH))
                return fail(step.via + ": a symbolic link to a folder that others may write (" +
                            where + ") is not followed");
            continue;
        }
        const std::string here = where + "/" + step.name;
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(fd, step.name.c_str(), kFlags);
        // Only the path's own folders are made: a link that leads nowhere is a fault of its own.
        if (next < 0 && errno == ENOENT && step.via.empty()) {
            if (mkdirat(fd, step.name.c_str(), 0700) != 0 && errno != EEXIST)
                return fail(here + ": " + std::strerror(errno));
            next = openat(fd, step.name.c_str(), kFlags);
        }
        if (next >= 0) {
            close(fd);
            fd = next;
            where = here;
            continue;
        }
        const int openError = errno;
        const std::string through = step.via.empty() ? "" : " (reached through " + step.via + ")";
        if ((openError != ELOOP && openError != ENOTDIR) ||
            fstatat(fd, step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            return fail(here + ": " +
                        (openError == ELOOP || openError == ENOTDIR ? "not a folder"
                                                                    : std::strerror(openError)) +
                        through);
        }
        if (!trustedOwner(st.st_uid))
            return fail(here + ": a symbolic link of another user is not followed" + through);
        if (++links > kMaxLinks) return fail(here + ": " + std::strerror(ELOOP));
        char target[PATH_MAX];
        const ssize_t n = readlinkat(fd, step.name.c_str(), target, sizeof target);
        struct stat again {};
        // The target read must be that of the link judged, not of one put in its place meanwhile.
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) ||
            fstatat(fd, step.name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
            again.st_ino != st.st_ino || again.st_dev != st.st_dev || again.st_uid != st.st_uid)
            return fail(here + ": the symbolic link changed while it was read");
        todo.push_front({"", here});
        const std::string text(target, static_cast<std::size_t>(n));
        pushComponents(todo, text, here);
        if (text[0] == '/') {
            close(fd);
            fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                error = "/: " + std::string(std::strerror(errno));
                return -1;
            }
            where.clear();
        }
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

// The MAC text without its colons: file names stay plain on every file system.
std::string macName(const ServerRecord& r) {
    std::string name = ov::macText(r.mac);
    name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
    return name;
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
        const bool written = config::exportConfiguration(stream, record);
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
