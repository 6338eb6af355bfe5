// Finding servers (the search, opcode 0x49) and asking one for its identity (opcode 0x01).
//
// Error model: Result (result.h). A socket set that cannot be opened raises message 129 through
// the protocol context and returns kErrSocket.
// Threads: every exchange runs under the process-wide exchange lock, so one search or identity
// query is on the wire at a time, whatever context it was given; socket sets are opened and
// closed outside it. The thread that runs the search writes the search context's lists; another
// thread may read servers.items[i] for i < found, and may set the stop flag at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/result.h"
#include "configurator/protocol/server_record.h"
#include "configurator/protocol/transport.h"

namespace vexor {

inline constexpr std::uint8_t kOpSearch = 0x49;
inline constexpr std::uint8_t kOpIdentity = 0x01;
inline constexpr std::size_t kIdentityReplySize = 86;
inline constexpr std::size_t kMaxExclusions = 32;
// The most rounds one search runs, however many of them bring news: 60 s at the usual 1000 ms
// round. A real search ends after a handful; only a peer that invents a new server every round
// could keep one going, and this bounds it.
inline constexpr int kMaxSearchRounds = 60;

std::mutex& exchangeLock();

struct SearchContext {
    SocketSet sockets;
    ServerList servers;
    ReplyList replies;
    std::uint32_t destination = kNoAddress;  // kNoAddress: broadcast
    std::uint16_t modelFilter = 0;           // 0: any model
    int timeoutMs = 1000;                    // one round: this long from its request
    std::atomic<int> stop{0};
    std::atomic<int> found{0};  // servers.total, published after each new record is in place
};

// Runs rounds of search requests until four rounds in a row (five with no server at all) bring
// no new server, the stop flag is set, a search by address found its server, or kMaxSearchRounds
// have passed (kOk, with the servers found). Each round ends timeoutMs after its request, whatever
// arrives meanwhile.
// kOk, kErrNoMemory, kErrListFull, kErrSocket or kErrStopped.
Result search(const ProtocolContext& protocol, SearchContext& context);

// Builds the search request with the exclusion list of the first 32 replies.
std::vector<std::uint8_t> buildSearchRequest(const ReplyList& replies);

// Asks the record's reply address for its identity and fills the record. Every query carries a
// fresh random request id (never 0, the search's; the record's id is not reused), and only a
// reply that echoes it and comes from the reply address is taken.
// kOk, kErrSocket, kErrTimeout, kErrStopped or kErrUnknownModel.
Result identityQuery(const ProtocolContext& protocol, SocketSet& sockets, ServerRecord& record,
                     int timeoutMs, const std::atomic<int>& stop);

// The identity of one server found by a search: up to five identity queries of 500 ms, bracketed
// by the temporary host entries. Sets identity known and Locked. Returns kOk, or the last failure
// code (the caller's failure mark).
Result identityWorker(const ProtocolContext& protocol, SocketSet& sockets, ServerRecord& record,
                      const std::atomic<int>& stop);

}  // namespace vexor
