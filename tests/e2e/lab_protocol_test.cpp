// The configurator's protocol library against vexor-sim in a lab of network namespaces: servers
// whose addresses lie outside the configurator's subnet are found by broadcast, identified,
// unlocked, configured and upgraded, with the real ARP and route helpers writing the lab's
// tables. Skips where namespaces cannot be made.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configurator/config/families.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/discovery.h"
#include "configurator/protocol/firmware.h"
#include "configurator/protocol/host_entries.h"
#include "configurator/protocol/model_table.h"
#include "tests/e2e/lab_env.h"

namespace vexor::e2e {
namespace {

// The configurator's interface in the lab (scripts/lab gives NAME-cfg this address).
constexpr const char* kCfgAddress = "10.77.0.1";

// Shorter rounds than the configurator's 1000 ms keep the searches quick; in the lab's bridge a
// reply takes well under a millisecond.
constexpr int kSearchRoundMs = 400;

using Value = std::array<std::uint8_t, kMaxSettingValue>;

std::string textSetting(const ServerRecord& r, int code) {
    Value v{};
    r.family->get(std::span<const std::uint8_t>(r.configRecord.data(), r.configLength), code, 0, v);
    return std::string(reinterpret_cast<const char*>(v.data()),
                       strnlen(reinterpret_cast<const char*>(v.data()), v.size()));
}

std::uint32_t addressSetting(const ServerRecord& r, int code) {
    Value v{};
    r.family->get(std::span<const std::uint8_t>(r.configRecord.data(), r.configLength), code, 0, v);
    std::uint32_t a = 0;
    std::memcpy(&a, v.data(), 4);
    return a;
}

void setSetting(ServerRecord& r, int code, const void* value, std::size_t size) {
    r.family->set(std::span<std::uint8_t>(r.configRecord.data(), r.configLength), code, 0,
                  std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(value), size));
}

// A broadcast search from the configurator's side; the servers it found.
std::vector<ServerRecord> broadcastSearch(const ProtocolContext& protocol, int& rc) {
    auto ctx = std::make_unique<SearchContext>();
    ctx->timeoutMs = kSearchRoundMs;
    rc = search(protocol, *ctx);
    std::vector<ServerRecord> found;
    for (int i = 0; i < ctx->servers.total; ++i) found.push_back(*ctx->servers.items[i]);
    return found;
}

// The identity worker, repeated while a restarting server is away (bounded).
int identifyWhenBack(const ProtocolContext& protocol, ServerRecord& r) {
    std::atomic<int> stop{0};
    int rc = kErrTimeout;
    for (int attempt = 0; attempt < 4 && rc != kOk; ++attempt) {
        SocketSet sockets;
        rc = identityWorker(protocol, sockets, r, stop);
    }
    return rc;
}

void noArp(std::uint32_t, const MacAddress&, std::uint32_t) {}
void noArpDelete(std::uint32_t, std::uint32_t, const MacAddress&) {}
void noRoute(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void noRouteDelete(std::uint32_t) {}
constexpr HostTableOps kNoHostTables{noArp, noArpDelete, noRoute, noRouteDelete};

class LabProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        lab = std::make_unique<Lab>();
        if (!lab->ok()) GTEST_SKIP() << lab->reason();
        protocol.familyLookup = findFamily;
        protocol.localAddresses.assign({ip(kCfgAddress)});
    }
    void TearDown() override { lab.reset(); }

    std::unique_ptr<Lab> lab;
    ProtocolContext protocol;  // with the real host table helpers
};

