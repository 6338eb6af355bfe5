// Writing files that the user names, in folders that others may share (a documents folder on a
// shared disk, /tmp): another user may have put a symbolic link, a hard link, a pipe or a file of
// their own under that name first, to have our text land in a file of the user's choosing.
//
// Errors: false or nullptr with a message that names the path and says why; nothing throws.
// Threads: any; an object is used by one thread.
#pragma once

#include <cstdio>
#include <string>

namespace ov {

// Writes a file by replacing it whole: the text goes into a new file (mode 0600, created with
// O_EXCL) in the target's folder, is synced, and only then renamed over the target. The target is
// never opened, so a symbolic link planted in its place is not followed, and a failed write
// leaves the old file as it was. A target that is a symbolic link, is not a regular file, or
// belongs to another user is refused before anything is written.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();  // removes the new file unless it was committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool open(const std::string& path, std::string& error);
    // The new file, open for writing; nullptr before open succeeded and after commit.
    std::FILE* file() const { return file_; }
    // Flushes and syncs the new file and renames it over the target.
    bool commit(std::string& error);

private:
    void discard();
    std::string path_, temporary_;
    std::FILE* file_ = nullptr;
    char buffer_[8192];  // the stream's buffer, ours so that it can be wiped (it may hold secrets)
};

// Writes `size` bytes as the whole new content of `path` through a FileReplacement.
bool replaceFile(const std::string& path, const void* bytes, std::size_t size, std::string& error);

// Opens `path` for appending, creating it (mode 0600) when it does not exist. Refused, with
// nothing written: a symbolic link (never followed), anything but a regular file (a pipe or a
// device is not even opened), a file of another user, and a file with other names (a hard link
// would carry the text into another file). The caller closes the stream.
std::FILE* openForAppend(const std::string& path, std::string& error);

}  // namespace ov
