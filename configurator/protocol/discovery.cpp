/*
 * Finds servers with rounds of broadcast or addressed search datagrams and asks a single server
 * for its identity, turning replies into server records. search opens the socket set, runs
 * runSearch under the process-wide exchange lock, and closes the set after the lock is released.
 * identityQuery does the same around one request and reply that carry a random id. Each round's
 * request lists servers that already answered, taken from the reply list, and every new reply is
 * checked against both lists before a record is added. identityWorker retries the query and sets
 * the identity-known and Locked flags from the outcome.
 */
#include "configurator/protocol/discovery.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include "configurator/protocol/byte_order.h"
#include "configurator/protocol/host_entries.h"
#include "configurator/protocol/model_table.h"

namespace vexor {
namespace {

// identityWorker makes up to five queries of 500 ms each, so a silent server costs about 2.5 s of
// waiting.
constexpr int kIdentityAttempts = 5;
constexpr int kIdentityTimeoutMs = 500;
constexpr int kRoundsWithoutNews = 5;

// The model code sits low byte first at reply offset 10 and the six MAC bytes at 18. A reply is
// the same server only when both match.
bool sameServer(std::uint16_t model, const std::uint8_t* mac, std::span<const std::uint8_t> reply) {
    return le16(reply, 10) == model && std::memcmp(reply.data() + 18, mac, 6) == 0;
}

// Opens the set or tells the user why not.
Result openSockets(const ProtocolContext& protocol, SocketSet& sockets) {
    if (openSocketSet(protocol, sockets) == kOk) return kOk;
    // The set is also closed on failure, releasing whatever part of it was opened.
    closeSocketSet(sockets);
    protocol.raiseMessage(kMsgSocketInit);
    return kErrSocket;
}

using Clock = std::chrono::steady_clock;

// What is left of a round that began at `start`; 0 once it is over.
int msLeft(Clock::time_point start, int roundMs) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Example: roundMs 1000 with 400 ms spent gives 600, and 1000 ms or more gives 0, which ends
    // the receive loop.
    return spent >= roundMs ? 0 : static_cast<int>(roundMs - spent);
}

Result runSearch(const ProtocolContext& protocol, SearchContext& ctx) {
    // When the lists are full before the first request, nothing could be stored, so no request
    // goes out.
    if (ctx.replies.full() || ctx.servers.full()) return kErrListFull;
    const bool broadcast = ctx.destination == kNoAddress;
    int misses = 0;
    for (int round = 0; round < kMaxSearchRounds && ctx.stop.load() == 0; ++round) {
        const std::vector<std::uint8_t> request = buildSearchRequest(ctx.replies);
        if (sendDatagram(ctx.sockets, ctx.destination, protocol.settings.datagramPort, request) !=
            kOk)
            return kErrSocket;
        // The round's deadline counts from its request: replies that are passed over below (an
        // unknown model, a server already listed) must not buy it more time.
        const Clock::time_point roundStart = Clock::now();
        bool news = false;
        for (;;) {
            if (ctx.stop.load() != 0) return kOk;
            if (ctx.replies.full() || ctx.servers.full()) return kErrListFull;
            SearchReply reply{};
            std::shared_ptr<ServerRecord> record;
            try {
                // The record is made before the receive, so a failed allocation stops the search
                // before a reply is taken off the socket. A record that stays unused is dropped at
                // the end of the pass.
                record = std::make_shared<ServerRecord>();
            } catch (const std::bad_alloc&) {
                return kErrNoMemory;
            }
            sockaddr_in sender{};
            std::uint32_t local = kNoAddress;
            const int left = msLeft(roundStart, ctx.timeoutMs);
            if (left == 0) break;
            const Result rc = receiveReply(protocol, ctx.sockets, kOpSearch, 0, kSearchReplySize,
                                           reply, sender, left, ctx.stop, local, ctx.destination);
            if (rc == kErrTimeout) break;
            if (rc != kOk) return rc;

            const std::uint16_t model = le16(reply, 10);
            const ModelEntry* entry = findModel(model);
            // An unknown model never enters the reply list, so later requests do not exclude it.
            if (!entry) continue;
            const std::uint8_t* mac = reply.data() + 18;
            bool repeated = false;
            for (int i = 0; i < ctx.replies.total && !repeated; ++i)
                repeated = sameServer(model, mac, ctx.replies.items[static_cast<std::size_t>(i)]);
            for (int i = 0; i < ctx.servers.total && !repeated; ++i) {
                const ServerRecord& s = *ctx.servers.items[static_cast<std::size_t>(i)];
                repeated = s.model == model && std::memcmp(s.mac.data(), mac, 6) == 0;
            }
            if (repeated) continue;
            // Every new reply of a known model enters the reply list, even one that the model
            // filter then drops. The next request can then exclude it, up to the first 32.
            ctx.replies.items[static_cast<std::size_t>(ctx.replies.total++)] = reply;
            if (ctx.modelFilter != 0 && ctx.modelFilter != model) continue;

            ServerRecord& r = *record;
            r.portCount = entry->portCount;
            r.interfaceMask = entry->interfaceMask;
            r.featureMask = entry->featureMask;
            r.opModeMask = entry->opModeMask;
            r.tag = le32(reply, 6);
            r.requestId = requestIdOf(reply);
            r.model = model;
            r.serial = le16(reply, 12);
            r.replyWord = le32(reply, 14);
            std::memcpy(r.mac.data(), mac, 6);
            r.replyAddress = r.reportedAddress = sender.sin_addr.s_addr;
            r.localAddress = local;
            ctx.servers.items[static_cast<std::size_t>(ctx.servers.total++)] = std::move(record);
            // The release store comes after the item is placed, so a reader that acquire-loads
            // found and sees n can read items[0] to items[n-1].
            ctx.found.store(ctx.servers.total, std::memory_order_release);
            news = true;
            if (!broadcast) return kOk;
        }
        if (news) {
            // Example: a server is found in round 1, so misses becomes 1. Empty rounds 2 to 5
            // raise it to 5 and end the search. With nothing ever found, the count starts at 0 and
            // takes five rounds.
            misses = 1;
        } else if (++misses >= kRoundsWithoutNews) {
            return kOk;
        }
    }
    return kOk;
}

// A request id that an off-path host cannot predict, so that it cannot forge the answer blind.
// Never 0, the id of every search.
std::uint16_t freshRequestId() {
    std::uint16_t id = 0;
    // If getrandom fails or returns fewer bytes, random_device supplies the value. A draw of 0 is
    // repeated, because 0 is the id of every search.
    while (id == 0) {
        if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id))
            id = static_cast<std::uint16_t>(std::random_device{}());
    }
    return id;
}

