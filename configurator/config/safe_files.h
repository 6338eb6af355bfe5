// Files that the configurator writes and reads on the user's word, in folders that others may
// share: the export (it carries the password in the clear) and the import file.
//
// Errors: false with a message in the program's words (the path and the reason); nothing throws.
// Threads: any; an object is used by one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

namespace vexor {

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
    char buffer_[8192];  // the stream's buffer, ours so that it can be wiped
};

// No configuration file comes near these; a larger input (a device, a wrong file) is refused
// instead of being read without end.
inline constexpr std::size_t kMaxConfigurationFileBytes = 1 << 20;
inline constexpr std::size_t kMaxConfigurationFileLines = 20000;

enum class LoadResult { Ok, CannotOpen, TooLarge, Stopped };

// Reads a whole file of at most kMaxConfigurationFileBytes and kMaxConfigurationFileLines into
// `content`. Any kind of file is read under the caps (a pipe from another program is fine); a
// set `stop` flag (SIGINT) ends the reading within a fraction of a second, even while the file
// delivers nothing. On failure `content` is wiped and empty and `error` says why.
LoadResult loadConfigurationFile(const std::string& path, std::string& content,
                                 const std::atomic<int>* stop, std::string& error);

// Overwrites a buffer that held a password before it goes away.
void wipeText(std::string& text);

}  // namespace vexor
