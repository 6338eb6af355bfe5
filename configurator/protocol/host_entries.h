// The fixed pattern around every unicast exchange with a server that is not Fixed: add the ARP
// entry and the host route before, delete the routes and the ARP entry after.
//
// The table operations go through HostTableOps so that tests (and anything that must not touch
// the host's tables) can put recording stand-ins in place; the default ops are the real helpers
// of configurator/hosttables. Install replacements before any operation runs.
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

// nullptr restores the real helpers.
void setHostTableOps(const HostTableOps* ops);
const HostTableOps& hostTableOps();

// Adds the entries for the record's reply address, MAC and local address (unless it is Fixed) and
// removes them when it goes out of scope. The values are taken at construction, so an exchange
// that changes the record's addresses still removes exactly what was added.
class TemporaryHostEntries {
public:
    explicit TemporaryHostEntries(const ServerRecord& record);
    ~TemporaryHostEntries();
    TemporaryHostEntries(const TemporaryHostEntries&) = delete;
    TemporaryHostEntries& operator=(const TemporaryHostEntries&) = delete;

private:
    bool active_;
    std::uint32_t server_;
    std::uint32_t local_;
    MacAddress mac_;
};

}  // namespace vexor
