// The configurator's protocol library against vexor-sim in a lab of network namespaces: servers
// whose addresses lie outside the configurator's subnet are found by broadcast, identified,
// unlocked, configured and upgraded, with the real ARP and route helpers writing the lab's
// tables; and replies that claim an address whose traffic belongs to another host take none of
// that traffic. Skips where namespaces cannot be made.
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "configurator/config/families.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/discovery.h"
#include "configurator/protocol/firmware.h"
#include "configurator/protocol/host_entries.h"
#include "configurator/protocol/model_table.h"
#include "configurator/protocol/setting_codes.h"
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

// The one server that a broadcast search finds, which must answer from `address`.
::testing::AssertionResult findOnlyServer(const ProtocolContext& protocol, const char* address,
                                          ServerRecord& r) {
    int rc = -99;
    const std::vector<ServerRecord> found = broadcastSearch(protocol, rc);
    if (rc != kOk) return ::testing::AssertionFailure() << "search: " << rc;
    if (found.size() != 1) return ::testing::AssertionFailure() << found.size() << " servers";
    r = found[0];
    if (r.replyAddress != ip(address))
        return ::testing::AssertionFailure() << "a reply from another address than " << address;
    return ::testing::AssertionSuccess();
}

// The identity query and a configuration read, each bracketed by the given host table helpers.
void identifyAndRead(const ProtocolContext& protocol, const HostTableOps& ops, ServerRecord& r) {
    ProtocolContext with = protocol;
    with.hostTables = ops;
    SocketSet sockets;
    std::atomic<int> stop{0};
    EXPECT_EQ(identityWorker(with, sockets, r, stop), kOk);
    ConsoleConnection console;
    EXPECT_EQ(getConfiguration(with, r, console), kOk);
}

void noArp(std::uint32_t, const MacAddress&, std::uint32_t) {}
void noArpDelete(std::uint32_t, std::uint32_t, const MacAddress&) {}
void noRoute(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void noRouteDelete(std::uint32_t) {}
constexpr HostTableOps kNoHostTables{noArp, noArpDelete, noRoute, noRouteDelete};

class LabProtocol : public ::testing::Test {
protected:
    virtual int sides() const { return 1; }

    void SetUp() override {
        lab = std::make_unique<Lab>(sides());
        if (!lab->ok()) GTEST_SKIP() << lab->reason();
        protocol.familyLookup = config::findFamily;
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
    std::string dirText = (std::filesystem::temp_directory_path() / "vx-e2e-XXXXXX").string();
    char* dir = dirText.data();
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
        ServerRecord r;
        ASSERT_TRUE(findOnlyServer(protocol, "10.77.0.254", r));
        identifyAndRead(protocol, kLookingHostTables, r);
    }));
    EXPECT_EQ(g_gatewayEntriesDuringExchange, "");
    EXPECT_EQ(lab->configuratorTables(), tablesBefore);
    EXPECT_EQ(lab->exec("cfg", "ip -4 neigh show 10.77.0.254").second.find("02:7c:4b:04:10:96"),
              std::string::npos);
}

// A socket made in one side of the lab, bound to address:port, listening if it is a stream
// socket; -1 when that fails. It stays in that side's network wherever it is used.
int boundSocketIn(const Lab& lab, const std::string& side, int type, const char* address,
                  int port) {
    int fd = -1;
    lab.inSide(side, [&] {
        fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = ip(address);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            (type == SOCK_STREAM && listen(fd, 4) != 0)) {
            close(fd);
            fd = -1;
        }
    });
    return fd;
}

// The host that traffic to an address really belongs to: whatever arrives on its sockets (a
// datagram, or a piece of a stream on a connection it accepted) is answered with "real " and what
// came, until the object goes or a minute has passed.
class RealHost {
public:
    explicit RealHost(std::vector<int> sockets) : fds_(std::move(sockets)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~RealHost() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    RealHost(const RealHost&) = delete;
    RealHost& operator=(const RealHost&) = delete;

private:
    void serve() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            std::vector<pollfd> ready;
            for (int fd : fds_) ready.push_back({fd, POLLIN, 0});
            if (poll(ready.data(), ready.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < ready.size(); ++i)
                if (ready[i].revents != 0) answer(i);
        }
    }

