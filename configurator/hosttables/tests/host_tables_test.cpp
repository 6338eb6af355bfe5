// The host table helpers, always inside a network namespace of the test's own: a veth pair vA/vB
// with 10.77.0.1/24 on vA plays the interface on which a server's reply arrived, and a default
// route through 10.77.0.254 stands for the rest of the network.
#include "configurator/hosttables/host_tables.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "configurator/hosttables/host_entry_record.h"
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
           sh("ip link set vA up") && sh("ip link set vB up") &&
           sh("ip route add default via 10.77.0.254 dev vA");
}

// The records of this body's processes go to a state folder of its own.
struct StateFolder {
    testing::ScratchFolder folder;
    StateFolder() { setenv("XDG_STATE_HOME", folder.path().c_str(), 1); }
};

std::string recordPath(pid_t pid) {
    return hostEntryStateFolder() + "/host-entries-" + std::to_string(pid);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ownRecord() {
    return readFile(recordPath(getpid()));
}

// Everything a change could touch, to compare before and after.
std::string allTables() {
    return shOutput("ip -4 neigh show; ip -4 route show table all; ip -4 rule show");
}

// Whether the tables are as `before`; when not, both go to stderr to show what was left.
bool tablesAsBefore(const std::string& before) {
    const std::string now = allTables();
    if (now == before) return true;
    std::fprintf(stderr, "tables before:\n%s\ntables now:\n%s\n", before.c_str(), now.c_str());
    return false;
}

std::string neighbour(const char* server) {
    return shOutput(std::string("ip -4 neigh show to ") + server + " dev vA");
}
// Our table's route to the server (listed from all tables: ours does not exist before the first
// route is made, and the listing of a missing table fails).
std::string routes(const char* server) {
    std::istringstream all(shOutput(std::string("ip -4 route show table all to ") + server + "/32"));
    std::string ours;
    for (std::string line; std::getline(all, line);)
        if (line.find(" table 2110 ") != std::string::npos || line.starts_with("("))
            ours += line + "\n";
    return ours;
}
std::string rules(const char* server) {
    return shOutput(std::string("ip -4 rule show to ") + server + "/32");
}
// Where the kernel sends a packet to the server for this uid, protocol and port.
std::string routeFor(const char* server, int uid, const char* protocol, int port) {
    return shOutput(std::string("ip -4 route get ") + server + " uid " + std::to_string(uid) +
                    " ipproto " + protocol + " dport " + std::to_string(port));
}

bool locksFree() {
    bool arp = arpLock().try_lock();
    if (arp) arpLock().unlock();
    bool route = routeLock().try_lock();
    if (route) routeLock().unlock();
    return arp && route;
}

// The fixed pattern around one exchange: add both, check they are there, remove both. Only this
// user's device traffic follows the route; everything else still takes the default route.
TEST(HostTables, EntriesExistBetweenAddAndDeleteAndAreGoneAfter) {
    RUN_IN_NETNS([] {
        const StateFolder state;
        NS_CHECK(makeInterface());
        const std::string before = allTables();
        const std::uint32_t server = ip("10.99.0.5");
        addArpEntry(server, kMac, kLocal);
        addHostRoute(server, 0xFFFFFFFFu, kLocal, kLocal);
        const std::string n = neighbour("10.99.0.5");
        const std::string r = routes("10.99.0.5");
        const std::string u = rules("10.99.0.5");
        NS_CHECK(n.find("lladdr 02:7c:4b:04:12:34") != std::string::npos);
        NS_CHECK(n.find("PERMANENT") != std::string::npos);
        NS_CHECK(r.find("dev vA") != std::string::npos);
        NS_CHECK(r.find("scope link") != std::string::npos);
        NS_CHECK(r.find("metric 20") != std::string::npos);
        NS_CHECK(u.find("2110:\tfrom all to 10.99.0.5 uidrange 0-0 ipproto udp dport 1029 lookup "
                        "2110 proto 211") != std::string::npos);
        NS_CHECK(u.find("uidrange 0-0 ipproto tcp dport 4000 lookup 2110 proto 211") !=
                 std::string::npos);
        NS_CHECK(shOutput("ip -4 route show table main").find("10.99.0.5") == std::string::npos);
        const struct {
            int uid;
            const char* protocol;
            int port;
            bool onLink;
        } traffic[] = {{0, "udp", 1029, true},    {0, "tcp", 4000, true},
                       {0, "udp", 53, false},     {0, "tcp", 1029, false},
                       {1000, "udp", 1029, false}, {1000, "tcp", 4000, false}};
        for (const auto& t : traffic) {
            const std::string way = routeFor("10.99.0.5", t.uid, t.protocol, t.port);
            NS_CHECK((way.find("via 10.77.0.254") == std::string::npos) == t.onLink);
            NS_CHECK(way.find("dev vA") != std::string::npos);
        }
        // All carry the mark, and this process's record names them.
        NS_CHECK(n.find("proto 211") != std::string::npos);
        NS_CHECK(r.find("proto 211") != std::string::npos);
        const std::string record = ownRecord();
        NS_CHECK(record.find("neigh 10.99.0.5 02:7c:4b:04:12:34 vA\n") != std::string::npos);
        NS_CHECK(record.find("route 10.99.0.5 vA\n") != std::string::npos);
        deleteRoutes(server);
        deleteArpEntry(server, kLocal, kMac);
        NS_CHECK(tablesAsBefore(before));
        NS_CHECK(ownRecord().empty());
        NS_CHECK(locksFree());
        return 0;
    });
}

// A permanent entry and a route that the host had before survive, and no route of ours points
// at a neighbour entry we did not make.
TEST(HostTables, PreexistingRouteAndEntrySurvive) {
    RUN_IN_NETNS([] {
        const StateFolder state;
        NS_CHECK(makeInterface());
        NS_CHECK(sh("ip route add 10.99.0.6/32 dev vA"));
        NS_CHECK(sh("ip neigh add 10.99.0.6 lladdr 02:00:00:00:00:01 dev vA nud permanent"));
        const std::string before = allTables();
        const std::uint32_t server = ip("10.99.0.6");
        addArpEntry(server, kMac, kLocal);
        addHostRoute(server, 0xFFFFFFFFu, kLocal, kLocal);
        NS_CHECK(tablesAsBefore(before));
        deleteRoutes(server);
        deleteArpEntry(server, kLocal, kMac);
        NS_CHECK(tablesAsBefore(before));
        return 0;
    });
}

// Twins: servers that share one address, inside the subnet or outside it, each reached by its own
// MAC in turn, also where the kernel had learned the address (from whichever twin answered ARP).
// A learned entry is replaced for the exchange only; the kernel learns the address again later.
TEST(HostTables, TwinsAreReachedEachByItsOwnMac) {
    RUN_IN_NETNS([] {
        const StateFolder state;
        NS_CHECK(makeInterface());
        constexpr MacAddress kTwin{0x02, 0x7C, 0x4B, 0x04, 0x12, 0x35};
        for (const char* server : {"10.77.0.200", "192.168.127.254"}) {
            NS_CHECK(sh(std::string("ip neigh add ") + server +
                        " lladdr 02:7c:4b:04:12:35 dev vA nud stale"));
            const std::string before = allTables();
            for (const MacAddress& mac : {kMac, kTwin}) {
                addArpEntry(ip(server), mac, kLocal);
                addHostRoute(ip(server), 0xFFFFFFFFu, kLocal, kLocal);
                const std::string n = neighbour(server);
                NS_CHECK(n.find("lladdr " + formatMac(mac)) != std::string::npos);
                NS_CHECK(n.find("PERMANENT") != std::string::npos);
                NS_CHECK(!rules(server).empty());
                // Inside the subnet the subnet's own route reaches the twin; no route is made.
                const bool inside = std::string(server) == "10.77.0.200";
                NS_CHECK(routes(server).empty() == inside);
                NS_CHECK(routeFor(server, 0, "udp", 1029).find("via") == std::string::npos);
                deleteRoutes(ip(server));
                deleteArpEntry(ip(server), kLocal, mac);
                NS_CHECK(neighbour(server).empty());
                NS_CHECK(rules(server).empty());
            }
            NS_CHECK(sh(std::string("ip neigh add ") + server +
                        " lladdr 02:7c:4b:04:12:35 dev vA nud stale"));
            NS_CHECK(tablesAsBefore(before));
        }
        return 0;
    });
}

// Inside the subnet a neighbour entry is host-wide: none for a peer this host is talking to (a
// forged reply naming a PLC or a name server), except over the device ports themselves.
TEST(HostTables, NoEntryForAPeerThisHostIsConnectedTo) {
    RUN_IN_NETNS([] {
        const StateFolder state;
        NS_CHECK(makeInterface());
        const struct {
            const char* peer;
            int type;
            int port;
            bool refused;
        } cases[] = {{"10.77.0.50", SOCK_STREAM, 502, true},
                     {"10.77.0.51", SOCK_DGRAM, 53, true},
                     {"10.77.0.52", SOCK_STREAM, 4000, false},
                     {"10.77.0.53", SOCK_DGRAM, 1029, false}};
        for (const auto& c : cases) {
            // A TCP connection attempt stays in SYN-SENT: nobody answers on the veth.
            const int fd = socket(AF_INET, c.type | SOCK_NONBLOCK, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(c.port));
            to.sin_addr.s_addr = ip(c.peer);
            connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            addArpEntry(ip(c.peer), kMac, kLocal);
            const bool made = neighbour(c.peer).find("02:7c:4b:04:12:34") != std::string::npos;
            deleteArpEntry(ip(c.peer), kLocal, kMac);
            close(fd);
            NS_CHECK(made != c.refused);
        }
        return 0;
    });
}

// Arguments that name nothing usable change nothing and leave both locks free.
TEST(HostTables, UnusableArgumentsChangeNothing) {
    RUN_IN_NETNS([] {
        const StateFolder state;
        NS_CHECK(makeInterface());
        const std::string before = allTables();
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
        addHostRoute(ip("10.99.0.10"), 0xFFFFFFFFu, kLocal, kLocal);  // without its neighbour
        NS_CHECK(tablesAsBefore(before));
        NS_CHECK(locksFree());
        return 0;
    });
}

TEST(HostTables, ConcurrentWorkersForDifferentServersBothSucceed) {
    RUN_IN_NETNS([] {
        const StateFolder state;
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
        const StateFolder state;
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

// Forged search replies that name the gateway, a next hop, this host, a broadcast, the zero network
// or 240/4, or carry the broadcast MAC, change no entry; a real foreign server still gets its
// entries.
TEST(HostTables, ForgedRepliesChangeNoEntry) {
    RUN_IN_NETNS([] {
        const StateFolder state;
        NS_CHECK(makeInterface());
        NS_CHECK(sh("ip route add 10.200.0.0/16 via 10.77.0.253 dev vA"));
        NS_CHECK(sh("ip route add 10.150.0.0/16 via 10.201.0.1 dev vA onlink"));
        NS_CHECK(sh("ip neigh add 10.77.0.254 lladdr 02:00:00:00:00:fe dev vA nud stale"));
        const std::string before = allTables();
        constexpr MacAddress kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        const struct {
            const char* server;
            MacAddress mac;
        } forged[] = {{"10.77.0.254", kMac}, {"10.77.0.253", kMac},       {"10.201.0.1", kMac},
                      {"10.77.0.1", kMac},   {"10.77.0.255", kMac},       {"0.1.2.3", kMac},
                      {"240.0.0.1", kMac},   {"255.255.255.254", kMac},   {"224.0.0.251", kMac},
                      {"10.99.0.5", kBroadcastMac}};
        for (const auto& f : forged) addArpEntry(ip(f.server), f.mac, kLocal);
        for (const auto& f : forged) {
            if (f.mac == kMac) addHostRoute(ip(f.server), 0xFFFFFFFFu, kLocal, kLocal);
        }
        NS_CHECK(tablesAsBefore(before));
        for (const auto& f : forged) {
            deleteRoutes(ip(f.server));
            deleteArpEntry(ip(f.server), kLocal, f.mac);
        }
        NS_CHECK(tablesAsBefore(before));
        addArpEntry(ip("10.99.0.6"), kMac, kLocal);
        NS_CHECK(neighbour("10.99.0.6").find("PERMANENT") != std::string::npos);
        deleteArpEntry(ip("10.99.0.6"), kLocal, kMac);
        NS_CHECK(tablesAsBefore(before));
        return 0;
    });
}

// A child that installs the cleanup, adds the entries of one foreign server and then runs
// `rest`; returned once it has added them (-1 when it did not say so within 10 s).
template <typename Rest>
pid_t startAdder(Rest rest) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        installHostEntryCleanup();
        addArpEntry(ip("10.99.0.5"), kMac, kLocal);
        addHostRoute(ip("10.99.0.5"), 0xFFFFFFFFu, kLocal, kLocal);
        const char byte = 'r';
        if (write(ready[1], &byte, 1) != 1) _exit(3);
        _exit(rest());
    }
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    const bool added = pid > 0 && poll(&p, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
    if (added || pid <= 0) return added ? pid : -1;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool entriesPresent() {
    return neighbour("10.99.0.5").find("PERMANENT") != std::string::npos &&
           !routes("10.99.0.5").empty() && !rules("10.99.0.5").empty();
}

// Closing the terminal (SIGHUP) or any other terminating signal removes what the process added,
// then ends it by that signal as before.
TEST(HostTables, TerminatingSignalsLeaveTheTablesAsFound) {
    RUN_IN_NETNS([] {
        const StateFolder state;
        NS_CHECK(makeInterface());
        const std::string before = allTables();
        for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
            const pid_t child = startAdder([] {
                for (;;) pause();
                return 0;
            });
            NS_CHECK(child > 0);
            NS_CHECK(entriesPresent());
            NS_CHECK(!readFile(recordPath(child)).empty());
            kill(child, signal);
            int status = 0;
            NS_CHECK(waitpid(child, &status, 0) == child);
            NS_CHECK(WIFSIGNALED(status) && WTERMSIG(status) == signal);
            NS_CHECK(tablesAsBefore(before));
            NS_CHECK(readFile(recordPath(child)).empty());
        }
        return 0;
    });
}

std::atomic<int> g_stopRequested{0};
void requestStop(int) {
    g_stopRequested = 1;
}

// A program that handles SIGTERM itself keeps its handler and ends its own way; the entries are
// removed all the same.
TEST(HostTables, TheProgramsOwnHandlerStillRuns) {
    RUN_IN_NETNS([] {
        const StateFolder state;
        NS_CHECK(makeInterface());
        const std::string before = allTables();
        struct sigaction sa {};
        sa.sa_handler = requestStop;
        NS_CHECK(sigaction(SIGTERM, &sa, nullptr) == 0);
        // The program sleeps rather than pause()s: a signal that lands between its look at the
        // flag and pause() would leave it waiting for ever. Its handler does not wait for the
        // cleanup, which runs in a thread of its own, so the program waits until the tables are
        // as it found them, read whole: a listing that failed is no empty table.
        const pid_t child = startAdder([&before] {
            while (!g_stopRequested) usleep(10000);
            for (int i = 0; i < 250 && allTables() != before; ++i) usleep(20000);
            return allTables() == before ? 0 : 1;
        });
        NS_CHECK(child > 0);
        NS_CHECK(entriesPresent());
        kill(child, SIGTERM);
        int status = 0;
        NS_CHECK(waitpid(child, &status, 0) == child);
        NS_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        NS_CHECK(tablesAsBefore(before));
        return 0;
    });
}

// What a killed run left is removed by the next start; entries that do not carry the mark are
// not, even when a record names them, and the record of a running process is left alone.
TEST(HostTables, LeftoversOfAKilledRunAreRemovedByTheNext) {
    RUN_IN_NETNS([] {
        const StateFolder state;
        NS_CHECK(makeInterface());
        NS_CHECK(sh("ip route add 10.99.0.9/32 dev vA"));
        NS_CHECK(sh("ip neigh add 10.99.0.9 lladdr 02:00:00:00:00:09 dev vA nud permanent"));
        const std::string before = allTables();
        const pid_t child = startAdder([] {
            for (;;) pause();
            return 0;
        });
        NS_CHECK(child > 0);
        kill(child, SIGKILL);
        int status = 0;
        NS_CHECK(waitpid(child, &status, 0) == child);
        NS_CHECK(entriesPresent());

        // A forged record of another ended process naming the host's own entries.
        const pid_t ended = fork();
        if (ended == 0) _exit(0);
        NS_CHECK(waitpid(ended, &status, 0) == ended);
        const std::string header = readFile(recordPath(child));
        const std::string netns = header.substr(header.find("netns "));
        {
            std::ofstream forged(recordPath(ended));
            forged << "vexor-configurator host entries\nprocess " << ended << " 1\n"
                   << netns.substr(0, netns.find('\n') + 1)
                   << "neigh 10.99.0.9 02:00:00:00:00:09 vA\nroute 10.99.0.9 vA\n";
        }
        // The record of this running process (its real start time) names the child's entries.
        std::string self = header;
        const std::size_t process = self.find("process ");
        const std::size_t end = self.find('\n', process);
        std::ifstream stat("/proc/self/stat");
        std::string statText((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
        std::istringstream fields(statText.substr(statText.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 22; ++i) fields >> field;
        self.replace(process, end - process, "process " + std::to_string(getpid()) + " " + field);
        std::ofstream(recordPath(getpid())) << self;

        NS_CHECK(removeLeftoverHostEntries() == 2);
        NS_CHECK(tablesAsBefore(before));
        NS_CHECK(readFile(recordPath(child)).empty());
        NS_CHECK(readFile(recordPath(ended)).empty());
        NS_CHECK(readFile(recordPath(getpid())) == self);
        return 0;
    });
}

}  // namespace
}  // namespace vexor
