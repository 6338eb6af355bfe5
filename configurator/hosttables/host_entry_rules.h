// Which temporary neighbour entries and host routes may be made at all. A search reply is outside
// input: anyone on the LAN can answer a broadcast with any address and MAC. So an entry never
// names an address whose traffic belongs to someone else (the gateway, this host, a broadcast),
// never takes over a static entry that somebody else made or another user's entry, and inside a
// local subnet never an address this host is talking to right now.
//
// The entries of one exchange with a server at X (MAC M, reached on interface I):
//   - a permanent neighbour entry X -> M on I, inside the local subnets too, so that two servers
//     that share an address each get their own exchanges; it replaces a learned entry for the
//     exchange only (the kernel learns the address again afterwards);
//   - two policy rules for the caller's uid, to X/32 for UDP port 1029 and TCP port 4000, that
//     look up a routing table of our own; they also say, in the kernel, which user owns the
//     entries for X, so that no other user can remove or replace them;
//   - outside the local subnets, a /32 link route to X on I in that table: only the caller's own
//     device traffic follows it; every other program and port keeps reaching X as before.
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

#include "common/net_address.h"

namespace vexor {

using ov::MacAddress;

// The route, rule and neighbour protocol (NDA_PROTOCOL) that mark what these helpers added, so
// that only that is ever removed. Not used by any routing daemon.
inline constexpr int kHostEntryProtocol = 211;
// Our routing table and the priority of our rules: ahead of the main table and of the policy
// rules that VPN clients add (from about 5000 up), behind the local table.
inline constexpr std::uint32_t kHostEntryTable = 2110;
inline constexpr std::uint32_t kHostEntryRulePriority = 2110;
// The device ports whose traffic the rules send to our table.
inline constexpr std::uint16_t kDatagramPort = 1029;
inline constexpr std::uint16_t kConsolePort = 4000;
// An entry of ours older than this belongs to an operation that cannot still be running (the
// longest, a firmware upload, ends well within it): whoever calls next removes it.
inline constexpr int kStaleEntrySeconds = 600;

// What the checks need from the host's tables.
struct HostTablesView {
    struct Address {
        std::uint32_t local;
        int prefix;
        int ifindex;
        std::uint32_t broadcast;  // 0 when the interface has none
    };
    struct Link {
        int ifindex;
        unsigned short type;  // ARPHRD_*
        unsigned flags;       // IFF_*
    };
    struct Neighbour {  // any state: permanent, learned, failed
        std::uint32_t address;
        int ifindex;
        std::optional<MacAddress> mac;
        int protocol;
        unsigned state = 0;  // NUD_*
        int ageSeconds = 0;  // since the entry was last changed
    };
    struct HostRoute {  // a /32 route in our table
        std::uint32_t address;
        int ifindex;
        int protocol;
        std::uint32_t table;
    };
    struct Rule {  // a rule for one destination address (dst /32)
        std::uint32_t address;
        std::uint32_t table;
        int protocol;
        std::uint32_t priority;
        std::optional<std::uint32_t> uid;  // set when the rule covers exactly one uid
        int ipProtocol;                    // 0 when the rule has none
        std::uint16_t port;                // destination port, 0 when none or a range
    };
    std::vector<Address> addresses;
    std::vector<Link> links;
    std::vector<std::uint32_t> nextHops;  // gateways of every route of every table
    std::vector<Neighbour> neighbours;
    std::vector<HostRoute> hostRoutes;
    std::vector<Rule> rules;
    std::vector<std::uint32_t> connectedPeers;  // remote ends of this host's live sockets
};

enum class HostEntryKind { Neighbour, Route };

struct HostEntryRequest {
    HostEntryKind kind;
    std::uint32_t address;
    int ifindex;
    MacAddress mac{};  // neighbours only
    int prefix = 32;   // routes only
    std::uint32_t uid = 0;
};

enum class HostEntryRefusal {
    None,
    ZeroAddress,
    ZeroNetwork,
    Reserved,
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
    NotEthernet,
    InterfaceDown,
    Connected,
    StaticEntry,
    OtherUser,
    NoNeighbour,
    Exists,
};

// Rules, in this order: the address is not 0.0.0.0, 255.255.255.255, in 0/8, 240/4, multicast
// (224/4) or loopback (127/8); not an address of this host, not the broadcast of a local subnet,
// not the gateway of any route; a route is /32 and never for an address inside a local subnet
// (those are on the link already); a MAC is not zero, broadcast or multicast; the interface
// exists, is up and is an Ethernet link that uses ARP.
// A neighbour entry: inside a local subnet the host has no live connection to the address; an
// existing entry on the interface is learned (it is replaced), not permanent or static unless we
// made it, and what we made is not another user's (OtherUser) nor still in use (Exists).
// A route: this uid holds our neighbour entry for the address on that interface (NoNeighbour),
// and our table has no route to it yet (Exists).
HostEntryRefusal checkHostEntry(const HostEntryRequest& request, const HostTablesView& tables);

// Whether the refusal follows from the address, MAC and interface alone, not from entries that
// other processes make and remove: a caller may then skip asking a helper program.
bool refusalIsFinal(HostEntryRefusal refusal);

// The users whose rules of ours name the address: the owners of its entries.
std::vector<std::uint32_t> entryOwners(std::uint32_t address, const HostTablesView& tables);
// Whether no user but `uid` owns the address's entries (true when nobody does).
bool ownedOnlyBy(std::uint32_t address, std::uint32_t uid, const HostTablesView& tables);

// The addresses (and interfaces) of our neighbour entries that `uid` owns, or that nobody owns
// any more, and that are older than kStaleEntrySeconds.
struct StaleEntry {
    std::uint32_t address;
    int ifindex;
    MacAddress mac;
};
std::vector<StaleEntry> staleEntries(std::uint32_t uid, const HostTablesView& tables);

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