    void answer(std::size_t index) {
        const int fd = fds_[index];
        int type = 0, listening = 0;
        socklen_t size = sizeof type;
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size);
        size = sizeof listening;
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
        if (listening) {
            const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) fds_.push_back(connection);
            return;
        }
        char buffer[512];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n <= 0) {
            if (type == SOCK_STREAM && n == 0) {
                close(fd);
                fds_[index] = -1;
            }
            return;
        }
        const std::string reply = "real " + std::string(buffer, static_cast<std::size_t>(n));
        if (type == SOCK_DGRAM)
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
        else
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    std::vector<int> fds_;  // -1 for a connection that ended
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr uid_t kOtherUser = 65534;
constexpr int kQueries = 20;

// A second program on the configurator's side (a child process, in the calling thread's
// namespace, as `uid`): kQueries datagrams to address:port, one at a time, each waited for up to
// 2 s. Returns how many the real host answered; anything else (no answer, a refusal, another
// answer) ends the count.
int answeredByRealHost(uid_t uid, const char* address, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip(address);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const pid_t pid = fork();
    if (pid == 0) {
        // System calls only: the child is a copy of one thread of a threaded process. The socket
        // is made after the change of user, since a socket's routing uid is its maker's.
        if (uid != getuid() && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                                setresuid(uid, uid, uid) != 0))
            _exit(255);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const timeval wait{2, 0};
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0 ||
            connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            _exit(254);
        int answered = 0;
        for (; answered < kQueries; ++answered) {
            const char query[2] = {'q', static_cast<char>('A' + answered)};
            char reply[16];
            if (send(fd, query, sizeof query, 0) != 2) break;
            if (recv(fd, reply, sizeof reply, 0) != 7 || std::memcmp(reply, "real ", 5) != 0 ||
                std::memcmp(reply + 5, query, 2) != 0)
                break;
        }
        _exit(answered);
    }
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr const char* kBehindGateway = "10.99.0.53";

struct OtherProgram {
    const char* who;
    bool otherUser;
    int port;
};
constexpr OtherProgram kOtherPrograms[] = {
    {"this user, port 53", false, 53},
    {"another user, port 53", true, 53},
    {"another user, the device port", true, 1029},
};

// What the other programs got while an exchange had its host entries in place; filled by the
// wrapped route helper, which runs after both are added (in the configurator's namespace).
int g_exchangesMeasured = 0;
std::string g_missedTheRealHost;

void addRouteAndSendOthers(std::uint32_t destination, std::uint32_t mask, std::uint32_t nextHop,
                           std::uint32_t local) {
    addHostRoute(destination, mask, nextHop, local);
    ++g_exchangesMeasured;
    for (const OtherProgram& p : kOtherPrograms) {
        const int answered =
            answeredByRealHost(p.otherUser ? kOtherUser : getuid(), kBehindGateway, p.port);
        if (answered != kQueries) {
            g_missedTheRealHost += std::string(p.who) + ": " + std::to_string(answered) + " of " +
                                   std::to_string(kQueries) + " answered by the real host\n";
        }
    }
}
constexpr HostTableOps kMeasuringHostTables{&addArpEntry, &deleteArpEntry, &addRouteAndSendOthers,
                                            &deleteRoutes};

class LabForgedReplies : public LabProtocol {
protected:
    int sides() const override { return 2; }

    // Runs fixed command lines in one side; false (with the failing line reported) when one fails.
    bool run(const std::string& side, std::initializer_list<std::string> commands) {
        for (const std::string& command : commands) {
            const auto [status, output] = lab->exec(side, command);
            if (status != 0) {
                ADD_FAILURE() << side << ": " << command << ": " << output;
                return false;
            }
        }
        return true;
    }
};

