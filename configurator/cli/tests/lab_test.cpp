// vxcfg in a lab of network namespaces (scripts/lab): a broadcast search from the configurator's
// side, and an export and import of a server in a foreign subnet picked by its MAC address, which
// needs the temporary ARP entry and host route, also by a user without privileges through the
// vexor-hostentry helper. Skips where namespaces cannot be made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>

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
        for (Simulator& sim : sims) sim.stop();
        if (vars.count("LAB")) {
            const Outcome down = runProgram({kLab, "down", vars["LAB"]});
            EXPECT_EQ(down.status, 0) << down.err;
        }
        if (!state.empty()) std::system(("rm -rf '" + state + "'").c_str());
    }

    // vxcfg on the configurator's side of the lab.
    Outcome vxcfg(std::vector<std::string> args) {
        std::vector<std::string> argv{kLab, "exec", vars["LAB"], "cfg", vxcfgPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--search-ms", "300"});
        return runProgram(argv, {{"XDG_STATE_HOME", state}});
    }

    // What the configurator's side has in its tables for an address.
    std::string tablesFor(const std::string& address) {
        const Outcome routes = runProgram(
            {"/usr/sbin/ip", "-n", vars["LAB_CFG"], "route", "show", "table", "all", address});
        const Outcome neighbours = runProgram(
            {"/usr/sbin/ip", "-n", vars["LAB_CFG"], "neigh", "show", address, "nud", "permanent"});
        return routes.out + neighbours.out;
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
        ASSERT_TRUE(sims[side - 1].start({"--bind-any", "--restart-ms", "200", "--server", server},
                                         1, kLab, {"exec", vars["LAB"], ns}))
            << server;
    }

    std::map<std::string, std::string> vars;
    std::string state;
    Simulator sims[3];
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
    const Outcome cfgLink =
        runProgram({"/usr/sbin/ip", "-n", vars["LAB_CFG"], "-br", "link", "show", "eth0"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cfgLink.out, m, std::regex("([0-9a-f]{2}(:[0-9a-f]{2}){5})")))
        << cfgLink.out;
    const Outcome pinned =
        runProgram({kLab, "exec", vars["LAB"], "srv2", "/usr/sbin/ip", "neigh", "replace",
                    "10.77.0.1", "lladdr", m[1], "dev", "eth0", "nud", "permanent"});
    ASSERT_EQ(pinned.status, 0) << pinned.err;
    ASSERT_TRUE(sims[1].start(
        {"--bind-any", "--server", "10.101.0.5,model=0x311,serial=100,mac=02:7C:4B:04:0F:01"}, 1,
        kLab, {"exec", vars["LAB"], "srv2"}));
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
    const std::string setpriv = "/usr/bin/setpriv";
    if (access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
    constexpr uid_t kNobody = 65534;
    const std::string mac = "02:7C:4B:04:00:64";
    startServer(2, "10.101.0.5,model=0x311,serial=100,name=Far", mac);
    if (HasFatalFailure()) return;

    // Everything the user gets lives in one folder that TearDown removes.
    char folder[] = "/tmp/vxcfg-lab-nobody-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    state = folder;
    ASSERT_EQ(chmod(folder, 0755), 0);
    const std::string home = state + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    // Each copy of the helper in a folder of its own; `mode` 0700 leaves it to root alone.
    const auto copyHelper = [&](const std::string& name, bool capable, mode_t mode) {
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
    };
    const std::string capable = copyHelper("capable", true, 0755);
    const std::string plain = copyHelper("plain", false, 0755);
    const std::string rootOnly = copyHelper("root-only", true, 0700);
    if (HasFailure()) return;

    // vxcfg on the configurator's side as uid 65534, with neither capabilities nor groups. The
    // bounding set stays: it would also take the helper's file capability away.
    const auto asNobody = [&](const std::string& helper, std::vector<std::string> args) {
        std::vector<std::string> argv{kLab,
                                      "exec",
                                      vars["LAB"],
                                      "cfg",
                                      setpriv,
                                      "--reuid=65534",
                                      "--regid=65534",
                                      "--clear-groups",
                                      "--inh-caps=-all",
                                      vxcfgPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(),
                    {"--search-ms", "300", "--connect-ms", "2000", "--answer-ms", "2000"});
        return runProgram(
            argv,
            {{"VEXOR_HOSTENTRY", helper}, {"HOME", home}, {"XDG_STATE_HOME", home + "/state"}});
    };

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

}  // namespace
}  // namespace vexor::cli::testing
