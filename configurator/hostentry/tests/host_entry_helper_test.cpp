// vexor-hostentry, run as a program: its argument checks and refusals, and the way an unprivileged
// process reaches the tables through it. Everything runs inside a network namespace of the
// test's own; the unprivileged side is a child that drops to uid 65534 and every capability.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "configurator/hosttables/host_tables.h"
#include "configurator/hosttables/tests/netns.h"

namespace vexor {
namespace {

using testing::sh;
using testing::shOutput;

const std::string kHelper = std::string(OV_BIN_DIR) + "/vexor-hostentry";
constexpr uid_t kNobody = 65534;
constexpr MacAddress kMac{0x02, 0x7C, 0x4B, 0x04, 0x12, 0x34};

std::uint32_t ip(const char* text) {
    return *parseIpv4(text);
}

// The exit code and stderr of one run of `program` (its stdout is dropped).
std::pair<int, std::string> run(const std::string& program, const std::vector<std::string>& args) {
    int err[2];
    if (pipe(err) != 0) return {-1, {}};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(err[0]);
        close(err[1]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(err[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// vA is the LAN; vC is an Ethernet link that is down.
bool makeInterface() {
    return sh("ip link add vA type veth peer name vB") && sh("ip addr add 10.77.0.1/24 dev vA") &&
           sh("ip link set vA up") && sh("ip link set vB up") &&
           sh("ip route add default via 10.77.0.254 dev vA") &&
           sh("ip link add vC type veth peer name vD");
}

std::string allTables() {
    return shOutput("ip -4 neigh show; ip -4 route show table all; ip -4 rule show");
}

struct Case {
    std::vector<std::string> args;
    int code;
};

const char* const kM = "02:7c:4b:04:12:34";

const Case kRefused[] = {
    {{}, 2},
    {{"frobnicate"}, 2},
    {{"ADD-NEIGH", "10.99.0.5", kM, "vA"}, 2},
    {{"add-neigh", "10.99.0.5", kM}, 2},
    {{"add-neigh", "10.99.0.5", kM, "vA", "extra"}, 2},
    {{"add-route", "10.99.0.5"}, 2},
    {{"add-route", "10.99.0.5", kM, "vA"}, 2},
    {{"--help", "add-route"}, 2},
    {{"add-neigh", "10.99.0.05", kM, "vA"}, 3},
    {{"add-neigh", "10.99.0.5/32", kM, "vA"}, 3},
    {{"add-route", "10.99.0.5/", "vA"}, 3},
    {{"add-route", "10.99.0.5/32x", "vA"}, 3},
    {{"add-route", "host.example", "vA"}, 3},
    {{"del-route", "", "vA"}, 3},
    {{"add-neigh", "10.99.0.5", "02:7c:4b:04:12", "vA"}, 4},
    {{"add-neigh", "10.99.0.5", "02-7c-4b-04-12-34", "vA"}, 4},
    {{"add-neigh", "10.99.0.5", kM, "nosuch0"}, 5},
    {{"add-neigh", "10.99.0.5", kM, "../vA"}, 5},
    {{"add-route", "10.99.0.5", "vA:1"}, 5},
    {{"add-route", "10.99.0.5", ""}, 5},
    {{"add-route", "10.99.0.5/24", "vA"}, 6},
    {{"add-route", "10.99.0.0/16", "vA"}, 6},
    {{"add-neigh", "10.99.0.5", "ff:ff:ff:ff:ff:ff", "vA"}, 6},
    {{"add-neigh", "10.99.0.5", "01:00:5e:00:00:01", "vA"}, 6},
    {{"add-neigh", "10.99.0.5", "00:00:00:00:00:00", "vA"}, 6},
    {{"add-neigh", "10.77.0.254", kM, "vA"}, 6},
    {{"add-route", "10.77.0.254", "vA"}, 6},
    {{"add-route", "10.77.0.1", "vA"}, 6},
    {{"add-route", "10.77.0.255", "vA"}, 6},
    {{"add-route", "10.77.0.20", "vA"}, 6},
    {{"add-neigh", "0.1.2.3", kM, "vA"}, 6},
    {{"add-neigh", "240.0.0.1", kM, "vA"}, 6},
    {{"add-route", "255.255.255.254", "vA"}, 6},
    {{"add-route", "127.0.0.1", "lo"}, 6},
    {{"add-neigh", "10.99.0.5", kM, "lo"}, 6},
    {{"add-neigh", "10.99.0.5", kM, "vC"}, 6},
    {{"add-route", "10.99.0.5", "vA"}, 6},
    {{"add-neigh", "224.0.0.1", kM, "vA"}, 6},
    {{"add-neigh", "255.255.255.255", kM, "vA"}, 6},
    {{"add-neigh", "0.0.0.0", kM, "vA"}, 6},
    {{"add-neigh", "10.99.0.8", kM, "vA"}, 7},
    {{"add-route", "10.99.0.8", "vA"}, 6},
    {{"add-route", "10.99.0.8/32", "vA"}, 6},
    {{"del-neigh", "10.99.0.9", kM, "vA"}, 8},
    {{"del-route", "10.99.0.9", "vA"}, 8},
    {{"del-route", "10.99.0.8", "vA"}, 8},
    {{"del-neigh", "10.99.0.8", "02:00:00:00:00:08", "vA"}, 9},
};

// Every refused call ends with its own exit code and one plain line, and changes nothing.
TEST(HostEntryHelper, RefusedArgumentsChangeNothing) {
    RUN_IN_NETNS([] {
        NS_CHECK(makeInterface());
        NS_CHECK(sh("ip neigh add 10.99.0.8 lladdr 02:00:00:00:00:08 dev vA nud permanent"));
        NS_CHECK(sh("ip route add 10.99.0.8/32 dev vA"));
        const std::string before = allTables();
        int failures = 0;
        for (const Case& c : kRefused) {
            const auto [code, text] = run(kHelper, c.args);
            const bool oneLine =
                text.rfind("vexor-hostentry: ", 0) == 0 && text.find('\n') == text.size() - 1;
            if (code != c.code || !oneLine) {
                std::string args;
                for (const auto& a : c.args) args += " '" + a + "'";
                std::fprintf(stderr, "%s: exit %d (wanted %d), stderr \"%s\"\n", args.c_str(), code,
                             c.code, text.c_str());
                ++failures;
            }
        }
        NS_CHECK(failures == 0);
        NS_CHECK(allTables() == before);
        return 0;
    });
}

// The accepted calls: each add is undone by its matching delete, only with the MAC it was made
// with, and a second add or delete is refused.
TEST(HostEntryHelper, AddsAndRemovesOnlyItsOwnEntries) {
    RUN_IN_NETNS([] {
        NS_CHECK(makeInterface());
        const std::string before = allTables();
        NS_CHECK(run(kHelper, {"--help"}).first == 0);
        NS_CHECK(run(kHelper, {"add-neigh", "10.99.0.5", kM, "vA"}).first == 0);
        NS_CHECK(run(kHelper, {"add-route", "10.99.0.5/32", "vA"}).first == 0);
        NS_CHECK(shOutput("ip -4 neigh show 10.99.0.5").find("PERMANENT proto 211") !=
                 std::string::npos);
        NS_CHECK(shOutput("ip -4 route show table 2110 10.99.0.5/32")
                     .find("proto 211 scope link") != std::string::npos);
        NS_CHECK(shOutput("ip -4 rule show to 10.99.0.5/32").find("uidrange 0-0") !=
                 std::string::npos);
        NS_CHECK(run(kHelper, {"add-neigh", "10.99.0.5", "02:7c:4b:04:12:99", "vA"}).first == 7);
        NS_CHECK(run(kHelper, {"add-route", "10.99.0.5", "vA"}).first == 7);
        NS_CHECK(run(kHelper, {"del-neigh", "10.99.0.5", "02:7c:4b:04:12:99", "vA"}).first == 9);
        NS_CHECK(run(kHelper, {"del-route", "10.99.0.5", "lo"}).first == 9);
        NS_CHECK(run(kHelper, {"del-route", "10.99.0.5", "vA"}).first == 0);
        NS_CHECK(run(kHelper, {"del-neigh", "10.99.0.5", kM, "vA"}).first == 0);
        NS_CHECK(run(kHelper, {"del-neigh", "10.99.0.5", kM, "vA"}).first == 8);
        NS_CHECK(allTables() == before);
        return 0;
    });
}

// A copy of the helper in a folder of its own: with the capability, executable by everyone;
// without it; or readable by root alone.
enum class Copy { Capable, WithoutCapability, RootOnly };

std::string copyHelper(Copy kind, const testing::ScratchFolder& scratch) {
    static int copies = 0;
    const std::string folder = scratch.path() + "/helper" + std::to_string(++copies);
    if (mkdir(folder.c_str(), 0755) != 0) return {};
    const std::string path = folder + "/vexor-hostentry";
    if (!sh("cp " + kHelper + " " + path)) return {};
    if (kind == Copy::Capable && !sh("setcap cap_net_admin+ep " + path)) return {};
    if (chmod(path.c_str(), kind == Copy::RootOnly ? 0700 : 0755) != 0) return {};
    return path;
}

// Becomes uid 65534 without any capability, with the state folder of the scratch folder.
bool dropPrivileges(const testing::ScratchFolder& scratch) {
    const std::string folder = scratch.path() + "/state";
    if ((mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) ||
        chown(folder.c_str(), kNobody, kNobody) != 0)
        return false;
    setenv("XDG_STATE_HOME", folder.c_str(), 1);
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0 && !holdsNetAdmin();
}

// Runs `body` in a child that has dropped its privileges; its exit code (0 = passed).
template <typename Body>
int asNobody(const testing::ScratchFolder& scratch, Body body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(dropPrivileges(scratch) ? body() : 90);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool entriesPresent() {
    return shOutput("ip -4 neigh show 10.99.0.5 dev vA").find("PERMANENT proto 211") !=
               std::string::npos &&
           shOutput("ip -4 route show table 2110 10.99.0.5/32").find("dev vA proto 211") !=
               std::string::npos;
}

// The namespace's interface, and a copy of the helper with the capability for the children.
bool useCapableHelper(const testing::ScratchFolder& scratch) {
    const std::string helper = copyHelper(Copy::Capable, scratch);
    return makeInterface() && !helper.empty() && setenv("VEXOR_HOSTENTRY", helper.c_str(), 1) == 0;
}

// The entries of one foreign server, as an operation adds them; true when both are in place.
bool addForeignServer() {
    addArpEntry(ip("10.99.0.5"), kMac, ip("10.77.0.1"));
    addHostRoute(ip("10.99.0.5"), 0xFFFFFFFFu, ip("10.77.0.1"), ip("10.77.0.1"));
    return entriesPresent();
}

// An unprivileged process makes and removes its entries through the helper, under the same
// rules, and a terminating signal still removes them.
TEST(HostEntryHelper, AnUnprivilegedProcessGoesThroughTheHelper) {
    RUN_IN_NETNS([] {
        const testing::ScratchFolder scratch;
        NS_CHECK(useCapableHelper(scratch));
        const std::string before = allTables();
        NS_CHECK(asNobody(scratch, [] {
                     NS_CHECK(hostEntriesUnavailableReason().empty());
                     const std::string tables = allTables();
                     addArpEntry(ip("10.77.0.254"), kMac, ip("10.77.0.1"));  // the gateway
                     addHostRoute(ip("10.77.0.254"), 0xFFFFFFFFu, ip("10.77.0.1"), ip("10.77.0.1"));
                     NS_CHECK(allTables() == tables);
                     NS_CHECK(addForeignServer());
                     deleteRoutes(ip("10.99.0.5"));
                     deleteArpEntry(ip("10.99.0.5"), ip("10.77.0.1"), kMac);
                     NS_CHECK(allTables() == tables);
                     return 0;
                 }) == 0);
        NS_CHECK(allTables() == before);

        NS_CHECK(asNobody(scratch, [] {
                     installHostEntryCleanup();
                     NS_CHECK(addForeignServer());
                     raise(SIGHUP);
                     for (;;) pause();
                     return 0;
                 }) == -1);
        NS_CHECK(allTables() == before);
        return 0;
    });
}

// What a killed unprivileged run made through the helper, the next run removes through it.
TEST(HostEntryHelper, LeftoversAreRemovedThroughTheHelper) {
    RUN_IN_NETNS([] {
        const testing::ScratchFolder scratch;
        NS_CHECK(useCapableHelper(scratch));
        const std::string before = allTables();
        NS_CHECK(asNobody(scratch, [] {
                     NS_CHECK(addForeignServer());
                     raise(SIGKILL);
                     return 0;
                 }) == -1);
        NS_CHECK(entriesPresent());
        NS_CHECK(asNobody(scratch, [] { return removeLeftoverHostEntries() == 2 ? 0 : 1; }) == 0);
        NS_CHECK(allTables() == before);
        return 0;
    });
}

// A member of the helper's group reaches nothing of root's: the entries root made through the
// helper stay as they are whatever the member asks, and the member's own rules name the member's
// uid alone, so that nobody else's traffic follows them.
TEST(HostEntryHelper, AMemberChangesNothingOfRoots) {
    RUN_IN_NETNS([] {
        const testing::ScratchFolder scratch;
        NS_CHECK(useCapableHelper(scratch));
        const std::string helper = std::getenv("VEXOR_HOSTENTRY");
        NS_CHECK(run(helper, {"add-neigh", "10.99.0.5", kM, "vA"}).first == 0);
        NS_CHECK(run(helper, {"add-route", "10.99.0.5", "vA"}).first == 0);
        const std::string roots = allTables();
        NS_CHECK(asNobody(scratch, [&] {
                     const Case attempts[] = {
                         {{"del-route", "10.99.0.5", "vA"}, 9},
                         {{"del-neigh", "10.99.0.5", kM, "vA"}, 9},
                         {{"add-neigh", "10.99.0.5", "02:7c:4b:04:12:99", "vA"}, 6},
                         {{"add-route", "10.99.0.5", "vA"}, 6},
                         {{"add-route", "10.99.0.5", "lo"}, 6},
                         {{"add-route", "10.99.0.6", "lo"}, 6},
                     };
                     for (const Case& c : attempts) NS_CHECK(run(helper, c.args).first == c.code);
                     NS_CHECK(run(helper, {"add-neigh", "10.99.0.6", kM, "vA"}).first == 0);
                     NS_CHECK(run(helper, {"add-route", "10.99.0.6", "vA"}).first == 0);
                     return 0;
                 }) == 0);
        NS_CHECK(shOutput("ip -4 rule show to 10.99.0.6/32").find("uidrange 65534-65534") !=
                 std::string::npos);
        // Root's own traffic to the member's address keeps the default route.
        NS_CHECK(shOutput("ip -4 route get 10.99.0.6 uid 0 ipproto udp dport 1029")
                     .find("via 10.77.0.254") != std::string::npos);
        // Root cannot take the member's entries away either.
        NS_CHECK(run(helper, {"del-neigh", "10.99.0.6", kM, "vA"}).first == 9);
        NS_CHECK(asNobody(scratch, [&] {
                     NS_CHECK(run(helper, {"del-route", "10.99.0.6", "vA"}).first == 0);
                     NS_CHECK(run(helper, {"del-neigh", "10.99.0.6", kM, "vA"}).first == 0);
                     return 0;
                 }) == 0);
        NS_CHECK(allTables() == roots);
        return 0;
    });
}

// The netlink library reads some variables as it loads, before main: a FIFO named by one of them
// must not hold the capable helper.
TEST(HostEntryHelper, TheCallersEnvironmentNeverReachesTheLibrary) {
    RUN_IN_NETNS([] {
        const testing::ScratchFolder scratch;
        NS_CHECK(useCapableHelper(scratch));
        NS_CHECK(mkfifo((scratch.path() + "/classid").c_str(), 0600) == 0);
        setenv("NLSYSCONFDIR", scratch.path().c_str(), 1);
        setenv("NLDBG", "4", 1);
        const auto started = std::chrono::steady_clock::now();
        const auto [code, text] = run(std::getenv("VEXOR_HOSTENTRY"), {"--check"});
        NS_CHECK(code == 0);
        NS_CHECK(text.empty());
        NS_CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(2));
        return 0;
    }, 20);
}

// Without a usable helper nothing changes and the plain message says what to do, once.
TEST(HostEntryHelper, WithoutTheHelperThePlainMessageComes) {
    RUN_IN_NETNS([] {
        const testing::ScratchFolder scratch;
        NS_CHECK(makeInterface());
        const std::string before = allTables();
        const struct {
            const char* name;
            std::string helper;
            const char* says;
        } cases[] = {
            {"not executable by this user", copyHelper(Copy::RootOnly, scratch),
             "Join the group vexor-hostentry"},
            {"without the capability", copyHelper(Copy::WithoutCapability, scratch),
             "lacks the capability cap_net_admin"},
            {"not installed", "/nonexistent/vexor-hostentry", "is not installed"},
        };
        for (const auto& c : cases) {
            std::fprintf(stderr, "case: %s\n", c.name);
            NS_CHECK(!c.helper.empty());
            setenv("VEXOR_HOSTENTRY", c.helper.c_str(), 1);
            const std::string says = c.says;
            NS_CHECK(asNobody(scratch, [&] {
                         addArpEntry(ip("10.99.0.5"), kMac, ip("10.77.0.1"));
                         addHostRoute(ip("10.99.0.5"), 0xFFFFFFFFu, ip("10.77.0.1"),
                                      ip("10.77.0.1"));
                         const std::string notice = takeHostEntriesNotice();
                         NS_CHECK(notice.rfind("Servers outside this computer's subnets cannot "
                                               "be reached: ",
                                               0) == 0);
                         NS_CHECK(notice.find(says) != std::string::npos);
                         NS_CHECK(takeHostEntriesNotice().empty());
                         NS_CHECK(hostEntriesUnavailableReason() == notice);
                         return 0;
                     }) == 0);
            NS_CHECK(allTables() == before);
        }
        return 0;
    });
}

}  // namespace
}  // namespace vexor
