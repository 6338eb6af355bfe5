// The configurator's protocol library in a network lab (scripts/lab) against vexor-sim:
//
//  search   a broadcast search of 256 servers in a foreign subnet, then the identity worker of
//           every server in batches of ten, a batch starting when the previous one has ended.
//           256 servers fill the server list, so the search ends (-2) with the last new reply and
//           the identity phase is what the protocol's waits govern: its exchanges are serialised
//           by the exchange lock, and each reply is taken when it arrives. The reference is a
//           minimal client in the same lab with plain sockets doing the same exchanges one at a
//           time: (a) the search and 256 identity round trips, (b) and then 256 console loads
//           (connect, challenge login, configuration read, close). `vxcfg search`, the program as
//           a user runs it, is timed against (b). Beside them, to show where the time goes: the
//           library with host table helpers that change nothing, and the temporary host entries
//           of every server alone. A second search of 255 servers, whose list never fills, runs
//           against the floor of its rounds: one round with news and four without, each ending
//           only after 1000 ms without an accepted reply.
//  upload   a 1,000,000-byte image to 10 servers at once (uploadFirmware in 10 threads) against a
//           plain TCP sender doing the same to the same servers in the same lab: connect, the
//           challenge login, the download request and its first answer, then the image in large
//           writes without waiting for anything. Both are timed from one start until each
//           connection's send queue has drained (the server's TCP acknowledged the last byte),
//           sampled by one monitor thread for both, so that neither gets a different stopwatch.
//           The time until the server's final verdict is reported beside it; the library takes
//           that answer as it comes (refreshing its progress every 500 ms). The same plain
//           sender in writes of 2048 bytes, the library's block size, shows what that size costs.
//
// Usage: lab_bench [runs] (default 3); NO_SEARCH=1 in the environment runs the upload only. Needs
// root for the namespaces; prints why and exits 0 where the lab cannot be made.
#include <linux/sockios.h>
#include <md5.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configurator/protocol/console.h"
#include "configurator/protocol/discovery.h"
#include "configurator/protocol/firmware.h"
#include "configurator/protocol/host_entries.h"
#include "configurator/protocol/protocol_context.h"
#include "tests/e2e/lab_env.h"

namespace {

using vexor::e2e::ip;
using vexor::e2e::Lab;
using Clock = std::chrono::steady_clock;

constexpr const char* kCfgAddress = "10.77.0.1";
constexpr int kFleet = 256;
constexpr int kBatch = 10;
constexpr int kUploadServers = 10;
constexpr std::size_t kImageSize = 1000000;
constexpr const char* kUploadPassword = "bench-pw";
const std::string kVxcfgProgram = std::string(OV_BIN_DIR) + "/vxcfg";

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool receiveExactly(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The console's challenge login as every peer must do it: the challenge, then the MD5 of the
// password and the challenge. True when the server accepted it.
bool plainLogin(int fd, const char* password) {
    std::uint8_t answer[6];
    if (!sendAll(fd, std::array<std::uint8_t, 1>{0x14}.data(), 1) || !receiveExactly(fd, answer, 6))
        return false;
    std::array<std::uint8_t, 17> login{0x00};
    MD5_CTX md5;
    MD5Init(&md5);
    MD5Update(&md5, reinterpret_cast<const std::uint8_t*>(password), std::strlen(password));
    MD5Update(&md5, answer + 2, 4);
    MD5Final(login.data() + 1, &md5);
    return answer[0] == 0x14 && answer[1] == 4 && sendAll(fd, login.data(), login.size()) &&
           receiveExactly(fd, answer, 2) && answer[0] == 0x00 && answer[1] == 1;
}

// ---------------------------------------------------------------------------------------------
// The minimal client: the exchanges of a search with identities and configuration loads, one at a
// time, with plain sockets and nothing of the protocol library. The configurator side gets, before
// the clock starts, a route to the fleet's subnet and a permanent neighbour entry for every server
// (the MACs the simulator listed), so the client pays for the exchanges alone: its figures are
// the reference that the library and vxcfg are measured against.

constexpr std::uint16_t kDatagramPort = 1029;
constexpr std::uint16_t kConsolePort = 4000;
constexpr const char* kFleetNet = "10.100.0.0/16";

struct PlainServer {
    std::uint32_t address;
    std::uint16_t model;
    std::uint16_t serial;
};

struct PlainRun {
    int found = 0;
    int identified = 0;
    int loaded = 0;
    int retries = 0;              // identity queries sent again after 500 ms without their reply
    double searchMs = 0;          // until the last server's search reply
    double searchIdentityMs = 0;  // (a) search, then every identity
    double totalMs = 0;           // (b) and then every configuration load
};

std::uint16_t le16At(const std::uint8_t* b) {
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

// Waits at most waitMs for one datagram; its length, or -1 when none came.
ssize_t receiveWithin(int fd, std::uint8_t* buffer, std::size_t size, sockaddr_in& from,
                      int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, std::max(0, waitMs)) <= 0) return -1;
    socklen_t length = sizeof from;
    return recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
}

bool sendDatagramTo(int fd, std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDatagramPort);
    to.sin_addr.s_addr = address;
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
}

