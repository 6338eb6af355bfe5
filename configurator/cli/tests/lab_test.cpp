// vxcfg in a lab of network namespaces (scripts/lab): a broadcast search from the configurator's
// side, and an export and import of a server in a foreign subnet picked by its MAC address, which
// needs the temporary ARP entry and host route. Skips where namespaces cannot be made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
}  // namespace vexor::cli::testing
