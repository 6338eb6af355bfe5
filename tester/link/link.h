// The exchange side of the tester's connection to one controller.
//
// The transaction code runs its exchanges through this interface; LinkChannel implements it on a
// serial port or a TCP connection, and tests put scripted links in its place.
//
// Error model: transact returns the transaction result (no exceptions):
//   n > 0 bytes received, 0 nothing received (serial time-out, or TCP peer closed),
//   -1 not open, -2 write failed, -3 short write, -4 read failed (TCP: includes the receive
//   time-out).
// Thread rules: one thread at a time; the tester uses it from its user-interface thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel {

enum TransactionResult : int {
    kNothingReceived = 0,
    kNotOpen = -1,
    kWriteFailed = -2,
    kShortWrite = -3,
    kReadFailed = -4,
};

class Link {
public:
    virtual ~Link() = default;

    // Writes the whole request, then reads one reply of at most reply.size() bytes into reply.
    // The caller sizes reply before the call and cuts it to the result after it.
    virtual int transact(std::span<const std::uint8_t> request,
                         std::vector<std::uint8_t>& reply) = 0;

    virtual bool isSerialOpen() const = 0;
    virtual bool isTcpOpen() const = 0;

    // Error number of the most recent failed socket call, mapped to the Windows Sockets numbers
    // that the user-facing messages name (ETIMEDOUT -> 10060, ...); any other errno unchanged.
    virtual int lastSocketError() const = 0;
};

}  // namespace ostrel
