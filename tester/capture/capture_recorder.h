// Recording the tester's exchanges for a pcapng capture that Wireshark opens.
//
// CapturingLink wraps the link the transaction runs on: every exchange is timed where it happens
// and its request and reply (none when the exchange failed) are kept by the recorder with the
// software type and link in force. The capture has one packet per request and per reply, stamped
// with the wall-clock microsecond when the exchange began and that time plus its round trip.
//
// Packets name their dissector in exported-PDU tags: "mbtcp" for Modbus on TCP, "mbrtu" for Modbus
// on a serial line, "ostrel" for everything else. Ostrel packets carry the software type in the
// dissector-table-value tag (the reply decoding of Get Status depends on it); every packet carries
// its direction (P2P tag, 0 sent, 1 received) and, on TCP, the controller's address and port.
//
// Error model: recording never fails; writeCapture returns false, with a reason that names the
// file, when the file cannot be written or its name is refused (see common/safe_writes.h). Thread
// rules: one thread at a time, the thread that runs the transactions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tester/link/link.h"

namespace ostrel::capture {

// The link as the capture's interface description names it.
struct LinkDescription {
    enum class Kind : std::uint8_t { Serial, Tcp } kind = Kind::Serial;
    std::string device;      // serial: the device path
    std::uint32_t baud = 0;  // serial
    std::uint32_t ipv4 = 0;  // TCP: network byte order
    std::uint16_t port = 0;  // TCP: host order

    std::string name() const;         // "/dev/pts/3", "127.0.0.1:9999"
    std::string description() const;  // "Serial /dev/pts/3, 9600 baud", "TCP 127.0.0.1 port 9999"
    bool operator==(const LinkDescription&) const = default;
};

struct RecordedExchange {
    std::size_t link = 0;  // index into CaptureRecorder::links()
    int softwareType = -1;
    std::uint64_t startUs = 0;  // microseconds since the epoch
    std::int64_t elapsedUs = 0;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;  // empty when nothing came back
};

class CaptureRecorder {
public:
    // The link and software type of the exchanges that follow.
    void setLink(const LinkDescription& link);
    void setSoftwareType(int softwareType) { softwareType_ = softwareType; }

    void record(std::uint64_t startUs, std::int64_t elapsedUs,
                std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply);
    void clear();

    const std::vector<LinkDescription>& links() const { return links_; }
    const std::vector<RecordedExchange>& exchanges() const { return exchanges_; }
    std::size_t packetCount() const;

    // The whole capture as pcapng bytes.
    std::vector<std::uint8_t> pcapng() const;

private:
    std::vector<LinkDescription> links_;
    std::size_t currentLink_ = 0;
    int softwareType_ = -1;
    std::vector<RecordedExchange> exchanges_;
};

// Replaces the file whole; a symbolic link or another user's file in its place is refused.
bool writeCapture(const CaptureRecorder& recorder, const std::string& path, std::string& error);

// A Link that records every exchange of the link it wraps.
class CapturingLink final : public Link {
public:
    CapturingLink(Link& inner, CaptureRecorder& recorder) : inner_(inner), recorder_(recorder) {}

    int transact(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply) override;
    bool isSerialOpen() const override { return inner_.isSerialOpen(); }
    bool isTcpOpen() const override { return inner_.isTcpOpen(); }
    int lastSocketError() const override { return inner_.lastSocketError(); }

private:
    Link& inner_;
    CaptureRecorder& recorder_;
};

}  // namespace ostrel::capture