int msUntil(Clock::time_point end) {
    return static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count());
}

// Broadcast searches of 1000 ms rounds until `expected` servers have answered; a later round
// names the first 32 servers heard, as the configurator's does.
std::vector<PlainServer> plainSearch(int fd, std::size_t expected) {
    std::vector<PlainServer> found;
    for (int round = 0; round < 10 && found.size() < expected; ++round) {
        const std::size_t excluded = std::min<std::size_t>(found.size(), 32);
        std::vector<std::uint8_t> request(6 + 4 * excluded, 0);
        request[0] = 0x49;
        request[3] = static_cast<std::uint8_t>(request.size());
        for (std::size_t i = 0; i < excluded; ++i) {
            request[6 + 4 * i] = static_cast<std::uint8_t>(found[i].model);
            request[7 + 4 * i] = static_cast<std::uint8_t>(found[i].model >> 8);
            request[8 + 4 * i] = static_cast<std::uint8_t>(found[i].serial);
            request[9 + 4 * i] = static_cast<std::uint8_t>(found[i].serial >> 8);
        }
        if (!sendDatagramTo(fd, INADDR_BROADCAST, request)) break;
        const auto roundEnd = Clock::now() + std::chrono::milliseconds(1000);
        while (found.size() < expected) {
            std::uint8_t reply[64];
            sockaddr_in from{};
            const ssize_t n = receiveWithin(fd, reply, sizeof reply, from, msUntil(roundEnd));
            if (n < 0) break;
            if (n != 24 || reply[0] != 0xC9 || reply[1] != 0) continue;
            const PlainServer s{from.sin_addr.s_addr, le16At(reply + 10), le16At(reply + 12)};
            if (std::none_of(found.begin(), found.end(), [&](const PlainServer& f) {
                    return f.model == s.model && f.serial == s.serial;
                }))
                found.push_back(s);
        }
    }
    return found;
}

// One identity query and its 86-byte reply from that server, echoing the id; five tries of 500 ms.
bool plainIdentity(int fd, std::uint32_t address, std::uint16_t id, int& retries) {
    const std::vector<std::uint8_t> request{
        0x01, 0, 0, 6, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
    for (int attempt = 0; attempt < 5; ++attempt) {
        retries += attempt > 0;
        if (!sendDatagramTo(fd, address, request)) return false;
        const auto end = Clock::now() + std::chrono::milliseconds(500);
        for (;;) {
            std::uint8_t reply[128];
            sockaddr_in from{};
            const ssize_t n = receiveWithin(fd, reply, sizeof reply, from, msUntil(end));
            if (n < 0) break;
            if (n == 86 && reply[0] == 0x81 && reply[1] == 0 && le16At(reply + 4) == id &&
                from.sin_addr.s_addr == address)
                return true;
        }
    }
    return false;
}

// Connect, the challenge login with the empty password, the configuration read (its 3-byte
// header with the big-endian length, then the record), close.
bool plainLoad(std::uint32_t address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kConsolePort);
    to.sin_addr.s_addr = address;
    std::uint8_t header[3];
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
              plainLogin(fd, "") && sendAll(fd, std::array<std::uint8_t, 1>{0x08}.data(), 1) &&
              receiveExactly(fd, header, 3) && header[0] == 0x08;
    if (ok) {
        std::vector<std::uint8_t> record(static_cast<std::size_t>(header[1] << 8 | header[2]));
        ok = !record.empty() && receiveExactly(fd, record.data(), record.size());
    }
    close(fd);
    return ok;
}

