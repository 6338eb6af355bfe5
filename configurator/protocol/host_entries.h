// The fixed pattern around every unicast exchange with a server that is not Fixed: add the ARP
// entry and the host route before, delete the routes and the ARP entry after.
//
// The table operations go through HostTableOps, which the caller's ProtocolContext carries, so
// that tests (and anything that must not touch the host's tables) can put recording stand-ins in
// place; kRealHostTableOps are the helpers of configurator/hosttables.
//
// Error model: none; the helpers report no failure (host_tables.h), the exchange inside the
// bracket fails or succeeds on its own. Threads: an object belongs to the thread that made it; the
// helpers serialise their own table changes.
#pragma once

#include <cstdint>

#include "configurator/hosttables/host_tables.h"
#include "configurator/protocol/server_record.h"

namespace vexor {

struct HostTableOps {
    void (*addArpEntry)(std::uint32_t server, const MacAddress& mac, std::uint32_t local);
    void (*deleteArpEntry)(std::uint32_t server, std::uint32_t local, const MacAddress& mac);
    void (*addHostRoute)(std::uint32_t destination, std::uint32_t mask, std::uint32_t nextHop,
                         std::uint32_t local);
    void (*deleteRoutes)(std::uint32_t destination);
};

inline constexpr HostTableOps kRealHostTableOps{&addArpEntry, &deleteArpEntry, &addHostRoute,
                                                &deleteRoutes};

// Adds the entries for the record's reply address, MAC and local address (unless it is Fixed) and
// removes them when it goes out of scope. The operations and values are taken at construction, so
// an exchange that changes the record's addresses still removes exactly what was added.
class TemporaryHostEntries {
public:
    TemporaryHostEntries(const HostTableOps& ops, const ServerRecord& record);
    ~TemporaryHostEntries();
    TemporaryHostEntries(const TemporaryHostEntries&) = delete;
    TemporaryHostEntries& operator=(const TemporaryHostEntries&) = delete;

private:
    HostTableOps ops_;
    bool active_;
    std::uint32_t server_;
    std::uint32_t local_;
    MacAddress mac_;
};

}  // namespace vexor
