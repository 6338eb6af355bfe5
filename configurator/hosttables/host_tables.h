// Temporary neighbour entries and host routes that let the configurator reach exactly the server
// whose search reply it holds: a permanent neighbour entry by the server's MAC on the interface
// that owns the local address on which the reply arrived (inside the local subnets too, so that
// servers sharing one address each get their own exchanges), and, outside the local subnets, a
// /32 link route in our own table that only this user's device traffic reaches (policy rules by
// uid and device port). What may be added is limited by checkHostEntry (host_entry_rules.h).
//
// A learned neighbour entry is replaced for the exchange; a permanent or static one that we did
// not make, and another user's, are left alone. The route is made only while this process holds
// the neighbour entry for the address. What is added carries a mark (kHostEntryProtocol), is
// written to a record in the state folder (host_entry_record.h), and is removed on a terminating
// signal once installHostEntryCleanup has run, or by the next start after a kill.
//
// Without CAP_NET_ADMIN the changes go through the vexor-hostentry program
// (host_entry_access.h); when that is not possible hostEntriesUnavailableReason says what to do,
// and servers that answer from inside the local subnets can still be reached (without the
// guarantee that a twin at the same address is not answering instead).
//
// Error model: none. Every failure (no rights, no such interface, unreadable tables, a refused
// address) leaves the tables unchanged and is not reported; the exchange that follows fails or
// succeeds on its own. The helpers remove only what they added themselves.
//
// Threads: any thread. The ARP lock serialises every sequence on the neighbour table, the route
// lock every sequence on the route table; the two are never held together.
// All addresses are IPv4 in network byte order.
#pragma once

#include <cstdint>
#include <mutex>

#include "configurator/hosttables/host_entry_access.h"
#include "configurator/hosttables/host_entry_rules.h"

namespace vexor {

void addArpEntry(std::uint32_t server, const MacAddress& mac, std::uint32_t local);
void deleteArpEntry(std::uint32_t server, std::uint32_t local, const MacAddress& mac);
void addHostRoute(std::uint32_t destination, std::uint32_t mask, std::uint32_t nextHop,
                  std::uint32_t local);
// Removes the routes to exactly this destination that addHostRoute made.
void deleteRoutes(std::uint32_t destination);

// Front ends call these two once at start.
//
// installHostEntryCleanup: after the program has set its own signal handlers. For SIGHUP, SIGINT,
// SIGTERM and SIGQUIT (unless ignored) a handler writes the signal number to a pipe, then calls
// the handler the program had set, if any. A thread of ours reads the pipe and removes every entry
// this process made. When the signal had its default action, no entry is made any more and the
// signal is raised again with that action, so the process ends as it would have; otherwise the
// program's own handler decides what follows. In signal context only write() and the program's
// own handler run. A handler the program sets later replaces ours until it puts ours back.
void installHostEntryCleanup();
// Removes the entries that earlier, killed runs of this user recorded, where they still carry
// the mark. Records from another network namespace are dropped without touching the tables.
// Returns how many entries were removed.
int removeLeftoverHostEntries();

// Removes every entry this process made (the signal path; also usable before an orderly exit).
void removeAllHostEntries();

std::mutex& arpLock();
std::mutex& routeLock();

}  // namespace vexor