PlainRun plainSearchIdentifyLoad(std::size_t expected) {
    PlainRun run;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return run;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ip(kCfgAddress);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return run;
    }
    const auto start = Clock::now();
    const std::vector<PlainServer> servers = plainSearch(fd, expected);
    run.searchMs = msBetween(start, Clock::now());
    run.found = static_cast<int>(servers.size());
    std::uint16_t id = 0;
    for (const PlainServer& s : servers)
        run.identified += plainIdentity(fd, s.address, ++id, run.retries);
    run.searchIdentityMs = msBetween(start, Clock::now());
    for (const PlainServer& s : servers) run.loaded += plainLoad(s.address);
    run.totalMs = msBetween(start, Clock::now());
    close(fd);
    return run;
}

// The route and neighbour entries of the minimal client, in the configurator's namespace only, for
// as long as the object lives: the library and vxcfg must find the tables as they were.
class PlainReach {
public:
    PlainReach(const Lab& lab, const std::vector<std::string>& simLines) : lab_(lab) {
        std::string add = std::string("route replace ") + kFleetNet + " dev eth0 scope link\n";
        for (const std::string& line : simLines) {
            char address[32], mac[32];
            if (std::sscanf(line.c_str(), "%31s %*s %31s", address, mac) != 2) continue;
            add += std::string("neigh replace ") + address + " lladdr " + mac +
                   " dev eth0 nud permanent\n";
            remove_ += std::string("neigh del ") + address + " dev eth0\n";
        }
        remove_ += std::string("route del ") + kFleetNet + " dev eth0\n";
        ok_ = batch(add, false);
    }
    ~PlainReach() { batch(remove_, true); }
    PlainReach(const PlainReach&) = delete;
    PlainReach& operator=(const PlainReach&) = delete;
    bool ok() const { return ok_; }

private:
    // Entries that traffic after the library's removal left behind are replaced; removal goes on
    // past an entry that is gone already.
    bool batch(const std::string& commands, bool force) const {
        char path[] = "/tmp/vx-bench-ip-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return false;
        const bool written =
            write(fd, commands.data(), commands.size()) == static_cast<ssize_t>(commands.size());
        close(fd);
        const auto [status, output] =
            lab_.exec("cfg", std::string(force ? "ip -force -batch " : "ip -batch ") + path);
        std::remove(path);
        if (status != 0) std::printf("ip -batch in the lab failed: %s", output.c_str());
        return written && status == 0;
    }

    const Lab& lab_;
    std::string remove_;
    bool ok_ = false;
};

// ---------------------------------------------------------------------------------------------
// Search and identity of a fleet

struct SearchRun {
    int searchResult = -99;
    int found = 0;
    int identified = 0;
    double searchMs = 0;  // until the search returned
    double totalMs = 0;   // until the last identity worker ended
};

// The configurator's side of the lab: its one interface address and the real host table helpers.
vexor::ProtocolContext labContext() {
    vexor::ProtocolContext protocol;
    protocol.localAddresses.assign({ip(kCfgAddress)});
    return protocol;
}

