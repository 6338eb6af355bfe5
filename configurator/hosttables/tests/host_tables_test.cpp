// The host table helpers, always inside a network namespace of the test's own: a veth pair vA/vB
// with 10.77.0.1/24 on vA plays the interface on which a server's reply arrived.
#include "configurator/hosttables/host_tables.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "configurator/hosttables/tests/netns.h"

namespace vexor {
namespace {

using testing::sh;
using testing::shOutput;

std::uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

const std::uint32_t kLocal = ip("10.77.0.1");
constexpr MacAddress kMac{0x02, 0x7C, 0x4B, 0x04, 0x12, 0x34};

bool makeInterface() {
    return sh("ip link add vA type veth peer name vB") && sh("ip addr add 10.77.0.1/24 dev vA") &&
           sh("ip link set vA up") && sh("ip link set vB up");
}

std::string neighbour(const char* server) {
    return shOutput(std::string("ip -4 neigh show to ") + server + " dev vA");
}
std::string routes(const char* server) {
    return shOutput(std::string("ip -4 route show table main to ") + server + "/32");
}

bool locksFree() {
    bool arp = arpLock().try_lock();
    if (arp) arpLock().unlock();
    bool route = routeLock().try_lock();
    if (route) routeLock().unlock();
    return arp && route;
}

// The fixed pattern around one exchange: add both, check they are there, remove both.
TEST(HostTables, EntriesExistBetweenAddAndDeleteAndAreGoneAfter) {
    RUN_IN_NETNS([] {
        NS_CHECK(makeInterface());
        const std::uint32_t server = ip("10.99.0.5");
        addArpEntry(server, kMac, kLocal);
        addHostRoute(server, 0xFFFFFFFFu, kLocal, kLocal);
        const std::string n = neighbour("10.99.0.5");
        const std::string r = routes("10.99.0.5");
        NS_CHECK(n.find("lladdr 02:7c:4b:04:12:34") != std::string::npos);
        NS_CHECK(n.find("PERMANENT") != std::string::npos);
        NS_CHECK(r.find("dev vA") != std::string::npos);
        NS_CHECK(r.find("scope link") != std::string::npos);
        NS_CHECK(r.find("metric 20") != std::string::npos);
        deleteRoutes(server);
        deleteArpEntry(server, kLocal, kMac);
        NS_CHECK(neighbour("10.99.0.5").empty());
        NS_CHECK(routes("10.99.0.5").empty());
        NS_CHECK(locksFree());
        return 0;
    });
}

// What the host had before survives: a route and a static neighbour entry of its own.
TEST(HostTables, PreexistingRouteAndEntrySurvive) {
    RUN_IN_NETNS([] {
        NS_CHECK(makeInterface());
        NS_CHECK(sh("ip route add 10.99.0.6/32 dev vA"));
        NS_CHECK(sh("ip neigh add 10.99.0.6 lladdr 02:00:00:00:00:01 dev vA nud permanent"));
        const std::string routeBefore = routes("10.99.0.6");
        const std::uint32_t server = ip("10.99.0.6");
        addArpEntry(server, kMac, kLocal);
        addHostRoute(server, 0xFFFFFFFFu, kLocal, kLocal);
        deleteRoutes(server);
        deleteArpEntry(server, kLocal, kMac);
        NS_CHECK(routes("10.99.0.6") == routeBefore);
        const std::string n = neighbour("10.99.0.6");
        NS_CHECK(n.find("lladdr 02:00:00:00:00:01") != std::string::npos);
        NS_CHECK(n.find("PERMANENT") != std::string::npos);
        return 0;
    });
}

// A dynamic (learned) entry is cache, not configuration: it is replaced for the exchange.
TEST(HostTables, LearnedEntryIsReplacedForTheExchange) {
    RUN_IN_NETNS([] {
        NS_CHECK(makeInterface());
        NS_CHECK(sh("ip neigh add 10.99.0.7 lladdr 02:00:00:00:00:02 dev vA nud stale"));
        const std::uint32_t server = ip("10.99.0.7");
        addArpEntry(server, kMac, kLocal);
        const std::string n = neighbour("10.99.0.7");
        NS_CHECK(n.find("lladdr 02:7c:4b:04:12:34") != std::string::npos);
        NS_CHECK(n.find("PERMANENT") != std::string::npos);
        deleteArpEntry(server, kLocal, kMac);
        NS_CHECK(neighbour("10.99.0.7").find("PERMANENT") == std::string::npos);
        return 0;
    });
}

// Arguments that name nothing usable change nothing and leave both locks free.
TEST(HostTables, UnusableArgumentsChangeNothing) {
    RUN_IN_NETNS([] {
        NS_CHECK(makeInterface());
        const std::string neighBefore = shOutput("ip -4 neigh show");
        const std::string routeBefore = shOutput("ip -4 route show table main");
        const std::uint32_t server = ip("10.99.0.8");
        const std::uint32_t nobody = ip("10.55.0.1");  // no interface owns it
        addArpEntry(0, kMac, kLocal);
        addArpEntry(0xFFFFFFFFu, kMac, kLocal);
        addArpEntry(server, kMac, nobody);
        addArpEntry(server, kMac, 0xFFFFFFFFu);
        addHostRoute(server, 0xFFFFFFFFu, nobody, nobody);
        addHostRoute(server, 0xFFFFFFFFu, 0, kLocal);
        addHostRoute(server, 0xFFFFFF00u, kLocal, kLocal);  // bits outside the mask
        addHostRoute(0xFFFFFFFFu, 0xFFFFFFFFu, kLocal, kLocal);
        addHostRoute(server, 0xFFFFFFFFu, ip("10.88.0.1"), kLocal);  // next hop off the subnet
        deleteRoutes(ip("10.99.0.9"));                               // no route to it
        deleteArpEntry(ip("10.99.0.9"), kLocal, kMac);
        NS_CHECK(shOutput("ip -4 neigh show") == neighBefore);
        NS_CHECK(shOutput("ip -4 route show table main") == routeBefore);
        NS_CHECK(locksFree());
        return 0;
    });
}

TEST(HostTables, ConcurrentWorkersForDifferentServersBothSucceed) {
    RUN_IN_NETNS([] {
        NS_CHECK(makeInterface());
        auto worker = [](std::uint32_t server) {
            addArpEntry(server, kMac, kLocal);
            addHostRoute(server, 0xFFFFFFFFu, kLocal, kLocal);
        };
        std::thread a(worker, ip("10.99.1.1"));
        std::thread b(worker, ip("10.99.1.2"));
        a.join();
        b.join();
        for (const char* s : {"10.99.1.1", "10.99.1.2"}) {
            NS_CHECK(neighbour(s).find("PERMANENT") != std::string::npos);
            NS_CHECK(routes(s).find("dev vA") != std::string::npos);
        }
        return 0;
    });
}

// Overlapping operations on one server: the entries stay until the last one ends.
TEST(HostTables, OverlappingUsersKeepEntriesUntilTheLastEnds) {
    RUN_IN_NETNS([] {
        NS_CHECK(makeInterface());
        const std::uint32_t server = ip("10.99.2.1");
        for (int i = 0; i < 2; ++i) {
            addArpEntry(server, kMac, kLocal);
            addHostRoute(server, 0xFFFFFFFFu, kLocal, kLocal);
        }
        deleteRoutes(server);
        deleteArpEntry(server, kLocal, kMac);
        NS_CHECK(!routes("10.99.2.1").empty());
        NS_CHECK(neighbour("10.99.2.1").find("PERMANENT") != std::string::npos);
        deleteRoutes(server);
        deleteArpEntry(server, kLocal, kMac);
        NS_CHECK(routes("10.99.2.1").empty());
        NS_CHECK(neighbour("10.99.2.1").empty());
        return 0;
    });
}

}  // namespace
}  // namespace vexor