// Anyone on the LAN can answer a search claiming any address, also one that belongs to a host
// behind the gateway. While the configurator talks to the claimant on the device ports (its
// identity and its configuration, each bracketed by real host entries), other programs' datagrams
// to that address, on another port or from another user, keep reaching the real host.
TEST_F(LabForgedReplies, TrafficBehindTheGatewayKeepsReachingTheRealHost) {
    // srv1 is the gateway and the real host behind it; the claimant in srv2 owns the address too.
    ASSERT_TRUE(run("srv1", {"ip addr add 10.77.0.254/24 dev eth0",
                             "ip route add local 10.99.0.53/32 dev lo"}));
    ASSERT_TRUE(run("srv2", {"ip route add local 10.99.0.53/32 dev lo"}));
    ASSERT_TRUE(run("cfg", {"ip route add 10.99.0.0/16 via 10.77.0.254"}));
    ASSERT_TRUE(lab->startSim({"--server", std::string(kBehindGateway) +
                                               ",model=0x334,firmware=2.3,mac=02:7c:4b:04:10:97"},
                              "srv2"));
    std::vector<int> sockets;
    for (const int port : {53, 1029}) {
        sockets.push_back(boundSocketIn(*lab, "srv1", SOCK_DGRAM, kBehindGateway, port));
        ASSERT_GE(sockets.back(), 0) << port;
    }
    RealHost realHost(sockets);
    const std::string tablesBefore = lab->configuratorTables();
    g_exchangesMeasured = 0;
    g_missedTheRealHost.clear();

    ASSERT_TRUE(lab->inConfigurator([&] {
        for (const OtherProgram& p : kOtherPrograms) {
            ASSERT_EQ(
                answeredByRealHost(p.otherUser ? kOtherUser : getuid(), kBehindGateway, p.port),
                kQueries)
                << p.who << ", before any entry";
        }
        ServerRecord r;
        ASSERT_TRUE(findOnlyServer(protocol, kBehindGateway, r));
        identifyAndRead(protocol, kMeasuringHostTables, r);
    }));
    EXPECT_GE(g_exchangesMeasured, 2);
    EXPECT_EQ(g_missedTheRealHost, "");
    EXPECT_EQ(lab->configuratorTables(), tablesBefore);
}

// Other shapes of an address whose traffic belongs elsewhere: behind a tunnel's route, sent
// through another routing table by a policy rule, behind the gateway. While the configurator
// holds its entries for such an address (as for a server whose reply claimed it), only this
// user's datagrams to the device port and connections to the console port take the lab's link;
// every other lookup finds the route it found before, and after the entries go, all do.
TEST_F(LabProtocol, HeldEntriesTakeOnlyThisUsersDevicePortsOffTheirRoute) {
    const std::string setup[] = {
        "ip link add vpn0 type veth peer name vpn1",  // a tunnel's stand-in
        "ip link set vpn1 up",
        "ip link set vpn0 up",
        "ip addr add 10.8.0.2/32 dev vpn0",
        "ip route add 10.20.0.0/16 dev vpn0",
        "ip route add 203.0.113.0/24 dev vpn0 table 100",
        "ip rule add to 203.0.113.0/24 lookup 100",
        "ip route add 10.99.0.0/16 via 10.77.0.254",
    };
    for (const std::string& command : setup)
        ASSERT_EQ(lab->exec("cfg", command).first, 0) << command;
    const std::string tablesBefore = lab->configuratorTables();
    const std::string me = "uid " + std::to_string(getuid());
    const struct {
        std::string what;
        std::string selector;
        bool taken;
    } lookups[] = {
        {"this user, the device port", me + " ipproto udp dport 1029", true},
        {"this user, the console port", me + " ipproto tcp dport 4000", true},
        {"this user, port 53", me + " ipproto udp dport 53", false},
        {"this user, TCP to the device port", me + " ipproto tcp dport 1029", false},
        {"another user, the device port", "uid 65534 ipproto udp dport 1029", false},
        {"another user, the console port", "uid 65534 ipproto tcp dport 4000", false},
    };

    ASSERT_TRUE(lab->inConfigurator([&] {
        for (const std::string address : {"10.20.0.5", "203.0.113.7", kBehindGateway}) {
            SCOPED_TRACE(address);
            const auto routes = [&] {
                std::vector<std::string> found;
                for (const auto& l : lookups)
                    found.push_back(
                        runCommand("ip -4 route get " + address + " " + l.selector).second);
                return found;
            };
            const std::vector<std::string> before = routes();
            ServerRecord claimed;
            claimed.replyAddress = ip(address.c_str());
            claimed.localAddress = ip(kCfgAddress);
            claimed.mac = {0x02, 0x7c, 0x4b, 0x04, 0x10, 0x98};
            std::vector<std::string> during;
            {
                TemporaryHostEntries held(kRealHostTableOps, claimed);
                during = routes();
            }
            const std::vector<std::string> after = routes();
            for (std::size_t i = 0; i < std::size(lookups); ++i) {
                SCOPED_TRACE(lookups[i].what);
                const std::string onTheLink = address + " dev eth0 ";
                if (lookups[i].taken) {
                    EXPECT_NE(before[i].rfind(onTheLink, 0), 0u) << "before: " << before[i];
                    EXPECT_EQ(during[i].rfind(onTheLink, 0), 0u) << "during: " << during[i];
                } else {
                    EXPECT_EQ(during[i], before[i]);
                }
                EXPECT_EQ(after[i], before[i]);
            }
        }
    }));
    EXPECT_EQ(lab->configuratorTables(), tablesBefore);
}

