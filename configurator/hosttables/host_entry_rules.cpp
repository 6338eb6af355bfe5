/*
 * Implements the checks declared alongside: checkHostEntry runs a fixed sequence of private checks
 * over one HostTablesView and returns the first refusal it meets, so the order decides which
 * reason a caller sees. The address comes first, then the route shape or the MAC, then the
 * interface, then existing entries. Ownership is never stored here; it is read from the tables,
 * where our policy rules carry the owning uid, through entryOwners and ownedOnlyBy, which the
 * neighbour check, the route check and staleEntries all rely on. The rest are text helpers:
 * refusal phrases and strict parsing and formatting of addresses, MACs and interface names.
 */
#include "configurator/hosttables/host_entry_rules.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vexor {
namespace {

std::uint32_t maskOf(int prefix) {
    const std::uint32_t host = prefix <= 0 ? 0 : prefix >= 32 ? ~0u : ~0u << (32 - prefix);
    return htonl(host);
}

bool insideLocalSubnet(std::uint32_t address, const HostTablesView& tables) {
    return std::any_of(tables.addresses.begin(), tables.addresses.end(), [&](const auto& a) {
        const std::uint32_t mask = maskOf(a.prefix);
        return (address & mask) == (a.local & mask);
    });
}

HostEntryRefusal checkAddress(std::uint32_t address, const HostTablesView& tables) {
    const std::uint32_t host = ntohl(address);
    if (host == 0) return HostEntryRefusal::ZeroAddress;
    if (host == 0xFFFFFFFFu) return HostEntryRefusal::Broadcast;
    if ((host >> 24) == 0) return HostEntryRefusal::ZeroNetwork;
    if ((host >> 28) == 0xE) return HostEntryRefusal::Multicast;
    if ((host >> 28) == 0xF) return HostEntryRefusal::Reserved;
    if ((host >> 24) == 127) return HostEntryRefusal::Loopback;
    // An exact match with any local address is reported before the subnet broadcast and gateway
    // tests.
    for (const auto& a : tables.addresses)
        if (a.local == address) return HostEntryRefusal::LocalAddress;
    for (const auto& a : tables.addresses) {
        const std::uint32_t mask = maskOf(a.prefix);
        const bool subnetBroadcast = a.prefix <= 30 && address == ((a.local & mask) | ~mask);
        if (subnetBroadcast || (a.broadcast != 0 && address == a.broadcast))
            return HostEntryRefusal::SubnetBroadcast;
    }
    // A gateway of any route in any table counts.
    if (std::find(tables.nextHops.begin(), tables.nextHops.end(), address) != tables.nextHops.end())
        return HostEntryRefusal::NextHop;
    return HostEntryRefusal::None;
}

HostEntryRefusal checkMac(const MacAddress& mac) {
    if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; }))
        return HostEntryRefusal::ZeroMac;
    // The all-0xFF test comes before the group-bit test, so ff:ff:ff:ff:ff:ff is reported as
    // BroadcastMac and not as MulticastMac.
    if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0xFF; }))
        return HostEntryRefusal::BroadcastMac;
    // The low bit of the first octet is the group bit: 01:00:5e:00:00:01 is refused here.
    if (mac[0] & 0x01) return HostEntryRefusal::MulticastMac;
    return HostEntryRefusal::None;
}

HostEntryRefusal checkLink(int ifindex, const HostTablesView& tables) {
    // An index of 0 or below never names an interface; any other index must also appear among the
    // links in the view.
    if (ifindex <= 0) return HostEntryRefusal::NoInterface;
    const auto link = std::find_if(tables.links.begin(), tables.links.end(),
                                   [&](const auto& l) { return l.ifindex == ifindex; });
    if (link == tables.links.end()) return HostEntryRefusal::NoInterface;
    // A link flagged IFF_NOARP is refused as NotEthernet even when its type is ARPHRD_ETHER; the
    // up test comes after, so a down non-Ethernet link reports NotEthernet.
    if (link->type != ARPHRD_ETHER || (link->flags & IFF_NOARP))
        return HostEntryRefusal::NotEthernet;
    if (!(link->flags & IFF_UP)) return HostEntryRefusal::InterfaceDown;
    return HostEntryRefusal::None;
}