// Found by broadcast in a foreign subnet, identified, unlocked, its name changed with a change
// mask of the name group only; after the restart the server carries the new name and nothing
// else changed. The configurator's tables are as before.
TEST_F(LabProtocol, SearchIdentifyUnlockAndChangeTheName) {
    ASSERT_TRUE(lab->startSim({"--restart-ms", "200", "--server",
                               "10.100.0.5,model=0x311,firmware=2.3,serial=4242,"
                               "mac=02:7c:4b:04:10:92,name=Line-3,password=lab-secret"}));
    const std::string tablesBefore = lab->configuratorTables();

    ASSERT_TRUE(lab->inConfigurator([&] {
        int rc = -99;
        std::vector<ServerRecord> found = broadcastSearch(protocol, rc);
        ASSERT_EQ(rc, kOk);
        ASSERT_EQ(found.size(), 1u);
        ServerRecord r = found[0];
        EXPECT_EQ(r.replyAddress, ip("10.100.0.5"));
        EXPECT_EQ(r.localAddress, ip(kCfgAddress));
        EXPECT_EQ(r.model, 0x311);
        EXPECT_EQ(r.serial, 4242);
        EXPECT_EQ(r.mac, (MacAddress{0x02, 0x7c, 0x4b, 0x04, 0x10, 0x92}));

        SocketSet sockets;
        std::atomic<int> stop{0};
        ASSERT_EQ(identityWorker(protocol, sockets, r, stop), kOk);
        EXPECT_EQ(r.flags & (kFlagIdentityKnown | kFlagLocked), kFlagIdentityKnown | kFlagLocked);
        EXPECT_EQ(versionText(r.firmware), "2.3");
        EXPECT_STREQ(r.serverName, "Line-3");
        EXPECT_EQ(r.reportedAddress, ip("10.100.0.5"));

        ConsoleConnection connection;
        std::snprintf(r.password, sizeof r.password, "%s", "not-it");
        EXPECT_EQ(unlockServer(protocol, r, connection), kErrRefused);
        EXPECT_TRUE(r.flags & kFlagLocked);
        std::snprintf(r.password, sizeof r.password, "%s", "lab-secret");
        ConsoleConnection unlock;
        ASSERT_EQ(unlockServer(protocol, r, unlock), kOk);
        EXPECT_FALSE(r.flags & kFlagLocked);

        ConsoleConnection get;
        ASSERT_EQ(getConfiguration(protocol, r, get), kOk);
        ASSERT_NE(r.family, nullptr);
        EXPECT_TRUE(r.flags & kFlagConfigLoaded);
        EXPECT_EQ(textSetting(r, kCodeServerName), "Line-3");
        const std::uint32_t netmask = addressSetting(r, kCodeNetmask);
        EXPECT_EQ(netmask, ip("255.255.255.0"));

        // The edit changes the netmask too, but only the name group is carried.
        auto edited = std::make_unique<ServerRecord>(r);
        const char newName[] = "Line-4 e2e";
        setSetting(*edited, kCodeServerName, newName, sizeof newName);
        const std::uint32_t otherMask = ip("255.255.0.0");
        setSetting(*edited, kCodeNetmask, &otherMask, 4);
        std::atomic<int> state{kStepLogin};
        ConsoleConnection set;
        auto working = std::make_unique<ServerRecord>(r);
        EXPECT_EQ(setConfiguration(protocol, *working, *edited, kGroupName, state, set), kOk);
        EXPECT_EQ(state.load() & (kTaskFailed | kTaskSucceeded), kTaskSucceeded)
            << "state word " << std::hex << state.load();
        refreshFromConfiguration(*working);
        EXPECT_STREQ(working->serverName, "Line-4 e2e");

        // After its restart the server answers with the new name and the old netmask.
        ASSERT_EQ(identifyWhenBack(protocol, r), kOk);
        EXPECT_STREQ(r.serverName, "Line-4 e2e");
        EXPECT_EQ(r.netmask, netmask);
        ConsoleConnection again;
        ASSERT_EQ(getConfiguration(protocol, r, again), kOk);
        EXPECT_EQ(textSetting(r, kCodeServerName), "Line-4 e2e");
        EXPECT_EQ(addressSetting(r, kCodeNetmask), netmask);
    }));
    EXPECT_EQ(lab->configuratorTables(), tablesBefore);
}