void copyTrimmed(char* out, std::size_t size, std::span<const std::uint8_t> in) {
    // Precondition: size is at least 1. Example: the 8 bytes "Hub 1   " into 33 are copied whole,
    // strlen gives 8, and trimming leaves "Hub 1". An embedded NUL shortens the text first.
    std::size_t n = std::min(size - 1, in.size());
    std::memcpy(out, in.data(), n);
    out[n] = '\0';
    n = std::strlen(out);
    while (n > 0 && out[n - 1] == ' ') out[--n] = '\0';
}

}  // namespace

std::mutex& exchangeLock() {
    // A function-local static is built once on first use, thread-safely under C++11 rules, and
    // shared by every exchange in the process.
    static std::mutex m;
    return m;
}

std::vector<std::uint8_t> buildSearchRequest(const ReplyList& replies) {
    // Each exclusion is the four reply bytes from offset 10, model and serial. Example: three
    // replies give the header plus 12 bytes, and the length field, high byte first, carries that
    // total.
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(replies.total), kMaxExclusions);
    std::vector<std::uint8_t> request(kHeaderSize + 4 * n, 0);
    request[0] = kOpSearch;
    putBe16(request, 2, static_cast<std::uint16_t>(request.size()));
    putRequestId(request, 0);
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(request.data() + kHeaderSize + 4 * i, replies.items[i].data() + 10, 4);
    return request;
}

