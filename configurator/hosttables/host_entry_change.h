// Making and removing one marked neighbour entry or host route through netlink (libnl), checked
// against a fresh read of the tables. Used in-process when the process holds CAP_NET_ADMIN, and by
// the vexor-hostentry program otherwise, so both enforce the same rules.
//
// An add never replaces: it creates only what is missing (NLM_F_EXCL) and marks it with
// kHostEntryProtocol. A delete removes only an entry that carries that mark (and, for a neighbour,
// the given MAC); anything else is left alone and reported.
//
// Error model: a HostEntryStatus; its values are also the exit codes of vexor-hostentry.
// Threads: any thread; each call opens its own netlink socket. Addresses in network byte order.
#pragma once

#include <cstdint>

#include "configurator/hosttables/host_entry_rules.h"

namespace vexor {

enum class HostEntryStatus : int {
    Done = 0,
    Usage = 2,          // wrong command or number of arguments
    BadAddress = 3,     // not a dotted IPv4 address
    BadMac = 4,         // not six colon-separated hex pairs
    NoInterface = 5,    // no interface of that name
    Refused = 6,        // the rules forbid an entry for this address or MAC
    Exists = 7,         // add: an entry exists already and is left as it is
    Missing = 8,        // delete: there is no such entry
    NotOurs = 9,        // delete: the entry was not made by these helpers
    TablesFailed = 10,  // the tables could not be read or the kernel refused the change
    NotPermitted = 11,  // no CAP_NET_ADMIN
};

enum class HostEntryOp { AddNeighbour, DeleteNeighbour, AddRoute, DeleteRoute };

struct HostEntryChange {
    HostEntryOp op;
    std::uint32_t address;
    int ifindex;
    MacAddress mac{};  // neighbours only
};

struct HostEntryOutcome {
    HostEntryStatus status;
    HostEntryRefusal refusal = HostEntryRefusal::None;  // why, when status is Refused
};

// Reads the address, route and neighbour tables (needs no capability). False when unreadable.
bool readHostTables(HostTablesView& tables);

HostEntryOutcome changeHostEntry(const HostEntryChange& change);

// The one-line text for an outcome, without the program name.
const char* outcomeText(const HostEntryOutcome& outcome);

}  // namespace vexor
