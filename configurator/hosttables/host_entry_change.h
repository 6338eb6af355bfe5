// Making and removing one marked neighbour entry or host route through netlink (libnl), checked
// against a fresh read of the tables, for one calling user. Used in-process when the process holds
// CAP_NET_ADMIN, and by the vexor-hostentry program otherwise, so both enforce the same rules.
//
// Adding a neighbour entry first makes the caller's two policy rules for the address (which also
// record, in the kernel, who owns the entries), then the entry itself: a learned entry is deleted
// and ours created with NLM_F_EXCL, so that of two callers racing for one address only one wins.
// A route goes into our own table, only for a caller who holds our neighbour entry. Nothing that
// is permanent and not ours, and nothing of another user's, is ever replaced or removed. Before an
// add, the caller's own entries that are older than kStaleEntrySeconds are removed.
// Deleting a neighbour entry also removes the caller's rules for the address.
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
    NotOurs = 9,        // delete: the entry was not made by these helpers for this user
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

// Reads the address, link, route, rule and neighbour tables and this host's live sockets (needs no
// capability). False when unreadable.
bool readHostTables(HostTablesView& tables);

HostEntryOutcome changeHostEntry(const HostEntryChange& change, std::uint32_t uid);

// The one-line text for an outcome, without the program name.
const char* outcomeText(const HostEntryOutcome& outcome);

}  // namespace vexor