HostEntryRefusal checkExistingNeighbour(const HostEntryRequest& request,
                                        const HostTablesView& tables) {
    // Only entries for the same address on the same interface matter. The first one of ours, or
    // the first foreign static one, decides; learned entries are passed over.
    for (const auto& n : tables.neighbours) {
        if (n.address != request.address || n.ifindex != request.ifindex) continue;
        // Our own entry gives Exists when this uid or nobody owns the address's rules, and
        // OtherUser when another uid does.
        if (n.protocol == kHostEntryProtocol)
            return ownedOnlyBy(request.address, request.uid, tables) ? HostEntryRefusal::Exists
                                                                     : HostEntryRefusal::OtherUser;
        // A foreign entry in the PERMANENT or NOARP state is a static entry that someone else
        // made.
        if (n.state & (NUD_PERMANENT | NUD_NOARP)) return HostEntryRefusal::StaticEntry;
    }
    return HostEntryRefusal::None;  // none, or learned: replaced for the exchange
}

HostEntryRefusal checkRouteNeighbour(const HostEntryRequest& request,
                                     const HostTablesView& tables) {
    // Stricter than ownedOnlyBy: there must be exactly one owner and it must be the caller's uid,
    // so an address nobody owns yet gives NoNeighbour. Our neighbour entry must also sit on the
    // interface the route asks for.
    const auto owners = entryOwners(request.address, tables);
    const bool ours = owners.size() == 1 && owners[0] == request.uid &&
                      std::any_of(tables.neighbours.begin(), tables.neighbours.end(), [&](auto& n) {
                          return n.address == request.address && n.ifindex == request.ifindex &&
                                 n.protocol == kHostEntryProtocol;
                      });
    if (!ours) return HostEntryRefusal::NoNeighbour;
    // A route to the address in our table counts on whatever interface it is.
    const bool exists = std::any_of(
        tables.hostRoutes.begin(), tables.hostRoutes.end(),
        [&](const auto& r) { return r.address == request.address && r.table == kHostEntryTable; });
    return exists ? HostEntryRefusal::Exists : HostEntryRefusal::None;
}

}  // namespace

HostEntryRefusal checkHostEntry(const HostEntryRequest& request, const HostTablesView& tables) {
    if (HostEntryRefusal r = checkAddress(request.address, tables); r != HostEntryRefusal::None)
        return r;
    const bool neighbour = request.kind == HostEntryKind::Neighbour;
    const bool inside = insideLocalSubnet(request.address, tables);
    // The route shape is tested before the MAC and the link, so a wide route reports WiderThanHost
    // before anything about its interface.
    if (!neighbour && request.prefix != 32) return HostEntryRefusal::WiderThanHost;
    if (!neighbour && inside) return HostEntryRefusal::InsideLocalSubnet;
    if (neighbour) {
        if (HostEntryRefusal r = checkMac(request.mac); r != HostEntryRefusal::None) return r;
    }
    if (HostEntryRefusal r = checkLink(request.ifindex, tables); r != HostEntryRefusal::None)
        return r;
    // Routes are decided by ownership alone; the connected-peer rule applies only to neighbour
    // entries inside a local subnet.
    if (!neighbour) return checkRouteNeighbour(request, tables);
    // A neighbour entry inside a subnet is host-wide: never for a peer someone is talking to.
    if (inside && std::find(tables.connectedPeers.begin(), tables.connectedPeers.end(),
                            request.address) != tables.connectedPeers.end())
        return HostEntryRefusal::Connected;
    return checkExistingNeighbour(request, tables);
}

// The five listed refusals depend on entries and sockets that other processes change, so a fresh
// read may give another answer. None is not a refusal, and every other value is final.
bool refusalIsFinal(HostEntryRefusal refusal) {
    switch (refusal) {
        case HostEntryRefusal::Connected:
        case HostEntryRefusal::StaticEntry:
        case HostEntryRefusal::OtherUser:
        case HostEntryRefusal::NoNeighbour:
        case HostEntryRefusal::Exists:
            return false;
        default:
            return refusal != HostEntryRefusal::None;
    }
}

// Each uid is listed once, in the order first seen, so one user's two rules for an address (UDP
// and TCP) give one owner. Rules without a single uid, or not both in our table and with our
// protocol, are ignored.
std::vector<std::uint32_t> entryOwners(std::uint32_t address, const HostTablesView& tables) {
    std::vector<std::uint32_t> owners;
    for (const auto& r : tables.rules) {
        if (r.address != address || r.protocol != kHostEntryProtocol ||
            r.table != kHostEntryTable || !r.uid)
            continue;
        if (std::find(owners.begin(), owners.end(), *r.uid) == owners.end())
            owners.push_back(*r.uid);
    }
    return owners;
}

