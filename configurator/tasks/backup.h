// The backups that an import (vxcfg) or a Set Configuration makes before it writes to a server: the
// server's configuration as read just before, saved as a configuration file in
// $XDG_STATE_HOME/vexor-configurator/backups (else ~/.local/state/vexor-configurator/backups),
// named by the server's MAC address and the time. The folder is private (0700) and so is every
// file (0600): the files hold the server's password. An existing file is never overwritten, and
// no file is opened through a symbolic link. A symbolic link on the way to the folder (a home
// reached through one) is followed only when it and the folder it leads to belong to root or this
// user and nobody else may write that folder; any other link is refused, and the error names it.
//
// Errors: an empty path with the reason in `error`. Threads: any; names taken at the same moment
// by several threads stay distinct.
#pragma once

#include <string>

#include "configurator/protocol/server_record.h"

namespace vexor::tasks {

// The backup folder's path from the environment; "" when neither variable gives one.
std::string backupFolder();

// Creates the folder if needed and writes the record's configuration file into it.
// The path of the new file, or "" with `error` set.
std::string writeBackup(const ServerRecord& record, std::string& error);

}  // namespace vexor::tasks
