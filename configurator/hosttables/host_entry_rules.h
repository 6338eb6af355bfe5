// Which temporary neighbour entries and host routes may be made at all. A search reply is outside
// input: anyone on the LAN can answer a broadcast with any address and MAC, so an entry is made
// only for a server that answered from an address outside every local subnet, and never for an
// address whose traffic belongs to someone else (the gateway, this host, a whole subnet).
//
// checkHostEntry is the one place these rules live; the in-process helpers and the vexor-hostentry
// program both call it on a fresh read of the tables. Pure functions, no I/O, any thread.
// All addresses are IPv4 in network byte order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexor {

using MacAddress = std::array<std::uint8_t, 6>;

// The route protocol number and neighbour protocol (NDA_PROTOCOL) that mark what these helpers
// added, so that only that is ever removed. Not used by any routing daemon.
inline constexpr int kHostEntryProtocol = 211;

// What the checks need from the host's tables.
struct HostTablesView {
    struct Address {
        std::uint32_t local;
        int prefix;
        int ifindex;
        std::uint32_t broadcast;  // 0 when the interface has none
    };
    struct Neighbour {  // any state: permanent, learned, failed
        std::uint32_t address;
        int ifindex;
        std::optional<MacAddress> mac;
        int protocol;
    };
    struct HostRoute {  // a /32 route in the main table
        std::uint32_t address;
        int ifindex;
        int protocol;
    };
    std::vector<Address> addresses;
    std::vector<std::uint32_t> nextHops;  // gateways of every route of every table
    std::vector<Neighbour> neighbours;
    std::vector<HostRoute> hostRoutes;
};

enum class HostEntryKind { Neighbour, Route };

struct HostEntryRequest {
    HostEntryKind kind;
    std::uint32_t address;
    int ifindex;
    MacAddress mac{};  // neighbours only
    int prefix = 32;   // routes only
};

enum class HostEntryRefusal {
    None,
    ZeroAddress,
    Broadcast,
    Multicast,
    Loopback,
    LocalAddress,
    SubnetBroadcast,
    NextHop,
    InsideLocalSubnet,
    WiderThanHost,
    ZeroMac,
    BroadcastMac,
    MulticastMac,
    NoInterface,
    Exists,
};

// Rules, in this order: the address is not 0.0.0.0, 255.255.255.255, multicast (224/4) or
// loopback (127/8); not an address of this host, not the broadcast of a local subnet, not the
// gateway of any route, not inside any local subnet (those are reached by ARP on their own); a
// route is /32; a MAC is not zero, broadcast or multicast; the interface exists; no neighbour entry
// for the address on that interface (in whatever state) or /32 route to it exists already.
HostEntryRefusal checkHostEntry(const HostEntryRequest& request, const HostTablesView& tables);

// One plain phrase for a refusal ("the address is the gateway of a route").
const char* refusalText(HostEntryRefusal refusal);

// Strict text forms: four decimal octets without leading zeros; six pairs of hex digits joined by
// colons; an interface name of 1 to 15 characters without '/', ':' or white space.
std::optional<std::uint32_t> parseIpv4(std::string_view text);
std::string formatIpv4(std::uint32_t address);
std::string formatMac(const MacAddress& mac);
std::optional<MacAddress> parseMac(std::string_view text);
bool validInterfaceName(std::string_view name);

}  // namespace vexor
