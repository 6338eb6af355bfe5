// A record of the entries this process has made, so that a later run can remove what a killed one
// left behind. One file per process, host-entries-PID, in $XDG_STATE_HOME/vexor-configurator
// (else ~/.local/state/vexor-configurator; the folder is made with mode 0700). It names the
// process (pid and start time, so a reused pid is told apart) and its network namespace, then one
// line per entry:
//     neigh ADDRESS MAC IFNAME
//     route ADDRESS IFNAME
// An entry is written before it is made and dropped after it is removed; the file goes when it is
// empty. The kernel-side mark (kHostEntryProtocol) decides what may really be removed: a record
// only says where to look.
//
// Threads: any thread; writes are serialised inside. Failures to write are not reported (the
// entries still work; only the recovery after a kill is lost).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "configurator/hosttables/host_entry_rules.h"

namespace vexor {

struct RecordedEntry {
    bool neighbour;
    std::uint32_t address;
    MacAddress mac;  // neighbours only
    std::string ifname;
    bool operator==(const RecordedEntry&) const = default;
};

void noteHostEntry(const RecordedEntry& entry);
void forgetHostEntry(const RecordedEntry& entry);

// The record of a process that has ended.
struct LeftoverRecord {
    std::string path;
    bool sameNetworkNamespace;
    std::vector<RecordedEntry> entries;
};
std::vector<LeftoverRecord> findLeftoverRecords();

// Empty when neither XDG_STATE_HOME nor HOME is set.
std::string hostEntryStateFolder();

}  // namespace vexor
