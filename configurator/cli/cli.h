// vxcfg: the Vexor Configurator's command-line front end. Finds servers (broadcast, by address or
// by MAC address), shows their settings, exports and imports configuration files, unlocks and
// upgrades them, working on several servers at once like the window's task dialogs.
//
// Results go to `out` (one line per server for the commands that change servers), messages and
// progress to `err`. Exit status: 0 when every server succeeded, 1 when any failed, 2 for bad
// usage.
//
// Threads: call from one thread; run() installs process-wide settings of the protocol library
// (family lookup, ports and time limits, local addresses) before it starts any worker.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vexor::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vexor::cli
