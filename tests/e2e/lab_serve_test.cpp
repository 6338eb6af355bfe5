// scripts/lab serve in a lab of network namespaces: every simulated server answers on the MAC it
// reports, a broadcast is answered once per server although each macvlan sees a copy, and unserve
// leaves neither the simulator nor a macvlan behind. Raw datagrams, so that no search logic hides
// a duplicate reply. Skips where namespaces cannot be made.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/lab_env.h"

namespace vexor::e2e {
namespace {

constexpr std::uint8_t kSearch = 0x49;
constexpr std::uint8_t kIdentity = 0x01;
constexpr std::uint16_t kPort = 1029;

// Sends one six-byte request from the configurator's address and counts the replies per sender
// until `listenMs` have passed.
std::map<std::string, int> ask(std::uint8_t opcode, const char* to, bool broadcast, int listenMs) {
    std::map<std::string, int> replies;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return replies;
    const int one = 1;
    if (broadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ip("10.77.0.1");
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(kPort);
    peer.sin_addr.s_addr = ip(to);
    const std::uint8_t request[6] = {opcode, 0, 0, 6, 0x12, 0x34};
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer) ==
            static_cast<ssize_t>(sizeof request)) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(listenMs);
        for (auto now = std::chrono::steady_clock::now(); now < end;
             now = std::chrono::steady_clock::now()) {
            pollfd p{fd, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
            std::uint8_t reply[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0 && reply[0] == (opcode | 0x80)) {
                char text[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
                ++replies[text];
            }
        }
    }
    close(fd);
    return replies;
}

class LabServe : public ::testing::Test {
protected:
    void SetUp() override {
        lab = std::make_unique<Lab>();
        if (!lab->ok()) GTEST_SKIP() << lab->reason();
    }
    void TearDown() override { lab.reset(); }

    std::unique_ptr<Lab> lab;
};

TEST_F(LabServe, EachServerAnswersABroadcastOnceAndUnicastOnItsOwnMac) {
    constexpr int kFleet = 16;
    ASSERT_TRUE(lab->startSim({"--fleet", std::to_string(kFleet), "--base", "10.100.0.1"}));
    const std::vector<std::string> lines = lab->simLines(kFleet);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFleet));
    EXPECT_NE(lab->exec("srv", "ip -o link show type macvlan").second.find("mv15@eth0"),
              std::string::npos);

    std::map<std::string, int> replies;
    ASSERT_TRUE(lab->inConfigurator([&] { replies = ask(kSearch, "255.255.255.255", true, 700); }));
    EXPECT_EQ(replies.size(), static_cast<std::size_t>(kFleet));
    for (const auto& [from, count] : replies) EXPECT_EQ(count, 1) << from;

    // The third server, "10.100.0.3 0xMODEL MAC", reached the way the configurator reaches a
    // server of a foreign subnet: a link route and a permanent neighbour entry for its MAC. An
    // entry with a MAC that no server carries reaches nobody.
    const std::string mac = lines[2].substr(lines[2].rfind(' ') + 1);
    ASSERT_EQ(lab->exec("cfg", "ip route add 10.100.0.3/32 dev eth0").first, 0);
    ASSERT_EQ(
        lab->exec("cfg", "ip neigh replace 10.100.0.3 lladdr " + mac + " dev eth0 nud permanent")
            .first,
        0);
    ASSERT_TRUE(lab->inConfigurator([&] { replies = ask(kIdentity, "10.100.0.3", false, 300); }));
    EXPECT_EQ(replies, (std::map<std::string, int>{{"10.100.0.3", 1}}));

    ASSERT_EQ(lab->exec("cfg",
                        "ip neigh replace 10.100.0.3 lladdr 02:00:00:00:00:99 dev eth0 "
                        "nud permanent")
                  .first,
              0);
    ASSERT_TRUE(lab->inConfigurator([&] { replies = ask(kIdentity, "10.100.0.3", false, 300); }));
    EXPECT_TRUE(replies.empty());
}

TEST_F(LabServe, UnserveEndsTheSimulatorAndRemovesItsMacvlans) {
    ASSERT_TRUE(lab->startSim({"--server", "10.100.0.9,mac=02:7c:4b:04:10:99", "--server",
                               "10.100.0.10,mac=02:7c:4b:04:10:99"}));
    const pid_t pid = lab->simPid();
    ASSERT_GT(pid, 0);
    // Two servers with one MAC share its macvlan.
    const std::string links = lab->exec("srv", "ip -o link show type macvlan").second;
    EXPECT_NE(links.find("mv0@eth0"), std::string::npos) << links;
    EXPECT_EQ(links.find("mv1@"), std::string::npos) << links;
    // A second serve in the same side is refused while the first runs.
    const auto again = runCommand(kLabScript + " serve --sim " + kSimProgram + " " +
                                  lab->var("LAB") + " srv --fleet 1 --base 10.100.0.20");
    EXPECT_NE(again.first, 0);
    EXPECT_NE(again.second.find("serves already"), std::string::npos) << again.second;

    lab->stopSim();
    EXPECT_NE(kill(pid, 0), 0);  // ended and reaped
    EXPECT_EQ(lab->exec("srv", "ip -o link show type macvlan").second, "");
    EXPECT_EQ(runCommand("ip netns pids " + lab->var("LAB_SRV")).second, "");
}

}  // namespace
}  // namespace vexor::e2e
