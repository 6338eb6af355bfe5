// The export writers and import readers of the six layouts. Internal to the configuration layer:
// callers reach them through the FamilyRoutines bound to a server record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "configurator/protocol/server_record.h"

namespace vexor::config::fileio {

// Writes the whole configuration file for the layout; false when any write failed.
bool writeConfiguration(int layoutId, std::FILE* file, const ServerRecord& server);
// Reads every key from the start of the file into the server's configuration record and adds the
// groups found to changeMask.
void readConfiguration(int layoutId, ServerRecord& server, std::FILE* file,
                       std::uint32_t& changeMask);

}  // namespace vexor::config::fileio
