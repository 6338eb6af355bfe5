// vxcfg in a lab of network namespaces (scripts/lab): a broadcast search from the configurator's
// side, and an export and import of a server in a foreign subnet picked by its MAC address, which
// needs the temporary ARP entry and host route, also by a user without privileges through the
// vexor-hostentry helper; and two servers that share one address, each reached by its own MAC.
// Skips where namespaces cannot be made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <thread>

#include "configurator/cli/tests/vxcfg_process.h"

namespace vexor::cli::testing {
namespace {

using ::testing::HasSubstr;

const std::string kLab = std::string(OV_SOURCE_DIR) + "/scripts/lab";

class Lab : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the lab needs root for network namespaces";
        if (access(simPath().c_str(), X_OK) != 0) GTEST_SKIP() << simPath() << " is not built";
        const Outcome up = runProgram({kLab, "up", "--servers", "3"});
        if (up.status != 0) GTEST_SKIP() << "cannot create the network lab: " << up.err;
        std::istringstream in(up.out);
        for (std::string line; std::getline(in, line);) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
        }
        ASSERT_TRUE(vars.count("LAB") && vars.count("LAB_CFG")) << up.out;
        state = ::testing::TempDir() + "vxcfg_lab_" + std::to_string(getpid());
    }

    void TearDown() override {
        for (SimProcess& sim : sims) sim.stop();
        if (vars.count("LAB")) {
            const Outcome down = runProgram({kLab, "down", vars["LAB"]});
            EXPECT_EQ(down.status, 0) << down.err;
        }
        if (!state.empty()) std::system(("rm -rf '" + state + "'").c_str());
    }

    // vxcfg on the configurator's side of the lab.
    Outcome vxcfg(std::vector<std::string> args, Environment env = {}) {
        std::vector<std::string> argv{kLab, "exec", vars["LAB"], "cfg", vxcfgPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--search-ms", "300"});
        env.emplace_back("XDG_STATE_HOME", state);
        return runProgram(argv, env);
    }

    // A folder for a user without privileges (mode 0755, removed by TearDown) with a home that
    // belongs to that user; files that both root and that user work with go into the home.
    void makeUserFolder() {
        // In /tmp itself, not $TMPDIR: uid 65534 must reach it, and a private TMPDIR forbids that.
        char folder[] = "/tmp/vxcfg-lab-nobody-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        state = folder;
        ASSERT_EQ(chmod(folder, 0755), 0);
        home = state + "/home";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    }

    // A copy of the helper in a folder of its own under the user folder; `mode` 0700 leaves it to
    // root alone.
    std::string copyHelper(const std::string& name, bool capable, mode_t mode) {
        const std::string dir = state + "/" + name;
        const std::string path = dir + "/vexor-hostentry";
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
        EXPECT_EQ(
            runProgram({"/bin/cp", std::string(OV_BIN_DIR) + "/vexor-hostentry", path}).status, 0);
        if (capable) {
            const Outcome cap = runProgram({"/usr/sbin/setcap", "cap_net_admin+ep", path});
            EXPECT_EQ(cap.status, 0) << cap.err;
        }
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    // vxcfg on the configurator's side as uid 65534, with neither capabilities nor groups, its
    // host entries made by `helper`. The bounding set stays: it would also take the helper's file
    // capability away.
    Outcome asNobody(const std::string& helper, std::vector<std::string> args,
                     Environment env = {}) {
        std::vector<std::string> argv{kLab,
                                      "exec",
                                      vars["LAB"],
                                      "cfg",
                                      kSetpriv,
                                      "--reuid=65534",
                                      "--regid=65534",
                                      "--clear-groups",
                                      "--inh-caps=-all",
                                      vxcfgPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(),
                    {"--search-ms", "300", "--connect-ms", "2000", "--answer-ms", "2000"});
        env.insert(
            env.end(),
            {{"VEXOR_HOSTENTRY", helper}, {"HOME", home}, {"XDG_STATE_HOME", home + "/state"}});
        return runProgram(argv, env);
    }

    // `ip -4 ARGS...` on the configurator's side; its output.
    std::string cfgIp(std::vector<std::string> args) {
        std::vector<std::string> argv{"/usr/sbin/ip", "-4", "-n", vars["LAB_CFG"]};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv).out;
    }

    // What the configurator's side has in its tables for an address: routes of every table,
    // permanent neighbour entries and policy rules.
    std::string tablesFor(const std::string& address) {
        return cfgIp({"route", "show", "table", "all", address}) +
               cfgIp({"neigh", "show", address, "nud", "permanent"}) +
               cfgIp({"rule", "show", "to", address});
    }

    // All of the configurator side's tables that host entries may change; learned neighbour
    // entries come and go with the traffic and are left out.
    std::string configuratorTables() {
        return cfgIp({"neigh", "show", "nud", "permanent"}) + "--\n" +
               cfgIp({"route", "show", "table", "all"}) + "--\n" + cfgIp({"rule", "show"});
    }

    // The MAC address of the configurator's link.
    std::string configuratorMac() {
        const std::string link = cfgIp({"-br", "link", "show", "eth0"});
        std::smatch m;
        return std::regex_search(link, m, std::regex("([0-9a-f]{2}(:[0-9a-f]{2}){5})")) ? m[1].str()
                                                                                        : "";
    }

    // A side that knows the configurator's MAC for good never asks for it by ARP, so that it
    // never teaches the configurator's kernel its own MAC for the address it speaks from.
    void pinConfiguratorIn(int side) {
        const std::string mac = configuratorMac();
        ASSERT_FALSE(mac.empty());
        const Outcome pinned = runProgram({kLab, "exec", vars["LAB"], "srv" + std::to_string(side),
                                           "/usr/sbin/ip", "neigh", "replace", "10.77.0.1",
                                           "lladdr", mac, "dev", "eth0", "nud", "permanent"});
        ASSERT_EQ(pinned.status, 0) << pinned.err;
    }

    // One datagram from `address` in a server side to the configurator; the side asks for the
    // configurator's MAC by ARP (unless pinned), which leaves a learned neighbour entry for
    // `address` in the configurator's kernel, as any device on a LAN does.
    bool sendFrom(int side, const std::string& address) {
        bool sent = false;
        std::thread t([&] {
            const std::string ns = "/run/netns/" + vars["LAB"] + "-srv" + std::to_string(side);
            const int nsFd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0) return;
            const bool entered = setns(nsFd, CLONE_NEWNET) == 0;
            close(nsFd);
            const int fd = entered ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
            if (fd < 0) return;
            sockaddr_in from{}, to{};
            from.sin_family = to.sin_family = AF_INET;
            inet_pton(AF_INET, address.c_str(), &from.sin_addr);
            inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
            to.sin_port = htons(9);
            sent = bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                   sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
            close(fd);
        });
        t.join();
        return sent;
    }

    // Has the configurator's kernel learn `address` for the MAC of side `side`'s link, `mac`
    // (lower case): the side forgets the configurator's MAC, so its next datagram asks for it by
    // ARP. Waits until the entry is there (bounded).
    void teachNeighbour(int side, const std::string& address, const std::string& mac) {
        const Outcome flushed = runProgram({kLab, "exec", vars["LAB"], "srv" + std::to_string(side),
                                            "/usr/sbin/ip", "neigh", "flush", "dev", "eth0"});
        ASSERT_EQ(flushed.status, 0) << flushed.err;
        ASSERT_TRUE(sendFrom(side, address));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string entry;
        while ((entry = cfgIp({"neigh", "show", address})).find(mac) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_THAT(entry, HasSubstr(mac));
        ASSERT_THAT(entry, ::testing::Not(HasSubstr("PERMANENT")));
    }

    // One server per server side, as on a real network: the side's link carries the server's
    // MAC address, which the configurator's permanent neighbour entry names.
    void startServer(int side, const std::string& server, const std::string& mac) {
        const std::string ns = "srv" + std::to_string(side);
        // Changed while the link is up: taking it down would drop the side's route back to the
        // configurator's subnet.
        const Outcome r = runProgram(
            {kLab, "exec", vars["LAB"], ns, "/usr/sbin/ip", "link", "set", "eth0", "address", mac});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(sims[side - 1].start(Sim::Vexor,
                                         {"--bind-any", "--restart-ms", "200", "--server", server},
                                         1, {kLab, "exec", vars["LAB"], ns}))
            << server;
    }

    static constexpr uid_t kNobody = 65534;
    inline static const std::string kSetpriv = "/usr/bin/setpriv";

    std::map<std::string, std::string> vars;
    std::string state;
    std::string home;  // the unprivileged user's, inside `state`
    SimProcess sims[3];
};

