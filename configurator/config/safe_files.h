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

#include "common/safe_writes.h"

namespace vexor::config {

// The export replaces its file safely; the writer is shared with the tester.
using ov::FileReplacement;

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

}  // namespace vexor::config
