#include "common/safe_writes.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ov {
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

std::string linkRefusal(const std::string& path) {
    return path + ": is a symbolic link; not written (give the file it points to)";
}

// Why an existing name may not be written; empty when it may. `appending` also refuses further
// names of the file, which a replacement leaves alone but an append would write into.
std::string refusal(const std::string& path, const struct stat& st, bool appending) {
    if (S_ISLNK(st.st_mode)) return linkRefusal(path);
    if (!S_ISREG(st.st_mode)) return path + ": not a regular file; not written";
    if (st.st_uid != ::geteuid()) return path + ": belongs to another user; not written";
    if (appending && st.st_nlink > 1) return path + ": has other names (hard links); not written";
    return {};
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
        error = refusal(path, st, false);
        if (!error.empty()) return false;
    } else if (errno != ENOENT) {
        error = failure(path, errno);
        return false;
    }
    std::string name = folderOf(path) + "/.partial-XXXXXX";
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

bool replaceFile(const std::string& path, const void* bytes, std::size_t size, std::string& error) {
    FileReplacement target;
    if (!target.open(path, error)) return false;
    if (size > 0 && std::fwrite(bytes, 1, size, target.file()) != size) {
        error = failure(path, errno);
        return false;
    }
    return target.commit(error);
}

std::FILE* openForAppend(const std::string& path, std::string& error) {
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    if (existed) {
        // Checked before opening too: opening a device or a pipe can have effects of its own.
        error = refusal(path, before, true);
        if (!error.empty()) return nullptr;
    } else if (errno != ENOENT) {
        error = failure(path, errno);
        return nullptr;
    }
    // O_NOFOLLOW and the checks on the open file close the gap between lstat and open; O_NONBLOCK
    // keeps a pipe put there meanwhile from stalling the open.
    const int fd = ::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno == ELOOP ? linkRefusal(path) : failure(path, errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = failure(path, errno);
    } else {
        error = refusal(path, st, true);
        if (error.empty() && existed && (st.st_dev != before.st_dev || st.st_ino != before.st_ino))
            error = path + ": was replaced while it was opened; not written";
    }
    if (!error.empty() || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        if (error.empty()) error = failure(path, errno);
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "ab");
    if (!file) {
        error = failure(path, errno);
        ::close(fd);
    }
    return file;
}

}  // namespace ov