TEST_F(Lab, BroadcastSearchAndAnImportByMacIntoAForeignSubnet) {
    // Side 1 also owns addresses of the configurator's own subnet; sides 2 and 3 lie outside it.
    // The legacy server's MAC address is the one the configurator makes up for it.
    startServer(1, "10.77.0.130,model=0x334,serial=102", "02:7C:4B:04:00:66");
    startServer(2, "10.101.0.5,model=0x311,serial=100,name=Far", "02:7C:4B:04:00:64");
    startServer(3, "10.102.7.9,model=0x303,serial=101,legacy", "02:7C:4B:05:00:65");
    if (HasFatalFailure()) return;

    const Outcome search = vxcfg({"search", "--json"});
    ASSERT_EQ(search.status, 0) << search.out << search.err;
    for (const char* address : {"10.101.0.5", "10.77.0.130", "10.102.7.9"})
        EXPECT_THAT(search.out, HasSubstr(std::string("\"address\": \"") + address + "\""));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        search.out, m,
        std::regex("\"address\": \"10\\.101\\.0\\.5\", [^}]*\"mac\": \"([0-9A-F:]{17})\"")))
        << search.out;
    const std::string mac = m[1];
    EXPECT_TRUE(tablesFor("10.101.0.5").empty()) << "the search's entries are taken away";

    const std::string file = state + ".txt";
    const Outcome exported = vxcfg({"export", "--mac", mac, "--file", file});
    ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
    std::string text = readFile(file);
    ASSERT_THAT(text, HasSubstr("ServerName\tFar"));
    ASSERT_TRUE(replaceLine(text, "ServerName", "ServerName\tNear enough"));
    writeFile(file, text);

    const Outcome imported = vxcfg({"import", "--mac", mac, "--file", file});
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
    EXPECT_TRUE(
        std::regex_match(imported.out, std::regex("10\\.101\\.0\\.5 " + mac + " OK backup .*\n")))
        << imported.out;

    const Outcome again = vxcfg({"export", "--mac", mac, "--file", file});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(readFile(file), HasSubstr("ServerName\tNear enough"));
    EXPECT_TRUE(tablesFor("10.101.0.5").empty()) << tablesFor("10.101.0.5");
    std::remove(file.c_str());

    const Outcome unknown = vxcfg({"show", "--mac", "02:00:00:00:00:01"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_THAT(unknown.err, HasSubstr("02:00:00:00:00:01 - FAIL search"));
}

TEST_F(Lab, AServerAnsweringOnlyTheBroadcastIsNamedUnreachableByUnicast) {
    // The server reports a MAC address that its link does not carry: the broadcast reaches it, but
    // the permanent neighbour entry for its unicast exchanges points nowhere. Its side knows the
    // configurator's MAC already, so it asks nothing by ARP that would teach the configurator's
    // kernel the link's real MAC.
    pinConfiguratorIn(2);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sims[1].start(
        Sim::Vexor,
        {"--bind-any", "--server", "10.101.0.5,model=0x311,serial=100,mac=02:7C:4B:04:0F:01"}, 1,
        {kLab, "exec", vars["LAB"], "srv2"}));
    const Outcome search = vxcfg({"search"});
    EXPECT_EQ(search.status, 1) << search.out << search.err;
    EXPECT_EQ(search.out, "");
    EXPECT_THAT(search.err, HasSubstr("10.101.0.5 02:7C:4B:04:0F:01 FAIL identity: Timeout: the "
                                      "server answered the broadcast search but is unreachable by "
                                      "unicast"));
    EXPECT_THAT(search.err, HasSubstr("MAC address is not on this link"));
    EXPECT_TRUE(tablesFor("10.101.0.5").empty()) << "the search's entries are taken away";
}

