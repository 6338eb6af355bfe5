#include "configurator/config/safe_files.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vexor {
namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string failure(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

}  // namespace

FileReplacement::~FileReplacement() {
    discard();
}

void FileReplacement::discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    explicit_bzero(buffer_, sizeof buffer_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool FileReplacement::open(const std::string& path, std::string& error) {
    discard();
    if (path.empty() || path.back() == '/') {
        error = path + ": not a file name";
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            error = path + ": is a symbolic link; not written (give the file it points to)";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = path + ": not a regular file; not written";
            return false;
        }
        if (st.st_uid != ::geteuid()) {
            error = path + ": belongs to another user; not written";
            return false;
        }
    } else if (errno != ENOENT) {
        error = failure(path, errno);
        return false;
    }
    std::string name = folderOf(path) + "/.vexor-export-XXXXXX";
    // mkostemp creates with O_EXCL and mode 0600, whatever the umask.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = failure(path, errno);
        return false;
    }
    temporary_ = name;
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        error = failure(path, errno);
        ::close(fd);
        discard();
        return false;
    }
    std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_);
    path_ = path;
    return true;
}

bool FileReplacement::commit(std::string& error) {
    if (!file_) {
        error = path_ + ": not open";
        return false;
    }
    const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    explicit_bzero(buffer_, sizeof buffer_);
    if (!flushed || !closed) {
        error = failure(path_, flushed ? errno : flushError);
        discard();
        return false;
    }
    // rename replaces the name itself: a link put in the target's place meanwhile is replaced,
    // never followed.
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = failure(path_, errno);
        discard();
        return false;
    }
    temporary_.clear();
    // The new name is durable only once the folder is.
    const int folder = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void wipeText(std::string& text) {
    // The whole capacity: a moved-from or shortened text keeps characters beyond its size.
    explicit_bzero(text.data(), text.capacity());
    text.clear();
}

LoadResult loadConfigurationFile(const std::string& path, std::string& content,
                                 const std::atomic<int>* stop, std::string& error) {
    wipeText(content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = failure(path, errno);
        return LoadResult::CannotOpen;
    }
    LoadResult result = LoadResult::Ok;
    std::size_t lines = 0;
    char buffer[4096];
    for (;;) {
        if (stop && stop->load() != 0) {
            result = LoadResult::Stopped;
            break;
        }
        // A pipe or device may deliver nothing for a long time: wait in short steps, so that a
        // stop request is seen.
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) {
            error = failure(path, errno);
            result = LoadResult::CannotOpen;
            break;
        }
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            error = failure(path, errno);
            result = LoadResult::CannotOpen;
            break;
        }
        if (n == 0) break;
        const auto count = static_cast<std::size_t>(n);
        lines += static_cast<std::size_t>(std::count(buffer, buffer + count, '\n'));
        if (content.size() + count > kMaxConfigurationFileBytes ||
            lines > kMaxConfigurationFileLines) {
            error = path + ": larger than any configuration file (more than 1 MiB or 20000 lines)";
            result = LoadResult::TooLarge;
            break;
        }
        if (content.capacity() < content.size() + count) {
            // Grow by hand so that no freed buffer keeps a copy of the password.
            std::string larger;
            larger.reserve(std::max(content.size() * 2, content.size() + count));
            larger.append(content);
            wipeText(content);
            content.swap(larger);
        }
        content.append(buffer, count);
    }
    explicit_bzero(buffer, sizeof buffer);
    ::close(fd);
    if (result != LoadResult::Ok) wipeText(content);
    return result;
}

}  // namespace vexor