Result search(const ProtocolContext& protocol, SearchContext& context) {
    // The lock covers only the exchange, and the set is closed whatever runSearch returned.
    if (const Result rc = openSockets(protocol, context.sockets); rc != kOk) return rc;
    Result rc;
    {
        std::lock_guard lock(exchangeLock());
        rc = runSearch(protocol, context);
    }
    closeSocketSet(context.sockets);
    return rc;
}

Result identityQuery(const ProtocolContext& protocol, SocketSet& sockets, ServerRecord& record,
                     int timeoutMs, const std::atomic<int>& stop) {
    if (const Result rc = openSockets(protocol, sockets); rc != kOk) return rc;
    Result rc = kOk;
    std::array<std::uint8_t, kIdentityReplySize> reply{};
    sockaddr_in sender{};
    std::uint32_t local = kNoAddress;
    // The id is drawn before the lock is taken. receiveReply accepts only a reply that carries
    // this id and comes from the reply address, so answers to earlier queries are dropped.
    const std::uint16_t id = freshRequestId();
    {
        std::lock_guard lock(exchangeLock());
        std::array<std::uint8_t, kHeaderSize> request{kOpIdentity, 0};
        putBe16(request, 2, kHeaderSize);
        putRequestId(request, id);
        rc = sendDatagram(sockets, record.replyAddress, protocol.settings.datagramPort, request);
        if (rc == kOk)
            rc = receiveReply(protocol, sockets, kOpIdentity, id, kIdentityReplySize, reply, sender,
                              timeoutMs, stop, local, record.replyAddress);
    }
    // The set is closed before the reply is parsed. On any failure the record is left as it was,
    // and the same holds for an unknown model below.
    closeSocketSet(sockets);
    if (rc != kOk) return rc;

    const std::uint16_t model = le16(reply, 10);
    if (!findModel(model)) return kErrUnknownModel;
    record.tag = le32(reply, 6);
    record.requestId = requestIdOf(reply);
    record.model = model;
    record.serial = le16(reply, 12);
    record.replyWord = le32(reply, 14);
    record.firmware = le32(reply, 22);
    record.passwordSet = reply[26];
    copyTrimmed(record.serverName, sizeof record.serverName,
                std::span<const std::uint8_t>(reply).subspan(28, kServerNameSize));
    // Addresses are copied as raw bytes, so they stay in network order, like sin_addr.
    std::memcpy(&record.reportedAddress, reply.data() + 74, 4);
    std::memcpy(&record.netmask, reply.data() + 78, 4);
    std::memcpy(&record.gateway, reply.data() + 82, 4);
    record.replyAddress = sender.sin_addr.s_addr;
    record.localAddress = local;
    return kOk;
}

Result identityWorker(const ProtocolContext& protocol, SocketSet& sockets, ServerRecord& record,
                      const std::atomic<int>& stop) {
    // Both flags are cleared first, so a failed run leaves identity unknown and the server not
    // Locked.
    record.flags &= ~(kFlagLocked | kFlagIdentityKnown);
    // The host entries stay for all attempts and are removed when the function returns.
    TemporaryHostEntries entries(protocol.hostTables, record);
    Result rc = kErrTimeout;
    for (int attempt = 0; attempt < kIdentityAttempts; ++attempt) {
        rc = identityQuery(protocol, sockets, record, kIdentityTimeoutMs, stop);
        if (rc == kOk) break;
    }
    if (rc == kOk) {
        record.flags |= kFlagIdentityKnown;
        // Only bit 0 of the reply's password byte decides Locked.
        if (record.passwordSet & 1)
            record.flags |= kFlagLocked;
        else
            record.flags &= ~kFlagLocked;
    }
    return rc;
}

}  // namespace vexor
