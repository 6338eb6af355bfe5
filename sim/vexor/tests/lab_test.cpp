// vexor-sim in a lab of network namespaces (scripts/lab): a broadcast search from the
// configurator's side finds servers whose addresses lie outside its subnet, and they answer
// unicasts on the link. Skips where namespaces cannot be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "sim/vexor/tests/sim_client.h"

namespace vexorsim::testing {
namespace {

const std::string kLab = std::string(OV_SOURCE_DIR) + "/scripts/lab";

// Runs a command; its exit status and everything it printed.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Runs fn in a thread that has entered the network namespace; false when it cannot enter.
template <typename Fn>
bool inNamespace(const std::string& ns, Fn fn) {
    bool entered = false;
    std::thread t([&] {
        const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) fn();
    });
    t.join();
    return entered;
}

class Lab : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the lab needs root for network namespaces";
        const auto [status, output] = run(kLab + " up --servers 1");
        if (status != 0) GTEST_SKIP() << "cannot create the network lab: " << output;
        std::size_t at = 0;
        while (at < output.size()) {
            const std::size_t nl = output.find('\n', at);
            const std::string line = output.substr(at, nl - at);
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
            at = nl == std::string::npos ? output.size() : nl + 1;
        }
        ASSERT_TRUE(vars.count("LAB") && vars.count("LAB_CFG")) << output;
    }

    void TearDown() override {
        sim.stop();
        if (vars.count("LAB")) {
            const auto [status, output] = run(kLab + " down " + vars["LAB"]);
            EXPECT_EQ(status, 0) << output;
        }
    }

    std::map<std::string, std::string> vars;
    ov::testing::SimProcess sim;
};

TEST_F(Lab, BroadcastSearchFindsServersInForeignSubnets) {
    ASSERT_TRUE(sim.start(ov::testing::Sim::Vexor,
                          {"--bind-any", "--server", "10.100.0.5,model=0x311,serial=100",
                           "--server", "10.100.7.9,model=0x303,serial=101,legacy", "--server",
                           "10.77.0.130,model=0x334,serial=102"},
                          3, {kLab, "exec", vars["LAB"], "srv"}));

    std::map<std::string, Bytes> found;
    std::set<std::string> afterExclusion;
    std::optional<UdpClient::Received> identity;
    const bool entered = inNamespace(vars["LAB_CFG"], [&] {
        UdpClient udp(vars["LAB_CFG_ADDR"]);
        if (!udp.ok()) return;
        udp.send("255.255.255.255", datagram(0x49, 0));
        while (found.size() < 3) {
            const auto reply = udp.receive(1500);
            if (!reply) break;
            found[reply->from] = reply->bytes;
        }
        // A second round naming the first server: the others answer again, it does not.
        udp.send("255.255.255.255", datagram(0x49, 0, {0x11, 0x03, 100, 0}));
        while (const auto reply = udp.receive(700)) afterExclusion.insert(reply->from);
    });
    ASSERT_TRUE(entered) << "cannot enter " << vars["LAB_CFG"];

    ASSERT_EQ(found.size(), 3u);
    ASSERT_TRUE(found.count("10.100.0.5") && found.count("10.100.7.9") &&
                found.count("10.77.0.130"));
    EXPECT_EQ(found["10.100.0.5"].size(), 24u);
    EXPECT_EQ(found["10.100.7.9"].size(), 18u);
    EXPECT_EQ(le16(found["10.77.0.130"], 10), 0x334);
    EXPECT_EQ(afterExclusion, (std::set<std::string>{"10.100.7.9", "10.77.0.130"}));

    // A unicast to a foreign-subnet server needs the host route the configurator adds; the server
    // answers on the link.
    const auto [status, output] =
        run(kLab + " exec " + vars["LAB"] + " cfg ip route add 10.100.0.5/32 dev eth0 scope link");
    ASSERT_EQ(status, 0) << output;
    Bytes challenge;
    inNamespace(vars["LAB_CFG"], [&] {
        UdpClient udp(vars["LAB_CFG_ADDR"]);
        identity = udp.exchange("10.100.0.5", datagram(0x01, 5), 1500);
        ConsoleClient console;
        if (console.connect("10.100.0.5") && console.send({0x14})) challenge = console.receive(6);
    });
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->from, "10.100.0.5");
    EXPECT_EQ(identity->bytes.size(), 86u);
    EXPECT_EQ(challenge.size(), 6u);
}

}  // namespace
}  // namespace vexorsim::testing
