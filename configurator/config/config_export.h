// Configuration file export: the file that holds a server's configuration as commented text.
//
// The file carries the server's password in the clear (the format needs it to restore the
// server), so exportConfigurationFile makes it readable by its owner only and replaces the target
// safely (see FileReplacement in safe_files.h).
// Errors: exportConfiguration returns false when the record has no bound family or any write
// failed; exportConfigurationFile also when the target is refused, with the reason in `error`.
// Threads: any; the record is only read.
#pragma once

#include <cstdio>
#include <string>

#include "configurator/protocol/server_record.h"

namespace vexor::config {

// Writes the whole configuration file to `path` (mode 0600); the old file stays as it was when
// anything fails.
bool exportConfigurationFile(const std::string& path, const ServerRecord& server,
                             std::string& error);

// Writes the configuration file through the record's bound export writer. Lines end in CR LF.
bool exportConfiguration(std::FILE* file, const ServerRecord& server);

}  // namespace vexor::config
