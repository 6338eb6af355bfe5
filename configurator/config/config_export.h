// Configuration file export: the file that holds a server's configuration as commented text.
//
// The file carries the server's password in the clear (the format needs it to restore the
// server), so createExportFile makes it readable by its owner only.
// Errors: createExportFile returns nullptr with errno set; exportConfiguration returns false
// when the record has no bound family or any write (including the final flush) failed.
// Threads: any; the record is only read.
#pragma once

#include <cstdio>

#include "configurator/protocol/server_record.h"

namespace vexor {

// Creates or truncates the file with mode 0600 (an existing regular file is narrowed to 0600 too)
// and opens it for writing. Close it with fclose.
std::FILE* createExportFile(const char* path);

// Writes the configuration file through the record's bound export writer. Lines end in CR LF.
bool exportConfiguration(std::FILE* file, const ServerRecord& server);

}  // namespace vexor
