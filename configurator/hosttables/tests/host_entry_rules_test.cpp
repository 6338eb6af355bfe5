// The rules that decide which neighbour entries and host routes may be made, on a fixed picture of
// the tables, and the strict text forms the helper program accepts.
#include "configurator/hosttables/host_entry_rules.h"

#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>

namespace vexor {
namespace {

// Turns dotted text into the network-order value the rules work on; every address the cases pass
// is well formed, so the parsed value is always present.
std::uint32_t ip(const char* text) {
    return *parseIpv4(text);
}

// The first byte 0x02 has the group bit (0x01) clear, so this MAC passes the MAC checks; the
// "group bit only" case sets that one bit, giving 0x03, and is refused.
constexpr MacAddress kMac{0x02, 0x7C, 0x4B, 0x04, 0x12, 0x34};

// The user every request is made for; rules naming uid 0 stand for another user.
constexpr std::uint32_t kUid = 1000;

// A rule of ours for the address and user, as the helpers make them.
HostTablesView::Rule ruleOf(const char* address, std::uint32_t uid) {
    // Fields in order: address, table, mark, priority, owner uid, IP protocol 17 (UDP) and the
    // datagram port, matching what the helpers install.
    return {ip(address), kHostEntryTable, kHostEntryProtocol, kHostEntryRulePriority, uid, 17,
            kDatagramPort};
}

// A host with a /24 on Ethernet interface 2, a /16 on 3 and a /32 on 4, a loopback (1), a tunnel
// (5) and an Ethernet link that is down (6); a gateway in the /24 and one reached on-link outside
// every subnet; entries of several kinds, ours and others'.
HostTablesView host() {
    HostTablesView t;
    // Address, prefix, interface index and subnet broadcast; the /32 has no broadcast (0), so only
    // its own address is refused there.
    t.addresses = {{ip("10.77.0.1"), 24, 2, ip("10.77.0.255")},
                   {ip("192.168.5.10"), 16, 3, ip("192.168.255.255")},
                   {ip("172.16.0.9"), 32, 4, 0}};
    // Interface 6 lacks IFF_UP and gives InterfaceDown; 1 and 5 are not Ethernet and give
    // NotEthernet.
    t.links = {{1, ARPHRD_LOOPBACK, IFF_UP | IFF_LOOPBACK},
               {2, ARPHRD_ETHER, IFF_UP},
               {3, ARPHRD_ETHER, IFF_UP},
               {4, ARPHRD_ETHER, IFF_UP},
               {5, ARPHRD_NONE, IFF_UP | IFF_NOARP},
               {6, ARPHRD_ETHER, 0}};
    t.nextHops = {ip("10.77.0.254"), ip("10.200.0.1")};
    // Protocol 0 marks entries we did not make; .33 to .35 carry our mark and differ only in the
    // rules and routes below.
    t.neighbours = {{ip("10.99.0.7"), 2, kMac, 0, NUD_STALE},
                    {ip("10.77.0.30"), 2, kMac, 0, NUD_REACHABLE},
                    {ip("10.77.0.31"), 2, kMac, 0, NUD_PERMANENT},
                    {ip("10.99.0.32"), 2, kMac, 0, NUD_NOARP},
                    {ip("10.99.0.33"), 2, kMac, kHostEntryProtocol, NUD_PERMANENT},
                    {ip("10.99.0.34"), 2, kMac, kHostEntryProtocol, NUD_PERMANENT},
                    {ip("10.99.0.35"), 2, kMac, kHostEntryProtocol, NUD_PERMANENT}};
    // .33 and .35 belong to this user, .34 to uid 0, which makes a neighbour request for .34
    // OtherUser and a route request for it NoNeighbour.
    t.rules = {ruleOf("10.99.0.33", kUid), ruleOf("10.99.0.34", 0), ruleOf("10.99.0.35", kUid)};
    // Only .35 already has our route, so a route for .35 is Exists while one for .33 is allowed.
    t.hostRoutes = {{ip("10.99.0.35"), 2, kHostEntryProtocol, kHostEntryTable}};
    // .40 is inside the /24 and refused as Connected; .41 is outside every subnet and allowed.
    t.connectedPeers = {ip("10.77.0.40"), ip("10.99.0.41")};
    return t;
}

// The defaults describe a request that would pass, so each row changes only the field it tests.
struct Case {
    const char* name;
    HostEntryKind kind;
    const char* address;
    HostEntryRefusal expected;
    MacAddress mac = kMac;
    int ifindex = 2;
    int prefix = 32;
};

constexpr auto N = HostEntryKind::Neighbour;
constexpr auto R = HostEntryKind::Route;
using X = HostEntryRefusal;

const Case kCases[] = {
    {"zero", N, "0.0.0.0", X::ZeroAddress},
    {"zero network", N, "0.1.2.3", X::ZeroNetwork},
    {"reserved", N, "240.0.0.1", X::Reserved},
    {"reserved top", R, "255.255.255.254", X::Reserved},
    {"limited broadcast", R, "255.255.255.255", X::Broadcast},
    {"multicast", N, "224.0.0.1", X::Multicast},
    {"multicast top", R, "239.255.255.250", X::Multicast},
    {"loopback", N, "127.0.0.1", X::Loopback},
    {"loopback other", R, "127.5.5.5", X::Loopback},
    {"own address", N, "10.77.0.1", X::LocalAddress},
    {"own address on another interface", R, "192.168.5.10", X::LocalAddress},
    {"own /32 address", N, "172.16.0.9", X::LocalAddress},
    {"subnet broadcast", N, "10.77.0.255", X::SubnetBroadcast},
    {"other subnet's broadcast", R, "192.168.255.255", X::SubnetBroadcast},
    {"gateway", N, "10.77.0.254", X::NextHop},
    {"gateway as route", R, "10.77.0.254", X::NextHop},
    {"on-link gateway outside the subnets", N, "10.200.0.1", X::NextHop},
    {"route inside the subnet", R, "10.77.0.20", X::InsideLocalSubnet},
    {"route inside the other subnet", R, "192.168.9.9", X::InsideLocalSubnet},
    {"route wider than /32", R, "10.99.0.0", X::WiderThanHost, kMac, 2, 24},
    {"zero MAC", N, "10.99.0.5", X::ZeroMac, {0, 0, 0, 0, 0, 0}},
    {"broadcast MAC", N, "10.99.0.5", X::BroadcastMac, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"multicast MAC", N, "10.99.0.5", X::MulticastMac, {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}},
    {"group bit only", N, "10.99.0.5", X::MulticastMac, {0x03, 0x7C, 0x4B, 0x04, 0x12, 0x34}},
    {"no interface", N, "10.99.0.5", X::NoInterface, kMac, 0},
    {"unknown interface", N, "10.99.0.5", X::NoInterface, kMac, 9},
    {"loopback link", N, "10.99.0.5", X::NotEthernet, kMac, 1},
    {"tunnel without ARP", R, "10.99.0.5", X::NotEthernet, kMac, 5},
    {"link down", N, "10.99.0.5", X::InterfaceDown, kMac, 6},
    {"connected peer inside the subnet", N, "10.77.0.40", X::Connected},
    {"permanent entry of someone else's", N, "10.77.0.31", X::StaticEntry},
    {"noarp entry of someone else's", N, "10.99.0.32", X::StaticEntry},
    {"our entry, this user's, in use", N, "10.99.0.33", X::Exists},
    {"our entry, another user's", N, "10.99.0.34", X::OtherUser},
    {"route without our neighbour entry", R, "10.99.0.5", X::NoNeighbour},
    {"route to another user's entry", R, "10.99.0.34", X::NoNeighbour},
    {"route on another interface than the entry", R, "10.99.0.33", X::NoNeighbour, kMac, 3},
    {"our route exists", R, "10.99.0.35", X::Exists},
    // The feature: any server, inside or outside the subnets, by its MAC.
    {"foreign server", N, "10.99.0.5", X::None},
    {"foreign server's route", R, "10.99.0.33", X::None},
    {"twin inside the subnet", N, "10.77.0.20", X::None},
    {"learned entry is replaced", N, "10.99.0.7", X::None},
    {"learned entry inside the subnet", N, "10.77.0.30", X::None},
    {"connected peer outside the subnets", N, "10.99.0.41", X::None},
    {"a route elsewhere in the main table", N, "10.99.0.8", X::None},
    {"link-local factory address", N, "169.254.1.1", X::None},
};

// SCOPED_TRACE names the failing row, and the refusal text of the expected value is printed beside
// it.
TEST(HostEntryRules, EachCaseGetsItsReason) {
    const HostTablesView tables = host();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HostEntryRequest request{c.kind, ip(c.address), c.ifindex, c.mac, c.prefix, kUid};
        EXPECT_EQ(checkHostEntry(request, tables), c.expected) << refusalText(c.expected);
    }
}

// The rules name the owner; entries of ours are stale only after their time, and only for their
// owner (or for anybody once no rule names an owner).
TEST(HostEntryRules, OwnersAndStaleEntries) {
    HostTablesView t = host();
    EXPECT_EQ(entryOwners(ip("10.99.0.33"), t), std::vector<std::uint32_t>{kUid});
    EXPECT_TRUE(entryOwners(ip("10.99.0.5"), t).empty());
    EXPECT_TRUE(staleEntries(kUid, t).empty());
    // Ageing every entry to exactly kStaleEntrySeconds makes them all old enough, so only the mark
    // and the owner decide which entries count.
    for (auto& n : t.neighbours) n.ageSeconds = kStaleEntrySeconds;
    // Added without a rule, .36 has no owner and is therefore stale for every user.
    t.neighbours.push_back(
        {ip("10.99.0.36"), 2, kMac, kHostEntryProtocol, NUD_PERMANENT, kStaleEntrySeconds});
    std::vector<std::uint32_t> stale;
    for (const StaleEntry& e : staleEntries(kUid, t)) stale.push_back(e.address);
    // This user gets .33 and .35 through its own rules and .36 as ownerless; .34 belongs to uid 0,
    // and the unmarked entries never appear, however old.
    EXPECT_EQ(stale, (std::vector<std::uint32_t>{ip("10.99.0.33"), ip("10.99.0.35"),
                                                 ip("10.99.0.36")}));
    // For uid 0 the result is .34 through its rule plus the ownerless .36.
    EXPECT_EQ(staleEntries(0, t).size(), 2u);  // 10.99.0.34 and the ownerless one
}

// With no addresses there are no local, subnet or next-hop refusals, so only the fixed address and
// MAC classes remain.
TEST(HostEntryRules, AHostWithoutAddressesStillRefusesTheFixedClasses) {
    HostTablesView none;
    none.links = {{2, ARPHRD_ETHER, IFF_UP}};
    EXPECT_EQ(checkHostEntry({N, ip("10.99.0.5"), 2, kMac}, none), X::None);
    EXPECT_EQ(checkHostEntry({N, ip("224.1.2.3"), 2, kMac}, none), X::Multicast);
    EXPECT_EQ(checkHostEntry({N, ip("10.99.0.5"), 2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, none),
              X::BroadcastMac);
}

TEST(HostEntryText, StrictForms) {
    for (const char* good : {"10.99.0.5", "0.0.0.0", "255.255.255.255", "1.22.103.9"})
        EXPECT_TRUE(parseIpv4(good)) << good;
    for (const char* bad :
         {"", "10.99.0", "10.99.0.5.", "10.99.0.05", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "1..2.3",
          "0x1.2.3.4", "1.2.3.-4", "1.2.3.4/32", "1234.1.1.1", "1.2.3.4\n", "+1.2.3.4"})
        EXPECT_FALSE(parseIpv4(bad)) << '"' << bad << '"';
    EXPECT_EQ(formatIpv4(ip("10.99.0.5")), "10.99.0.5");

    // Input may mix upper and lower case, while formatMac always writes lower case, as the last
    // check shows.
    EXPECT_EQ(parseMac("02:7c:4B:04:12:34"), kMac);
    for (const char* bad :
         {"", "02:7c:4b:04:12", "02-7c-4b-04-12-34", "02:7c:4b:04:12:34:", "2:7c:4b:04:12:34",
          "02:7c:4b:04:12:3g", "027c4b041234", "02:7c:4b:04:12:345", " 02:7c:4b:04:12:34"})
        EXPECT_FALSE(parseMac(bad)) << '"' << bad << '"';
    EXPECT_EQ(formatMac(kMac), "02:7c:4b:04:12:34");

    // Fifteen characters are accepted and sixteen are not, which fits the 16-byte kernel interface
    // name with its terminator; "/", ":", whitespace, "." and ".." are refused.
    for (const char* good : {"eth0", "vA", "br-lan.10", "123456789012345"})
        EXPECT_TRUE(validInterfaceName(good)) << good;
    for (const char* bad : {"", "a/b", "eth0:1", "a b", "a\tb", "1234567890123456", ".", ".."})
        EXPECT_FALSE(validInterfaceName(bad)) << '"' << bad << '"';
}

}  // namespace
}  // namespace vexor
