// Temporary ARP entries and host routes that let the configurator reach a server whose address
// does not fit any network of this host: a permanent neighbour entry and a /32 link-scope route on
// the interface that owns the local address on which the server's reply arrived.
//
// Error model: none. Every failure (no rights, no such interface, unreadable tables) leaves the
// tables unchanged and is not reported; the exchange that follows fails or succeeds on its own.
// The helpers leave the host's tables as they found them: they add only what is missing and
// remove only what they added themselves, so an entry or route that existed before survives.
//
// Threads: any thread. The ARP lock serialises every sequence on the neighbour table, the route
// lock every sequence on the route table; the two are never held together.
// All addresses are IPv4 in network byte order.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace vexor {

using MacAddress = std::array<std::uint8_t, 6>;

void addArpEntry(std::uint32_t server, const MacAddress& mac, std::uint32_t local);
void deleteArpEntry(std::uint32_t server, std::uint32_t local, const MacAddress& mac);
void addHostRoute(std::uint32_t destination, std::uint32_t mask, std::uint32_t nextHop,
                  std::uint32_t local);
// Removes the routes to exactly this destination that addHostRoute made.
void deleteRoutes(std::uint32_t destination);

std::mutex& arpLock();
std::mutex& routeLock();

}  // namespace vexor
