/*
 * Turns the tester's exchanges into a pcapng capture. CapturingLink times each transact of the
 * link it wraps and hands the request and reply to CaptureRecorder. The recorder stores each
 * exchange with the link index and software type last set through setLink and setSoftwareType.
 * pcapng() writes the section header and one interface block per distinct link in the order first
 * seen. Each exchange then gets an outbound packet, plus an inbound one when its reply is not
 * empty, and writeCapture replaces the file with those bytes.
 */
#include "tester/capture/capture_recorder.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

#include "common/safe_writes.h"
#include "tester/capture/pcapng_writer.h"
#include "tester/protocol/transaction.h"

namespace ostrel::capture {
namespace {

constexpr std::uint32_t kSent = 0;  // Wireshark's P2P_DIR_SENT
constexpr std::uint32_t kReceived = 1;

// The value is already in network order, so it goes into s_addr without conversion. The text stays
// empty if inet_ntop fails.
std::string dottedQuad(std::uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = "";
    in_addr address{};
    address.s_addr = networkOrder;
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::vector<std::uint8_t> packetData(const LinkDescription& link, int softwareType,
                                     std::span<const std::uint8_t> frame, bool reply) {
    const bool tcp = link.kind == LinkDescription::Kind::Tcp;
    ExportedPdu pdu;
    // Modbus picks the TCP or RTU dissector by the link kind. Any other type goes to "ostrel" with
    // the software type as its table value.
    if (softwareType == kSoftwareTypeModbus) {
        pdu.protoName(tcp ? "mbtcp" : "mbrtu");
    } else {
        pdu.protoName("ostrel").u32(kTagTableValue, static_cast<std::uint32_t>(softwareType));
    }
    pdu.u32(kTagP2pDirection, reply ? kReceived : kSent);
    if (tcp) {
        // The tester's own end is not known to the link: it shows as 0.0.0.0 port 0. The Modbus/TCP
        // dissector tells queries from responses by which side holds its server port.
        const std::uint32_t controller = link.ipv4;
        const std::uint32_t tester = 0;
        pdu.ipv4(kTagIpv4Source, reply ? controller : tester)
            .ipv4(kTagIpv4Destination, reply ? tester : controller)
            .u32(kTagPortType, kPortTypeTcp)
            .u32(kTagSourcePort, reply ? link.port : 0)
            .u32(kTagDestinationPort, reply ? 0 : link.port);
    }
    return std::move(pdu).finish(frame);
}

}  // namespace

std::string LinkDescription::name() const {
    if (kind == Kind::Tcp) return dottedQuad(ipv4) + ":" + std::to_string(port);
    return device;
}

std::string LinkDescription::description() const {
    if (kind == Kind::Tcp) return "TCP " + dottedQuad(ipv4) + " port " + std::to_string(port);
    return "Serial " + device + ", " + std::to_string(baud) + " baud";
}

void CaptureRecorder::setLink(const LinkDescription& link) {
    // Linear search: an equal link reuses its index, so each interface appears once and earlier
    // exchanges keep pointing at it.
    for (std::size_t i = 0; i < links_.size(); ++i) {
        if (links_[i] == link) {
            currentLink_ = i;
            return;
        }
    }
    links_.push_back(link);
    currentLink_ = links_.size() - 1;
}

void CaptureRecorder::record(std::uint64_t startUs, std::int64_t elapsedUs,
                             std::span<const std::uint8_t> request,
                             std::span<const std::uint8_t> reply) {
    // An exchange before any setLink still needs an interface to belong to.
    if (links_.empty()) links_.emplace_back();
    // Request and reply are copied, because the spans refer to the caller's buffers.
    exchanges_.push_back({currentLink_,
                          softwareType_,
                          startUs,
                          elapsedUs,
                          {request.begin(), request.end()},
                          {reply.begin(), reply.end()}});
}

void CaptureRecorder::clear() {
    // The links stay, so currentLink_ and the interface list remain valid after clearing.
    exchanges_.clear();
}

std::size_t CaptureRecorder::packetCount() const {
    std::size_t count = 0;
    // Matches what pcapng() writes: one packet per request and one more per non-empty reply.
    for (const RecordedExchange& e : exchanges_) count += e.reply.empty() ? 1 : 2;
    return count;
}

std::vector<std::uint8_t> CaptureRecorder::pcapng() const {
    std::vector<std::uint8_t> out = sectionHeaderBlock("Ostrel Tester");
    auto append = [&out](const std::vector<std::uint8_t>& block) {
        out.insert(out.end(), block.begin(), block.end());
    };
    for (const LinkDescription& link : links_)
        append(interfaceBlock(link.name(), link.description()));
    for (const RecordedExchange& e : exchanges_) {
        const LinkDescription& link = links_[e.link];
        // Interface ids are indices into links_, because the interface blocks were written in that
        // order.
        const auto id = static_cast<std::uint32_t>(e.link);
        append(enhancedPacketBlock(id, e.startUs,
                                   packetData(link, e.softwareType, e.request, false),
                                   Direction::Outbound));
        if (e.reply.empty()) continue;
        // The reply is stamped at the start time plus the round trip.
        append(enhancedPacketBlock(id, e.startUs + static_cast<std::uint64_t>(e.elapsedUs),
                                   packetData(link, e.softwareType, e.reply, true),
                                   Direction::Inbound));
    }
    return out;
}

bool writeCapture(const CaptureRecorder& recorder, const std::string& path, std::string& error) {
    const std::vector<std::uint8_t> bytes = recorder.pcapng();
    return ov::replaceFile(path, bytes.data(), bytes.size(), error);
}

int CapturingLink::transact(std::span<const std::uint8_t> request,
                            std::vector<std::uint8_t>& reply) {
    using namespace std::chrono;
    // The wall clock gives the timestamp and the steady clock gives the round trip, so a clock
    // change cannot make the elapsed time negative.
    const auto wallStart = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    const auto start = steady_clock::now();
    const int result = inner_.transact(request, reply);
    const auto elapsed = duration_cast<microseconds>(steady_clock::now() - start);
    // A result of zero or less records an empty reply. The min keeps a count larger than the reply
    // vector inside it. The result is returned unchanged.
    const std::size_t received = result > 0 ? static_cast<std::size_t>(result) : 0;
    recorder_.record(static_cast<std::uint64_t>(wallStart.count()), elapsed.count(), request,
                     std::span<const std::uint8_t>(reply).first(std::min(received, reply.size())));
    return result;
}

}  // namespace ostrel::capture