// all_of over an empty list is true, so an address without owners counts as owned by `uid`;
// checkExistingNeighbour and staleEntries depend on this.
bool ownedOnlyBy(std::uint32_t address, std::uint32_t uid, const HostTablesView& tables) {
    const auto owners = entryOwners(address, tables);
    return std::all_of(owners.begin(), owners.end(), [&](std::uint32_t o) { return o == uid; });
}

// The age threshold is inclusive, so an entry aged exactly 600 seconds is stale. Entries without a
// known MAC, and entries still owned by another user, are never returned.
std::vector<StaleEntry> staleEntries(std::uint32_t uid, const HostTablesView& tables) {
    std::vector<StaleEntry> stale;
    for (const auto& n : tables.neighbours) {
        if (n.protocol != kHostEntryProtocol || n.ageSeconds < kStaleEntrySeconds || !n.mac ||
            !ownedOnlyBy(n.address, uid, tables))
            continue;
        stale.push_back({n.address, n.ifindex, *n.mac});
    }
    return stale;
}

const char* refusalText(HostEntryRefusal refusal) {
    switch (refusal) {
        case HostEntryRefusal::None:
            return "allowed";
        case HostEntryRefusal::ZeroAddress:
            return "the address is 0.0.0.0";
        case HostEntryRefusal::ZeroNetwork:
            return "the address is in the zero network 0.0.0.0/8";
        case HostEntryRefusal::Reserved:
            return "the address is in the reserved range 240.0.0.0/4";
        case HostEntryRefusal::Broadcast:
            return "the address is the broadcast address";
        case HostEntryRefusal::Multicast:
            return "the address is a multicast address";
        case HostEntryRefusal::Loopback:
            return "the address is a loopback address";
        case HostEntryRefusal::LocalAddress:
            return "the address belongs to this computer";
        case HostEntryRefusal::SubnetBroadcast:
            return "the address is the broadcast address of a local subnet";
        case HostEntryRefusal::NextHop:
            return "the address is the gateway of a route";
        case HostEntryRefusal::InsideLocalSubnet:
            return "the address is inside a local subnet and needs no route";
        case HostEntryRefusal::WiderThanHost:
            return "only /32 host routes are made";
        case HostEntryRefusal::ZeroMac:
            return "the MAC address is zero";
        case HostEntryRefusal::BroadcastMac:
            return "the MAC address is the broadcast address";
        case HostEntryRefusal::MulticastMac:
            return "the MAC address is a multicast address";
        case HostEntryRefusal::NoInterface:
            return "no such interface";
        case HostEntryRefusal::NotEthernet:
            return "the interface is not an Ethernet link that uses ARP";
        case HostEntryRefusal::InterfaceDown:
            return "the interface is down";
        case HostEntryRefusal::Connected:
            return "this computer is connected to the address";
        case HostEntryRefusal::StaticEntry:
            return "a permanent entry for the address exists that vexor-hostentry did not make";
        case HostEntryRefusal::OtherUser:
            return "another user's entry for the address exists";
        case HostEntryRefusal::NoNeighbour:
            return "this user holds no neighbour entry of ours for the address";
        case HostEntryRefusal::Exists:
            return "an entry for the address exists already";
    }
    // Reached only for a value outside the enumerators, such as a cast integer.
    return "refused";
}

// Converts through the shared address helpers into network order, the byte order every other
// function here expects; rejected text gives nullopt.
std::optional<std::uint32_t> parseIpv4(std::string_view text) {
    const auto address = ov::parseDotted(text);
    return address ? std::optional(address->networkOrder()) : std::nullopt;
}

std::string formatIpv4(std::uint32_t address) {
    return ov::dottedText(ov::Ipv4Address::fromNetworkOrder(address));
}

std::string formatMac(const MacAddress& mac) {
    return ov::macText(mac, ov::HexCase::Lower);
}

std::optional<MacAddress> parseMac(std::string_view text) {
    return ov::parseMac(text, ":");
}

// The limit of 15 leaves room for the terminating NUL in the kernel's 16-byte interface name.
// Slash, colon, white space, control characters and DEL are refused anywhere in the name.
bool validInterfaceName(std::string_view name) {
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == ':' || std::isspace(static_cast<unsigned char>(c)) ||
               static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

}  // namespace vexor
