#include "configurator/config/safe_files.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vexor::config {
namespace {

std::string failure(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

}  // namespace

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

}  // namespace vexor::config