// A firmware image for another model is refused after the transfer; a fitting one is written and
// the server comes back from its restart with the new version.
TEST_F(LabProtocol, FirmwareUploadAndNewVersionAfterRestart) {
    char dir[] = "/tmp/vx-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string good = std::string(dir) + "/good.rom";
    const std::string wrong = std::string(dir) + "/wrong.rom";
    struct Cleanup {
        std::string dir, a, b;
        ~Cleanup() {
            std::remove(a.c_str());
            std::remove(b.c_str());
            rmdir(dir.c_str());
        }
    } cleanup{dir, good, wrong};
    ASSERT_EQ(runCommand(kSimProgram + " --make-image " + good +
                         " --model 0x311 --version 2.4 --size 200000")
                  .first,
              0);
    ASSERT_EQ(runCommand(kSimProgram + " --make-image " + wrong +
                         " --model 0x303 --version 2.4 --size 50000")
                  .first,
              0);
    auto readFile = [](const std::string& path) {
        std::vector<std::uint8_t> bytes;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::uint8_t buffer[65536];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
            std::fclose(f);
        }
        return bytes;
    };
    const std::vector<std::uint8_t> goodImage = readFile(good);
    const std::vector<std::uint8_t> wrongImage = readFile(wrong);
    ASSERT_EQ(goodImage.size(), 200000u);

    ASSERT_TRUE(lab->startSim({"--restart-ms", "200", "--server",
                               "10.100.0.6,model=0x311,firmware=2.3,mac=02:7c:4b:04:10:93,"
                               "password=fw-pass,flash=100"}));
    const std::string tablesBefore = lab->configuratorTables();

    ASSERT_TRUE(lab->inConfigurator([&] {
        int rc = -99;
        std::vector<ServerRecord> found = broadcastSearch(protocol, rc);
        ASSERT_EQ(rc, kOk);
        ASSERT_EQ(found.size(), 1u);
        ServerRecord r = found[0];
        ASSERT_EQ(identifyWhenBack(protocol, r), kOk);
        EXPECT_EQ(r.firmware, 0x02030000u);
        std::snprintf(r.password, sizeof r.password, "%s", "fw-pass");

        std::atomic<int> result{0}, state{kUploadWaiting}, progress{0};
        ConsoleConnection refused;
        EXPECT_EQ(uploadFirmware(protocol, r, wrongImage, result, state, progress, refused),
                  kErrFirmwareFormat);
        EXPECT_EQ(state.load(), kUploadFailed);
        EXPECT_EQ(result.load(), kErrFirmwareFormat);

        ConsoleConnection written;
        EXPECT_EQ(uploadFirmware(protocol, r, goodImage, result, state, progress, written), kOk);
        EXPECT_EQ(state.load(), kUploadDone);
        EXPECT_GE(progress.load(), kFlashPhaseProgress);

        ASSERT_EQ(identifyWhenBack(protocol, r), kOk);
        EXPECT_EQ(r.firmware, 0x02040000u);
        EXPECT_EQ(versionText(r.firmware), "2.4");
    }));
    EXPECT_EQ(lab->configuratorTables(), tablesBefore);
}

// A server outside the configurator's subnet is reachable only through the temporary ARP entry
// and host route: without the helpers (or with the record marked Fixed, which skips them) the
// identity query and the console fail; with them both work.
TEST_F(LabProtocol, ForeignServerNeedsTheHostEntries) {
    ASSERT_TRUE(
        lab->startSim({"--server", "10.100.0.7,model=0x334,firmware=2.3,mac=02:7c:4b:04:10:94"}));
    const std::string tablesBefore = lab->configuratorTables();

    ASSERT_TRUE(lab->inConfigurator([&] {
        int rc = -99;
        std::vector<ServerRecord> found = broadcastSearch(protocol, rc);
        ASSERT_EQ(rc, kOk);
        ASSERT_EQ(found.size(), 1u);
        const ServerRecord searched = found[0];

        struct Case {
            const char* name;
            const HostTableOps* ops;
            bool fixed;
        };
        const Case cases[] = {{"no-op helpers", &kNoHostTables, false},
                              {"record marked Fixed", &kRealHostTableOps, true}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ProtocolContext without = protocol;
            without.hostTables = *c.ops;
            ServerRecord r = searched;
            if (c.fixed) r.flags |= kFlagFixed;
            SocketSet sockets;
            std::atomic<int> stop{0};
            const int identity = identityWorker(without, sockets, r, stop);
            EXPECT_TRUE(identity == kErrSocket || identity == kErrTimeout) << identity;
            EXPECT_FALSE(r.flags & kFlagIdentityKnown);
            ConsoleConnection console;
            const int get = getConfiguration(without, r, console);
            EXPECT_TRUE(get == kErrSocket || get == kErrTimeout) << get;
            EXPECT_FALSE(r.flags & kFlagConfigLoaded);
        }

        ServerRecord r = searched;
        SocketSet sockets;
        std::atomic<int> stop{0};
        ASSERT_EQ(identityWorker(protocol, sockets, r, stop), kOk);
        EXPECT_EQ(r.flags & (kFlagIdentityKnown | kFlagLocked), kFlagIdentityKnown);
        ConsoleConnection console;
        EXPECT_EQ(getConfiguration(protocol, r, console), kOk);
        EXPECT_TRUE(r.flags & kFlagConfigLoaded);
        EXPECT_EQ(addressSetting(r, kCodeIpAddress), ip("10.100.0.7"));
    }));
    EXPECT_EQ(lab->configuratorTables(), tablesBefore);
}

