// The rules that decide which neighbour entries and host routes may be made, on a fixed picture of
// the tables, and the strict text forms the helper program accepts.
#include "configurator/hosttables/host_entry_rules.h"

#include <gtest/gtest.h>

namespace vexor {
namespace {

std::uint32_t ip(const char* text) {
    return *parseIpv4(text);
}

constexpr MacAddress kMac{0x02, 0x7C, 0x4B, 0x04, 0x12, 0x34};

// A host with a /24 on interface 2, a /16 on interface 3 and a /32 on interface 4; a gateway in
// the /24 and one reached on-link outside every subnet; one neighbour entry and one host route.
HostTablesView host() {
    HostTablesView t;
    t.addresses = {{ip("10.77.0.1"), 24, 2, ip("10.77.0.255")},
                   {ip("192.168.5.10"), 16, 3, ip("192.168.255.255")},
                   {ip("172.16.0.9"), 32, 4, 0}};
    t.nextHops = {ip("10.77.0.254"), ip("10.200.0.1")};
    t.neighbours = {{ip("10.99.0.7"), 2, std::nullopt, 0}};
    t.hostRoutes = {{ip("10.99.0.8"), 2, 4}};
    return t;
}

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
    {"peer inside the subnet", N, "10.77.0.20", X::InsideLocalSubnet},
    {"peer inside the other subnet", R, "192.168.9.9", X::InsideLocalSubnet},
    {"network address of the subnet", N, "10.77.0.0", X::InsideLocalSubnet},
    {"route wider than /32", R, "10.99.0.0", X::WiderThanHost, kMac, 2, 24},
    {"zero MAC", N, "10.99.0.5", X::ZeroMac, {0, 0, 0, 0, 0, 0}},
    {"broadcast MAC", N, "10.99.0.5", X::BroadcastMac, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"multicast MAC", N, "10.99.0.5", X::MulticastMac, {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}},
    {"group bit only", N, "10.99.0.5", X::MulticastMac, {0x03, 0x7C, 0x4B, 0x04, 0x12, 0x34}},
    {"no interface", N, "10.99.0.5", X::NoInterface, kMac, 0},
    {"learned entry exists", N, "10.99.0.7", X::Exists},
    {"host route exists", R, "10.99.0.8", X::Exists},
    // The feature: a server that answered from outside every local subnet.
    {"foreign server", N, "10.99.0.5", X::None},
    {"foreign server route", R, "10.99.0.5", X::None},
    {"entry exists on another interface only", N, "10.99.0.7", X::None, kMac, 3},
    {"link-local factory address", N, "169.254.1.1", X::None},
};

TEST(HostEntryRules, EachCaseGetsItsReason) {
    const HostTablesView tables = host();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HostEntryRequest request{c.kind, ip(c.address), c.ifindex, c.mac, c.prefix};
        EXPECT_EQ(checkHostEntry(request, tables), c.expected) << refusalText(c.expected);
    }
}

TEST(HostEntryRules, AHostWithoutAddressesStillRefusesTheFixedClasses) {
    const HostTablesView none;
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

    EXPECT_EQ(parseMac("02:7c:4B:04:12:34"), kMac);
    for (const char* bad :
         {"", "02:7c:4b:04:12", "02-7c-4b-04-12-34", "02:7c:4b:04:12:34:", "2:7c:4b:04:12:34",
          "02:7c:4b:04:12:3g", "027c4b041234", "02:7c:4b:04:12:345", " 02:7c:4b:04:12:34"})
        EXPECT_FALSE(parseMac(bad)) << '"' << bad << '"';
    EXPECT_EQ(formatMac(kMac), "02:7c:4b:04:12:34");

    for (const char* good : {"eth0", "vA", "br-lan.10", "123456789012345"})
        EXPECT_TRUE(validInterfaceName(good)) << good;
    for (const char* bad : {"", "a/b", "eth0:1", "a b", "a\tb", "1234567890123456", ".", ".."})
        EXPECT_FALSE(validInterfaceName(bad)) << '"' << bad << '"';
}

}  // namespace
}  // namespace vexor
