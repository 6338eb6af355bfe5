// The configuration datagram transport: one UDP socket per address of the host's own address list
// (so that a broadcast leaves through every interface and every reply is known to have arrived on
// one), sending through all of them, and waiting for the one reply that matches.
//
// Error model: Result (result.h): kOk, kErrSocket, kErrTimeout, kErrStopped.
// Threads: a SocketSet belongs to the thread that opened it; several sets may be open at once, in
// any threads. The context (protocol_context.h) is only read. Addresses are IPv4 in network byte
// order.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/result.h"
#include "configurator/protocol/server_record.h"

namespace vexor {

inline constexpr int kMaxSockets = 16;
inline constexpr std::uint16_t kFirstLocalPort = 13316;  // then + 4096 * k, k = 0..12
inline constexpr int kLocalPortSteps = 13;
inline constexpr std::size_t kDatagramBufferSize = 2048;
inline constexpr std::size_t kHeaderSize = 6;

struct SocketEntry {
    int fd = -1;                         // -1: closed
    std::uint32_t address = kNoAddress;  // the local address it is bound to
};

struct SocketSet {
    int count = 0;
    std::array<SocketEntry, kMaxSockets> entries{};
};

// One socket per address of the context's local address list, bound to the first free local port
// of 13316 + 4096 * k (k carried over from one address to the next); an address with no free port
// is left out. kErrSocket when a socket cannot be made (the entries made so far stay).
Result openSocketSet(const ProtocolContext& context, SocketSet& set);
// Closes every open socket; the count stays.
Result closeSocketSet(SocketSet& set);
// Sends the datagram through every socket of the set; the first failure ends it with kErrSocket.
Result sendDatagram(const SocketSet& set, std::uint32_t destination, std::uint16_t port,
                    std::span<const std::uint8_t> bytes);

// Looks once, without waiting, for one datagram on any socket of the set. `received` is 0 when
// nothing (usable) came. Bytes beyond `destination`'s size are not copied.
Result receivePoll(const SocketSet& set, std::span<std::uint8_t> destination,
                   std::size_t expectedLength, std::size_t& received, sockaddr_in& sender,
                   std::uint32_t& localAddress);

// Waits for the reply with opcode | 0x80, result 0, this request id and exactly expectedLength
// bytes; `reply` must hold at least expectedLength bytes. The wait goes in rounds of the context's
// receiveRoundMs: each round looks at the stop flag (another thread may set it) and the deadline,
// then blocks until a datagram arrives or the round is over, so a reply is taken the moment it
// comes. A unicast exchange names the address it asked (`from`): datagrams from anywhere else are
// passed over, so that a late answer of another server (its request id may be the same) is never
// taken for this one's. kNoAddress (a broadcast) accepts any sender.
Result receiveReply(const ProtocolContext& context, const SocketSet& set, std::uint8_t opcode,
                    std::uint16_t requestId, std::size_t expectedLength,
                    std::span<std::uint8_t> reply, sockaddr_in& sender, int timeoutMs,
                    const std::atomic<int>& stop, std::uint32_t& localAddress,
                    std::uint32_t from = kNoAddress);

// Rebuilds the MAC address of an 18-byte search reply of older firmware in place: writes bytes
// 18..23 (the buffer must hold 24), adds 6 to the low length byte and clears the result byte.
void fixSearchReply(std::span<std::uint8_t> datagram);

// The request id as it is written to and compared with offsets 4..5 (one byte order both ways).
std::uint16_t requestIdOf(std::span<const std::uint8_t> datagram);
void putRequestId(std::span<std::uint8_t> datagram, std::uint16_t id);

}  // namespace vexor