// A user without privileges reaches a server of a foreign subnet through a helper that carries
// cap_net_admin, and the tables end as they were; with a helper it cannot use, it is told once,
// plainly, and the server stays out of reach.
TEST_F(Lab, AnUnprivilegedUserReachesAForeignSubnetOnlyThroughTheHelper) {
    if (access(kSetpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
    const std::string mac = "02:7C:4B:04:00:64";
    startServer(2, "10.101.0.5,model=0x311,serial=100,name=Far", mac);
    makeUserFolder();
    if (HasFatalFailure()) return;
    const std::string capable = copyHelper("capable", true, 0755);
    const std::string plain = copyHelper("plain", false, 0755);
    const std::string rootOnly = copyHelper("root-only", true, 0700);
    if (HasFailure()) return;

    ASSERT_TRUE(tablesFor("10.101.0.5").empty()) << tablesFor("10.101.0.5");
    const std::string file = home + "/far.txt";
    const Outcome exported = asNobody(capable, {"export", "--mac", mac, "--file", file});
    ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
    EXPECT_THAT(exported.err, ::testing::Not(HasSubstr("cannot be reached"))) << exported.err;
    EXPECT_THAT(readFile(file), HasSubstr("ServerName\tFar"));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << "the export ran as that user";
    EXPECT_TRUE(tablesFor("10.101.0.5").empty()) << tablesFor("10.101.0.5");

    const struct {
        std::string helper;
        std::string notice;
    } unusable[] = {
        {plain, plain + " lacks the capability cap_net_admin. Run: sudo setcap cap_net_admin+ep " +
                    plain + ", or run the program as root."},
        {rootOnly, "this user may not run " + rootOnly +
                       ". Join the group vexor-hostentry (then log in again), or run the program "
                       "as root."},
    };
    for (const auto& c : unusable) {
        SCOPED_TRACE(c.helper);
        const std::string lost = home + "/lost.txt";
        const Outcome failed = asNobody(c.helper, {"export", "--mac", mac, "--file", lost});
        EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
        const std::string line =
            "vxcfg: Servers outside this computer's subnets cannot be reached: " + c.notice + "\n";
        const std::size_t at = failed.err.find(line);
        ASSERT_NE(at, std::string::npos) << failed.err;
        EXPECT_TRUE(at == 0 || failed.err[at - 1] == '\n') << failed.err;
        EXPECT_EQ(failed.err.find("cannot be reached", at + line.size()), std::string::npos)
            << "said once: " << failed.err;
        EXPECT_THAT(failed.out, HasSubstr("10.101.0.5 " + mac + " FAIL ")) << failed.out;
        EXPECT_NE(access(lost.c_str(), F_OK), 0) << "nothing exported";
        EXPECT_TRUE(tablesFor("10.101.0.5").empty()) << tablesFor("10.101.0.5");
    }
}

// The object of one server's row in `search --json` output, picked by its MAC; "" when none.
std::string jsonRow(const std::string& json, const std::string& mac) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\\{[^{}]*\"mac\": \"" + mac + "\"[^{}]*\\}"))
               ? m[0].str()
               : "";
}

