// Who makes the change: this process through libnl when it holds CAP_NET_ADMIN, the
// vexor-hostentry program (which alone carries the capability) otherwise.
//
// The helper is looked for in $VEXOR_HOSTENTRY when that is set (and only there), else next to the
// running program, else in the installed libexec and bin folders. It is started with posix_spawn,
// a fixed argument list, an empty environment and stderr on /dev/null; its exit code is a
// HostEntryStatus. A helper that does not answer within 5 s is killed.
//
// Threads: any thread. No locks are held here; callers serialise with the ARP and route locks.
#pragma once

#include <string>

#include "configurator/hosttables/host_entry_change.h"

namespace vexor {

bool holdsNetAdmin();

// Makes or removes the entry in-process or through the helper. An add is checked against the
// rules here first, so a refused address costs no helper start.
HostEntryOutcome applyHostEntry(const HostEntryChange& change);

// Empty when entries can be made; otherwise one plain sentence on what to do. Asks the helper
// (vexor-hostentry --check) the first time and after a failed run; changes nothing.
std::string hostEntriesUnavailableReason();

// The same text, but only the first time it is not empty in this process: for front ends that
// say it once.
std::string takeHostEntriesNotice();

}  // namespace vexor