// The address list as the configurator builds it from the host's interfaces (loopback included)
// must still reach a server found by broadcast.
TEST_F(LabProtocol, InterfaceAddressListReachesAForeignServer) {
    ASSERT_TRUE(
        lab->startSim({"--server", "10.100.0.8,model=0x301,firmware=2.3,mac=02:7c:4b:04:10:95"}));
    ASSERT_TRUE(lab->inConfigurator([&] {
        ASSERT_GT(protocol.localAddresses.loadFromInterfaces(), 0);
        bool hasLabAddress = false;
        for (int i = 0; i < protocol.localAddresses.count(); ++i)
            hasLabAddress = hasLabAddress || protocol.localAddresses.at(i) == ip(kCfgAddress);
        ASSERT_TRUE(hasLabAddress);
        int rc = -99;
        std::vector<ServerRecord> found = broadcastSearch(protocol, rc);
        ASSERT_EQ(rc, kOk);
        ASSERT_EQ(found.size(), 1u);
        ServerRecord r = found[0];
        EXPECT_EQ(r.localAddress, ip(kCfgAddress));
        SocketSet sockets;
        std::atomic<int> stop{0};
        EXPECT_EQ(identityWorker(protocol, sockets, r, stop), kOk);
    }));
}

// What the configurator side's tables hold for the gateway while an operation has its host
// entries in place; filled by the wrapped route helper, which runs after both are added (in the
// configurator's namespace).
std::string g_gatewayEntriesDuringExchange;

void addRouteAndLook(std::uint32_t destination, std::uint32_t mask, std::uint32_t nextHop,
                     std::uint32_t local) {
    addHostRoute(destination, mask, nextHop, local);
    g_gatewayEntriesDuringExchange +=
        runCommand("ip -4 neigh show 10.77.0.254 nud permanent").second +
        runCommand("ip -4 route show table main 10.77.0.254/32").second;
}
constexpr HostTableOps kLookingHostTables{&addArpEntry, &deleteArpEntry, &addRouteAndLook,
                                          &deleteRoutes};

// Anyone on the LAN can answer a search: a reply that claims the gateway's address pins nothing,
// neither during the exchange nor after, and the exchange still reaches the address through ARP.
TEST_F(LabProtocol, ForgedReplyNamingTheGatewayChangesNoEntry) {
    ASSERT_EQ(lab->exec("cfg", "ip route add default via 10.77.0.254 dev eth0").first, 0);
    ASSERT_TRUE(
        lab->startSim({"--server", "10.77.0.254,model=0x334,firmware=2.3,mac=02:7c:4b:04:10:96"}));
    const std::string tablesBefore = lab->configuratorTables();
    g_gatewayEntriesDuringExchange.clear();
    ASSERT_TRUE(lab->inConfigurator([&] {
        int rc = -99;
        std::vector<ServerRecord> found = broadcastSearch(protocol, rc);
        ASSERT_EQ(rc, kOk);
        ASSERT_EQ(found.size(), 1u);
        ServerRecord r = found[0];
        ASSERT_EQ(r.replyAddress, ip("10.77.0.254"));
        ProtocolContext looking = protocol;
        looking.hostTables = kLookingHostTables;
        SocketSet sockets;
        std::atomic<int> stop{0};
        EXPECT_EQ(identityWorker(looking, sockets, r, stop), kOk);
        ConsoleConnection console;
        EXPECT_EQ(getConfiguration(looking, r, console), kOk);
    }));
    EXPECT_EQ(g_gatewayEntriesDuringExchange, "");
    EXPECT_EQ(lab->configuratorTables(), tablesBefore);
    EXPECT_EQ(lab->exec("cfg", "ip -4 neigh show 10.77.0.254").second.find("02:7c:4b:04:10:96"),
              std::string::npos);
}

}  // namespace
}  // namespace vexor::e2e