// The ServerName value of an exported configuration file.
std::string serverName(const std::string& file) {
    std::smatch m;
    return std::regex_search(file, m, std::regex("\nServerName\t([^\r\n]*)")) ? m[1].str() : "";
}

// Two servers that share one address, as two devices fresh from the factory or a copied set-up
// do, each on its own side of the LAN: each is identified, read and written through its own MAC,
// also while the configurator's kernel has learned the address for the other one (as it has
// after that one last spoke). The password goes only to the twin that needs it; a login with it
// at the other twin would be refused.
struct TwinCase {
    const char* name;
    const char* address;
    bool password;      // Twin-B has one
    bool unprivileged;  // vxcfg as uid 65534 through a capable helper
};

void PrintTo(const TwinCase& c, std::ostream* os) {
    *os << c.name;
}

class LabTwins : public Lab, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(LabTwins, EachTwinIsIdentifiedReadAndWrittenThroughItsOwnMac) {
    const TwinCase& c = GetParam();
    if (c.unprivileged && access(kSetpriv.c_str(), X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is missing";
    const std::string address = c.address;
    const std::string macA = "02:7C:4B:04:30:01", macB = "02:7C:4B:04:30:02";
    for (const char* side : {"srv1", "srv2"}) {
        const Outcome local = runProgram({kLab, "exec", vars["LAB"], side, "/usr/sbin/ip", "route",
                                          "add", "local", address + "/32", "dev", "lo"});
        ASSERT_EQ(local.status, 0) << local.err;
    }
    // Only Twin-B asks by ARP, so the kernel's learned entry names B and nothing else changes it.
    pinConfiguratorIn(1);
    startServer(1, address + ",model=0x304,serial=3001,name=Twin-A,mac=" + macA, macA);
    startServer(2,
                address + ",model=0x304,serial=3002,name=Twin-B,mac=" + macB +
                    (c.password ? ",password=twin-pw" : ""),
                macB);
    makeUserFolder();
    if (HasFatalFailure()) return;
    const std::string helper = c.unprivileged ? copyHelper("capable", true, 0755) : "";
    if (HasFailure()) return;

    const std::string tablesBefore = configuratorTables();
    const Environment password{{"VXCFG_PASSWORD", "twin-pw"}};
    const auto run = [&](const std::vector<std::string>& args) {
        teachNeighbour(2, address, "02:7c:4b:04:30:02");
        return c.unprivileged ? asNobody(helper, args, password) : vxcfg(args, password);
    };

    const Outcome search = run({"search", "--json"});
    ASSERT_EQ(search.status, 0) << search.out << search.err;
    const struct {
        std::string mac, serial, name, status;
    } twins[] = {{macA, "03001", "Twin-A", ""},
                 {macB, "03002", "Twin-B", c.password ? "Locked" : ""}};
    for (const auto& twin : twins) {
        SCOPED_TRACE(twin.name);
        const std::string row = jsonRow(search.out, twin.mac);
        EXPECT_THAT(row, HasSubstr("\"address\": \"" + address + "\"")) << search.out;
        EXPECT_THAT(row, HasSubstr("\"serial\": \"" + twin.serial + "\""));
        EXPECT_THAT(row, HasSubstr("\"name\": \"" + twin.name + "\""));
        EXPECT_THAT(row, HasSubstr("\"status\": \"" + twin.status + "\""));
    }

    // Each step writes a file of its own: the user may not overwrite root's files.
    int files = 0;
    const auto exportTwin = [&](const std::string& mac) {
        const std::string file = home + "/export" + std::to_string(++files) + ".txt";
        const Outcome exported = run({"export", "--mac", mac, "--file", file});
        EXPECT_EQ(exported.status, 0) << exported.out << exported.err;
        return readFile(file);
    };
    const std::string exportedA = exportTwin(macA);
    const std::string exportedB = exportTwin(macB);
    EXPECT_EQ(serverName(exportedA), "Twin-A");
    EXPECT_EQ(serverName(exportedB), "Twin-B");

    std::string changed = exportedA;
    ASSERT_TRUE(replaceLine(changed, "ServerName", "ServerName\tTwin-A changed"));
    const std::string importFile = home + "/import.txt";
    writeFile(importFile, changed);
    const Outcome imported = run({"import", "--mac", macA, "--file", importFile});
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
    EXPECT_THAT(imported.out, HasSubstr(address + " " + macA + " OK"));

    EXPECT_EQ(serverName(exportTwin(macA)), "Twin-A changed");
    const std::string againB = exportTwin(macB);
    EXPECT_TRUE(againB == exportedB)
        << "Twin-B's configuration changed; its name now \"" << serverName(againB) << "\"";
    EXPECT_EQ(configuratorTables(), tablesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Twins, LabTwins,
    ::testing::Values(TwinCase{"InsideTheSubnet", "10.77.0.200", false, false},
                      TwinCase{"InsideTheSubnetUnprivileged", "10.77.0.200", false, true},
                      TwinCase{"FactoryAddressOneWithAPassword", "192.168.127.254", true, false},
                      TwinCase{"FactoryAddressOneWithAPasswordUnprivileged", "192.168.127.254",
                               true, true}),
    [](const ::testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexor::cli::testing
