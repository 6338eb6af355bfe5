// The tester's one connection to a controller: a serial port (POSIX terminal) or a TCP connection,
// never both, and the exchange of one request and one reply on it.
//
// Error model: opens return false and leave the channel closed; transact returns the transaction
// result of link.h. A failed exchange never closes the channel. A TCP connection that the peer has
// closed stays open here; its exchanges fail until it is closed and opened again. lastSocketError
// is kept per channel (no shared errno-style state). Nothing throws.
// Thread rules: one thread at a time. Opens and exchanges block: a serial exchange for at most
// N + the read time-out constant ms of reading (N = reply size) after a write that gives up when
// the port takes no byte for serialWriteStallMs; a TCP send or receive call for at most socketMs
// each; a TCP connect until the system gives up.
#pragma once

#include <termios.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tester/link/link.h"

namespace ostrel {

struct LinkTimeouts {
    // SO_RCVTIMEO and SO_SNDTIMEO of the TCP connection.
    int socketMs = 10000;
    // A serial write gives up (short write) when the port has taken no byte for this long, so that
    // a port held back by flow control, or a pseudo-terminal nobody reads, cannot block forever.
    int serialWriteStallMs = 3000;
};

class LinkChannel final : public Link {
public:
    explicit LinkChannel(LinkTimeouts timeouts = {});
    ~LinkChannel() override;
    LinkChannel(const LinkChannel&) = delete;
    LinkChannel& operator=(const LinkChannel&) = delete;

    // Opens the port by its form name ("COM1".."COM9" or a device path, see serialDevicePath) with
    // the given rate, 8 data bits, 1 stop bit, parity even or none, raw. A read for N bytes returns
    // at N bytes, 200 ms after the last byte, or N + readTimeoutConstantMs after it began.
    // Rates without a termios speed code are refused.
    bool openSerial(const std::string& name, std::uint32_t baud,
                    std::uint32_t readTimeoutConstantMs, bool evenParity);
    // Connects to an IPv4 address (network byte order) and port (host order).
    bool openTcp(std::uint32_t ipv4NetworkOrder, std::uint16_t port);
    // Closes whatever is open; a serial port gets back the settings it had before it was opened.
    void close();

    bool isSerialOpen() const override { return serialFd_ >= 0; }
    bool isTcpOpen() const override { return socketFd_ >= 0; }
    int transact(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply) override;
    int lastSocketError() const override { return lastSocketError_; }

private:
    int transactTcp(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply);
    int transactSerial(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply);
    int writeSerial(std::span<const std::uint8_t> request);
    int readSerial(std::vector<std::uint8_t>& reply);
    void closeSerial();
    void recordSocketError(int error);

    LinkTimeouts timeouts_;
    int serialFd_ = -1;
    termios savedSettings_{};
    std::uint32_t readTimeoutConstantMs_ = 0;
    int socketFd_ = -1;
    int lastSocketError_ = 0;
};

// The line settings the channel applies: the saved settings in raw mode with the given speed,
// 8 data bits, 1 stop bit, parity even or none, CLOCAL|CREAD, VMIN=0 VTIME=0; hardware flow
// control stays as the port had it. False when the rate has no termios speed code.
bool serialLineSettings(const termios& saved, std::uint32_t baud, bool evenParity, termios& out);

// errno of a failed socket call as the Windows Sockets number that the user-facing messages name:
// ENETDOWN 10050, ENETUNREACH 10051, ENETRESET 10052, ETIMEDOUT/EAGAIN 10060, EHOSTUNREACH 10065;
// any other errno unchanged.
int windowsSocketError(int error);

}  // namespace ostrel
