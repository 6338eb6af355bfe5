// The configurator's protocol library in a network lab (scripts/lab) against vexor-sim:
//
//  search   a broadcast search of 256 servers in a foreign subnet, then the identity worker of
//           every server in batches of ten, a batch starting when the previous one has ended.
//           256 servers fill the server list, so the search ends (-2) with the last new reply and
//           the identity phase is what the protocol's waits govern: its exchanges are serialised
//           by the exchange lock, and each reply is taken when it arrives; the reference is the
//           100 ms per query that a wait which slept between looks cost. A second search of 255
//           servers, whose list never fills, runs against the floor of its rounds: one round with
//           news and four without, each ending only after 1000 ms without an accepted reply.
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

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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
    if (lab.simLines(kFleet).size() != static_cast<std::size_t>(kFleet)) {
        std::printf("vexor-sim did not list its servers\n");
        return false;
    }

    // 256 servers fill the server list: the search returns -2 with the 256th new server and waits
    // out no round at all. What the protocol's waits then impose is the identity phase: its
    // exchanges are serialised by the exchange lock, and each reply is taken when it arrives. The
    // reference is what a wait that slept 100 ms between looks cost: one sleep per query.
    const double pollReferenceMs = kFleet * 100.0;
    std::vector<double> totals;
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
        SearchRun run;
        lab.inConfigurator([&] { run = searchAndIdentify(labContext(), true); });
        const double identityMs = run.totalMs - run.searchMs;
        std::printf(
            "run %d: search returned %d after %.0f ms with %d servers; %d identified; search + "
            "identity %.0f ms, %.1f ms per identity query, ratio to %d x 100 ms %.2f\n",
            r + 1, run.searchResult, run.searchMs, run.found, run.identified, run.totalMs,
            identityMs / kFleet, kFleet, run.totalMs / pollReferenceMs);
        ok = ok && run.found == kFleet && run.identified == kFleet;
        totals.push_back(run.totalMs);
    }
    std::printf("median search + identity %.0f ms, ratio to %d x 100 ms %.2f\n", median(totals),
                kFleet, median(totals) / pollReferenceMs);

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
    std::printf("median search %.0f ms, ratio to the floor %.2f\n", median(searches),
                median(searches) / floorMs);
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
    std::uint8_t answer[6];
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        sendAll(fd, std::array<std::uint8_t, 1>{0x14}.data(), 1) && receiveExactly(fd, answer, 6)) {
        std::array<std::uint8_t, 17> login{0x00};
        MD5_CTX md5;
        MD5Init(&md5);
        MD5Update(&md5, reinterpret_cast<const std::uint8_t*>(kUploadPassword),
                  std::strlen(kUploadPassword));
        MD5Update(&md5, answer + 2, 4);
        MD5Final(login.data() + 1, &md5);
        const auto n = static_cast<std::uint32_t>(image.size());
        const std::array<std::uint8_t, 5> request{
            0x0D, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
        if (sendAll(fd, login.data(), login.size()) && receiveExactly(fd, answer, 2) &&
            answer[1] == 1 && sendAll(fd, request.data(), request.size()) &&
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