// The search in a thread of its own and, as the search dialog does, identity workers for the
// servers found, at most ten at a time and a batch only when the previous one has ended.
SearchRun searchAndIdentify(const vexor::ProtocolContext& protocol, bool identify) {
    SearchRun run;
    auto ctx = std::make_unique<vexor::SearchContext>();
    ctx->timeoutMs = 1000;  // the configurator's round
    std::atomic<bool> searchDone{false};
    std::array<int, vexor::kMaxServers> results{};
    const auto start = Clock::now();
    std::thread searcher([&] {
        run.searchResult = vexor::search(protocol, *ctx);
        run.searchMs = msBetween(start, Clock::now());
        searchDone.store(true);
    });
    int next = 0;
    for (;;) {
        const int found = ctx->found.load(std::memory_order_acquire);
        if (identify && next < found) {
            std::vector<std::thread> batch;
            for (int i = next; i < std::min(found, next + kBatch); ++i) {
                batch.emplace_back([&, i] {
                    vexor::SocketSet sockets;
                    std::atomic<int> stop{0};
                    results[static_cast<std::size_t>(i)] =
                        vexor::identityWorker(protocol, sockets, *ctx->servers.items[i], stop);
                });
            }
            for (std::thread& t : batch) t.join();
            next += static_cast<int>(batch.size());
        } else if (searchDone.load()) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    searcher.join();
    run.totalMs = msBetween(start, Clock::now());
    run.found = ctx->servers.total;
    for (int i = 0; i < next; ++i) run.identified += results[static_cast<std::size_t>(i)] == 0;
    return run;
}

// The same library with the host table helpers as stand-ins that change nothing, used while the
// minimal client's route and neighbour entries are in place: what the protocol's own exchanges
// and waits cost, without the temporary host entries around every unicast exchange.
void noNeighbourChange(std::uint32_t, const vexor::MacAddress&, std::uint32_t) {}
void noNeighbourRemoval(std::uint32_t, std::uint32_t, const vexor::MacAddress&) {}
void noRouteChange(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void noRouteRemoval(std::uint32_t) {}

vexor::ProtocolContext labContextWithoutTables() {
    vexor::ProtocolContext protocol = labContext();
    protocol.hostTables = {&noNeighbourChange, &noNeighbourRemoval, &noRouteChange,
                           &noRouteRemoval};
    return protocol;
}

// The temporary host entries of every server alone, one server after the other, with the real
// helpers: what the bracket around each unicast exchange costs without any exchange.
double hostEntriesMs(const std::vector<std::string>& simLines) {
    std::vector<std::unique_ptr<vexor::ServerRecord>> records;
    for (const std::string& line : simLines) {
        char address[32];
        unsigned m[6];
        if (std::sscanf(line.c_str(), "%31s %*s %x:%x:%x:%x:%x:%x", address, &m[0], &m[1], &m[2],
                        &m[3], &m[4], &m[5]) != 7)
            continue;
        auto r = std::make_unique<vexor::ServerRecord>();
        r->replyAddress = ip(address);
        r->localAddress = ip(kCfgAddress);
        for (std::size_t i = 0; i < 6; ++i) r->mac[i] = static_cast<std::uint8_t>(m[i]);
        records.push_back(std::move(r));
    }
    const auto start = Clock::now();
    for (const auto& r : records) vexor::TemporaryHostEntries entries(vexor::kRealHostTableOps, *r);
    return msBetween(start, Clock::now());
}

// vxcfg search as a user runs it, started from the configurator's namespace: its wall time, the
// rows it printed and the failures it reported.
struct ProgramRun {
    int status = -1;
    int rows = 0;
    int failures = 0;
    double wallMs = 0;
};

ProgramRun runVxcfgSearch(const Lab& lab) {
    ProgramRun run;
    lab.inConfigurator([&] {
        const auto start = Clock::now();
        const auto [status, output] = vexor::e2e::runCommand(kVxcfgProgram + " search");
        run.wallMs = msBetween(start, Clock::now());
        run.status = status;
        std::size_t at = 0;
        while (at < output.size()) {
            std::size_t nl = output.find('\n', at);
            if (nl == std::string::npos) nl = output.size();
            const std::string line = output.substr(at, nl - at);
            if (line.find(" FAIL ") != std::string::npos)
                ++run.failures;
            else if (line.find("10.100.") != std::string::npos)
                ++run.rows;
            at = nl + 1;
        }
    });
    return run;
}

// One run of the 256-server phase and the ratios the issue asks for.
struct FleetRun {
    PlainRun plain;
    SearchRun library;
    SearchRun withoutTables;  // the library, its host table helpers doing nothing
    ProgramRun vxcfg;
    double libraryRatio() const {
        return plain.searchIdentityMs > 0 ? library.totalMs / plain.searchIdentityMs : 0;
    }
    double withoutTablesRatio() const {
        return plain.searchIdentityMs > 0 ? withoutTables.totalMs / plain.searchIdentityMs : 0;
    }
    double vxcfgRatio() const { return plain.totalMs > 0 ? vxcfg.wallMs / plain.totalMs : 0; }
};

const char* verdict(bool met) {
    return met ? "aim met" : "AIM MISSED";
}

void printSummary(const std::vector<FleetRun>& fleet, const std::vector<double>& floorSearches,
                  double floorMs) {
    std::printf("== search summary (ms; ratios against the minimal client of the same run)\n");
    std::printf("%-7s %11s %11s %11s %9s %11s %9s %11s %9s %11s %9s\n", "run", "minimal(a)",
                "minimal(b)", "library", "lib/(a)", "no tables", "/(a)", "vxcfg", "vxcfg/(b)",
                "255 search", "/floor");
    std::vector<double> a, b, lib, libRatio, bare, bareRatio, vx, vxRatio, floorRatio;
    for (std::size_t r = 0; r < fleet.size(); ++r) {
        const FleetRun& f = fleet[r];
        const double search = r < floorSearches.size() ? floorSearches[r] : 0;
        std::printf("%-7zu %11.0f %11.0f %11.0f %9.2f %11.0f %9.2f %11.0f %9.2f %11.0f %9.2f\n",
                    r + 1, f.plain.searchIdentityMs, f.plain.totalMs, f.library.totalMs,
                    f.libraryRatio(), f.withoutTables.totalMs, f.withoutTablesRatio(),
                    f.vxcfg.wallMs, f.vxcfgRatio(), search, search / floorMs);
        bare.push_back(f.withoutTables.totalMs);
        bareRatio.push_back(f.withoutTablesRatio());
        a.push_back(f.plain.searchIdentityMs);
        b.push_back(f.plain.totalMs);
        lib.push_back(f.library.totalMs);
        libRatio.push_back(f.libraryRatio());
        vx.push_back(f.vxcfg.wallMs);
        vxRatio.push_back(f.vxcfgRatio());
        floorRatio.push_back(search / floorMs);
    }
    std::printf("%-7s %11.0f %11.0f %11.0f %9.2f %11.0f %9.2f %11.0f %9.2f %11.0f %9.2f\n",
                "median", median(a), median(b), median(lib), median(libRatio), median(bare),
                median(bareRatio), median(vx), median(vxRatio), median(floorSearches),
                median(floorRatio));
    std::printf(
        "library search + identity / minimal (a): %.2f, aim at most 1.3: %s (without "
        "the host table changes %.2f)\n",
        median(libRatio), verdict(median(libRatio) <= 1.3), median(bareRatio));
    std::printf(
        "vxcfg search %.0f ms, aim under 1000 ms: %s; / minimal (b) %.2f, aim at most 4: %s\n",
        median(vx), verdict(median(vx) < 1000), median(vxRatio), verdict(median(vxRatio) <= 4));
    std::printf("255-server search / its %.0f ms floor: %.2f, aim at most 1.1: %s\n", floorMs,
                median(floorRatio), verdict(median(floorRatio) <= 1.1));
}

bool benchSearch(int runs) {
    std::printf("== search: broadcast search of %d servers, identity queries in batches of %d\n",
                kFleet, kBatch);
    Lab lab;
    if (!lab.ok()) {
        std::printf("skipped: %s\n", lab.reason().c_str());
        return true;
    }
    auto startFleet = [&](int count) {
        return lab.startSim({"--fleet", std::to_string(count), "--base", "10.100.0.1"});
    };
    if (!startFleet(kFleet)) {
        std::printf("vexor-sim did not start\n");
        return false;
    }
    const std::vector<std::string> fleetLines = lab.simLines(kFleet);
    if (fleetLines.size() != static_cast<std::size_t>(kFleet)) {
        std::printf("vexor-sim listed %zu of its %d servers\n", fleetLines.size(), kFleet);
        return false;
    }

    // 256 servers fill the server list: the search returns -2 with the 256th new server and waits
    // out no round at all. The minimal client's search and its 256 identity round trips are then
    // exactly what the protocol's own waits cannot go below; vxcfg adds the configuration loads,
    // which the minimal client's (b) does too.
    std::vector<FleetRun> fleet;
    bool ok = true;
    // One pass untimed, so that no run pays for the server side's first neighbour lookups.
    {
        PlainReach reach(lab, fleetLines);
        if (!reach.ok()) return false;
        lab.inConfigurator([&] { plainSearchIdentifyLoad(kFleet); });
    }
    for (int r = 0; r < runs; ++r) {
        FleetRun f;
        {
            PlainReach reach(lab, fleetLines);
            if (!reach.ok()) return false;
            lab.inConfigurator([&] { f.plain = plainSearchIdentifyLoad(kFleet); });
            lab.inConfigurator(
                [&] { f.withoutTables = searchAndIdentify(labContextWithoutTables(), true); });
        }
        std::printf(
            "run %d: minimal client: %d found after %.0f ms, %d identified (%d queries sent "
            "again), (a) search + identity %.0f ms; %d loaded, (b) with the loads %.0f ms\n",
            r + 1, f.plain.found, f.plain.searchMs, f.plain.identified, f.plain.retries,
            f.plain.searchIdentityMs, f.plain.loaded, f.plain.totalMs);
        lab.inConfigurator([&] { f.library = searchAndIdentify(labContext(), true); });
        std::printf(
            "run %d: library: search returned %d after %.0f ms with %d servers; %d identified; "
            "search + identity %.0f ms, %.2f ms per identity query; ratio to (a) %.2f\n",
            r + 1, f.library.searchResult, f.library.searchMs, f.library.found,
            f.library.identified, f.library.totalMs,
            (f.library.totalMs - f.library.searchMs) / kFleet, f.libraryRatio());
        std::printf(
            "run %d: library without host table changes: search returned after %.0f ms, %d "
            "identified; search + identity %.0f ms; ratio to (a) %.2f\n",
            r + 1, f.withoutTables.searchMs, f.withoutTables.identified, f.withoutTables.totalMs,
            f.withoutTablesRatio());
        double entriesMs = 0;
        lab.inConfigurator([&] { entriesMs = hostEntriesMs(fleetLines); });
        std::printf(
            "run %d: the host entries alone (neighbour and route added, then removed) for %d "
            "servers in turn: %.0f ms, %.2f ms per server\n",
            r + 1, kFleet, entriesMs, entriesMs / kFleet);
        f.vxcfg = runVxcfgSearch(lab);
        std::printf(
            "run %d: vxcfg search: exit %d, %d rows, %d failures, %.0f ms; ratio to (b) %.2f\n",
            r + 1, f.vxcfg.status, f.vxcfg.rows, f.vxcfg.failures, f.vxcfg.wallMs, f.vxcfgRatio());
        ok = ok && f.plain.found == kFleet && f.plain.identified == kFleet &&
             f.plain.loaded == kFleet && f.library.found == kFleet &&
             f.library.identified == kFleet && f.withoutTables.identified == kFleet &&
             f.vxcfg.status == 0 && f.vxcfg.rows == kFleet && f.vxcfg.failures == 0;
        fleet.push_back(f);
    }

    // One server fewer and the list never fills: now the rounds set the pace. One round brings
    // the news, four bring none, and each ends only when 1000 ms have passed without an accepted
    // reply: a floor of 5000 ms.
    std::printf("== search: broadcast search of %d servers (the list does not fill)\n", kFleet - 1);
    if (!startFleet(kFleet - 1)) {
        std::printf("vexor-sim did not start\n");
        return false;
    }
    const double floorMs = 5 * 1000.0;
    std::vector<double> searches;
    for (int r = 0; r < runs; ++r) {
        SearchRun run;
        lab.inConfigurator([&] { run = searchAndIdentify(labContext(), false); });
        std::printf(
            "run %d: search returned %d after %.0f ms with %d servers; floor %.0f ms, "
            "ratio %.2f\n",
            r + 1, run.searchResult, run.searchMs, run.found, floorMs, run.searchMs / floorMs);
        ok = ok && run.searchResult == 0 && run.found == kFleet - 1;
        searches.push_back(run.searchMs);
    }
    printSummary(fleet, searches, floorMs);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Firmware upload against a plain TCP sender

// What the monitor watches per connection: its socket, and whether the sender has handed the
// last byte to it. It notes when, after that, the send queue is empty.
struct Transfer {
    std::atomic<int> fd{-1};
    std::atomic<bool> handedOver{false};
    std::atomic<bool> claimed{false};  // whoever sets it first writes drainedAt
    std::atomic<bool> drained{false};
    Clock::time_point drainedAt{};
    Clock::time_point endedAt{};  // the sender's last step (verdict read, or failure)
    std::atomic<int> result{-99};
};

int unsentBytes(int fd) {
    int n = 0;
    return fd >= 0 && ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

void markDrained(Transfer& t, Clock::time_point at) {
    if (t.claimed.exchange(true)) return;
    t.drainedAt = at;
    t.drained.store(true);
}

void monitor(std::array<Transfer, kUploadServers>& transfers, const std::atomic<bool>& done) {
    while (!done.load()) {
        for (Transfer& t : transfers) {
            if (t.drained.load() || !t.handedOver.load()) continue;
            if (unsentBytes(t.fd.load()) == 0) markDrained(t, Clock::now());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The plain sender: the same console steps the server insists on, then the image in one write
// (block 0) or in writes of `block` bytes.
int plainUpload(std::uint32_t address, const std::vector<std::uint8_t>& image, std::size_t block,
                Transfer& t) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -3;
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4000);
    to.sin_addr.s_addr = address;
    int rc = -3;
    std::uint8_t answer[2];
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        const auto n = static_cast<std::uint32_t>(image.size());
        const std::array<std::uint8_t, 5> request{
            0x0D, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
        if (plainLogin(fd, kUploadPassword) && sendAll(fd, request.data(), request.size()) &&
            receiveExactly(fd, answer, 2) && answer[1] == 0) {
            t.fd.store(fd);
            bool sent = true;
            const std::size_t step = block == 0 ? image.size() : block;
            for (std::size_t at = 0; sent && at < image.size(); at += step)
                sent = sendAll(fd, image.data() + at, std::min(step, image.size() - at));
            if (sent) {
                t.handedOver.store(true);
                rc = receiveExactly(fd, answer, 2) && answer[1] == 1 ? 0 : -6;
            }
        } else {
            rc = -6;
        }
    }
    t.endedAt = Clock::now();
    // The monitor may still look at the socket: keep it open until it has seen the queue drain.
    for (int waited = 0; rc == 0 && !t.drained.load() && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.fd.store(-1);
    close(fd);
    return rc;
}

struct UploadRun {
    double drainedMs = 0;  // until the last connection's queue drained
    double verdictMs = 0;  // until the last sender had its verdict
    int succeeded = 0;
};

template <typename Sender>
UploadRun timeTransfers(Sender sender) {
    std::array<Transfer, kUploadServers> transfers;
    std::atomic<bool> done{false};
    std::thread watcher(monitor, std::ref(transfers), std::cref(done));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kUploadServers; ++i)
        threads.emplace_back([&, i] {
            Transfer& t = transfers[static_cast<std::size_t>(i)];
            t.result.store(sender(i, t));
        });
    for (std::thread& t : threads) t.join();
    done.store(true);
    watcher.join();
    UploadRun run;
    for (Transfer& t : transfers) {
        if (t.result.load() != 0 || !t.drained.load()) continue;
        ++run.succeeded;
        run.drainedMs = std::max(run.drainedMs, msBetween(start, t.drainedAt));
        run.verdictMs = std::max(run.verdictMs, msBetween(start, t.endedAt));
    }
    return run;
}

std::vector<std::uint8_t> makeImage() {
    char dir[] = "/tmp/vx-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    const std::string path = std::string(dir) + "/image.rom";
    std::vector<std::uint8_t> image;
    if (vexor::e2e::runCommand(vexor::e2e::kSimProgram + " --make-image " + path +
                               " --model 0x311 --version 2.4 --size " + std::to_string(kImageSize))
            .first == 0) {
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            image.resize(kImageSize);
            image.resize(std::fread(image.data(), 1, image.size(), f));
            std::fclose(f);
        }
    }
    std::remove(path.c_str());
    rmdir(dir);
    return image;
}

bool benchUpload(int runs) {
    std::printf(
        "== upload: %zu bytes to %d servers at once, uploadFirmware against a plain sender\n",
        kImageSize, kUploadServers);
    const std::vector<std::uint8_t> image = makeImage();
    if (image.size() != kImageSize) {
        std::printf("cannot make the image\n");
        return false;
    }
    Lab lab;
    if (!lab.ok()) {
        std::printf("skipped: %s\n", lab.reason().c_str());
        return true;
    }
    std::vector<std::string> args{"--restart-ms", "100"};
    for (int i = 1; i <= kUploadServers; ++i) {
        char mac[18], server[128];
        std::snprintf(mac, sizeof mac, "02:7c:4b:04:20:%02x", i);
        std::snprintf(server, sizeof server,
                      "10.100.0.%d,model=0x311,firmware=2.3,mac=%s,password=%s,flash=0", i, mac,
                      kUploadPassword);
        args.push_back("--server");
        args.push_back(server);
    }
    if (!lab.startSim(args)) {
        std::printf("vexor-sim did not start\n");
        return false;
    }

    bool ok = true;
    std::vector<double> ratios;
    lab.inConfigurator([&] {
        const vexor::ProtocolContext protocol = labContext();
        auto ctx = std::make_unique<vexor::SearchContext>();
        ctx->timeoutMs = 300;
        if (vexor::search(protocol, *ctx) != 0 || ctx->servers.total != kUploadServers) {
            std::printf("the search found %d of %d servers\n", ctx->servers.total, kUploadServers);
            ok = false;
            return;
        }
        std::vector<vexor::ServerRecord> records;
        for (int i = 0; i < kUploadServers; ++i) {
            records.push_back(*ctx->servers.items[i]);
            std::snprintf(records.back().password, sizeof records.back().password, "%s",
                          kUploadPassword);
        }
        // Every accepted image restarts the server; give it time to come back between phases.
        auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); };

        for (int r = 0; r < runs; ++r) {
            const UploadRun library = timeTransfers([&](int i, Transfer& t) {
                std::atomic<int> result{0}, state{0}, progress{0};
                vexor::ConsoleConnection connection;
                int rc = -99;
                std::thread worker([&] {
                    rc = vexor::uploadFirmware(protocol, records[static_cast<std::size_t>(i)],
                                               image, result, state, progress, connection);
                });
                // Hand the connection to the monitor once the last block has gone out.
                while (state.load() != vexor::kUploadDone && state.load() != vexor::kUploadFailed) {
                    if (!t.handedOver.load() && progress.load() >= vexor::kFlashPhaseProgress) {
                        t.fd.store(connection.fd());
                        t.handedOver.store(true);
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                t.endedAt = Clock::now();
                worker.join();
                // The library takes the verdict as it comes and closes the connection, often
                // before the monitor has looked at the queue again. A verdict comes only after
                // the server has read the whole image, so the queue had drained by then: the
                // verdict's time is the latest it can have drained.
                t.fd.store(-1);
                if (rc == 0) markDrained(t, t.endedAt);
                return rc;
            });
            settle();

            UploadRun plain, blocks;
            {
                std::vector<std::unique_ptr<vexor::TemporaryHostEntries>> entries;
                for (const vexor::ServerRecord& record : records)
                    entries.push_back(
                        std::make_unique<vexor::TemporaryHostEntries>(protocol.hostTables, record));
                plain = timeTransfers([&](int i, Transfer& t) {
                    return plainUpload(records[static_cast<std::size_t>(i)].replyAddress, image, 0,
                                       t);
                });
                settle();
                blocks = timeTransfers([&](int i, Transfer& t) {
                    return plainUpload(records[static_cast<std::size_t>(i)].replyAddress, image,
                                       vexor::kDownloadBlock, t);
                });
            }
            settle();

            const double mb = static_cast<double>(kImageSize) * kUploadServers / 1e6;
            const double ratio = library.drainedMs > 0 ? plain.drainedMs / library.drainedMs : 0;
            auto line = [&](const char* what, const UploadRun& u) {
                std::printf(
                    "  %-30s %2d/%d ok, transfer %6.1f ms (%4.0f MB/s), verdicts after %4.0f ms\n",
                    what, u.succeeded, kUploadServers, u.drainedMs, mb / (u.drainedMs / 1000),
                    u.verdictMs);
            };
            std::printf("run %d: throughput ratio uploadFirmware / plain sender %.2f\n", r + 1,
                        ratio);
            line("uploadFirmware", library);
            line("plain sender, one write", plain);
            line("plain sender, 2048-byte writes", blocks);
            ok = ok && library.succeeded == kUploadServers && plain.succeeded == kUploadServers &&
                 blocks.succeeded == kUploadServers;
            ratios.push_back(ratio);
        }
    });
    std::printf("median throughput ratio uploadFirmware / plain sender: %.2f\n", median(ratios));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool searchOk = std::getenv("NO_SEARCH") ? true : benchSearch(runs);
    const bool uploadOk = benchUpload(runs);
    return searchOk && uploadOk ? 0 : 1;
}