// Inside the subnet, a reply that claims the address of a host this one has a live connection to
// (a PLC, say) gets no permanent neighbour entry: while the configurator holds its entries for
// the claimant, and after, the connection reaches the PLC, and so does even a datagram to the
// device port.
TEST_F(LabForgedReplies, ALiveConnectionKeepsItsPeer) {
    constexpr const char* kPlc = "10.77.0.50";
    const std::string link = lab->exec("cfg", "ip -br link show eth0").second;
    std::smatch mac;
    ASSERT_TRUE(std::regex_search(link, mac, std::regex("[0-9a-f]{2}(:[0-9a-f]{2}){5}"))) << link;
    const std::string cfgMac = mac[0].str();
    ASSERT_TRUE(run("srv1", {"ip route add local 10.77.0.50/32 dev lo"}));
    // The claimant owns the address as well but answers no ARP for it, and asks none (it knows the
    // configurator's MAC), so the configurator's kernel keeps the PLC's MAC for the address: only
    // a permanent entry could hand the address to the claimant.
    ASSERT_TRUE(
        run("srv2", {"ip route add local 10.77.0.50/32 dev lo",
                     "sh -c 'echo 8 >/proc/sys/net/ipv4/conf/all/arp_ignore'",
                     "ip neigh replace 10.77.0.1 lladdr " + cfgMac + " dev eth0 nud permanent"}));
    ASSERT_TRUE(lab->startSim(
        {"--server", std::string(kPlc) + ",model=0x334,firmware=2.3,mac=02:7c:4b:04:10:99"},
        "srv2"));
    const int listener = boundSocketIn(*lab, "srv1", SOCK_STREAM, kPlc, 502);
    ASSERT_GE(listener, 0);
    RealHost plc({listener});
    const std::string tablesBefore = lab->configuratorTables();

    ASSERT_TRUE(lab->inConfigurator([&] {
        const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(connection, 0);
        const timeval wait{2, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = ip(kPlc);
        to.sin_port = htons(502);
        ASSERT_EQ(connect(connection, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        const auto plcAnswers = [&](const std::string& text) {
            char reply[64];
            const ssize_t n = send(connection, text.data(), text.size(), MSG_NOSIGNAL) ==
                                      static_cast<ssize_t>(text.size())
                                  ? recv(connection, reply, sizeof reply, 0)
                                  : -1;
            return n > 0 && std::string(reply, static_cast<std::size_t>(n)) == "real " + text;
        };
        EXPECT_TRUE(plcAnswers("before"));

        ServerRecord r;
        ASSERT_TRUE(findOnlyServer(protocol, kPlc, r));
        ASSERT_EQ(r.mac, (MacAddress{0x02, 0x7c, 0x4b, 0x04, 0x10, 0x99}));
        {
            TemporaryHostEntries held(kRealHostTableOps, r);
            EXPECT_EQ(runCommand("ip -4 neigh show 10.77.0.50 nud permanent").second, "");
            EXPECT_TRUE(plcAnswers("during"));
            SocketSet udp;
            std::atomic<int> stop{0};
            EXPECT_NE(identityQuery(protocol, udp, r, 300, stop), kOk) << "the claimant answered";
        }
        EXPECT_TRUE(plcAnswers("after"));
        close(connection);
    }));
    EXPECT_EQ(lab->configuratorTables(), tablesBefore);
}

}  // namespace
}  // namespace vexor::e2e
