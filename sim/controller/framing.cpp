#include "sim/controller/framing.h"

#include "sim/controller/catalogue.h"
#include "sim/controller/checks.h"

namespace ostrelsim {
namespace {

// No request of either protocol comes near this; a burst this long is noise.
constexpr std::size_t kMaxPending = 1024;
constexpr std::size_t kMbapHeader = 6;

}  // namespace

void FrameReader::append(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (bytes.empty()) return;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    lastByte_ = now;
}

void FrameReader::clear() {
    buffer_.clear();
    start_ = 0;
}

std::optional<FrameReader::Clock::time_point> FrameReader::deadline() const {
    if (start_ == buffer_.size() || framing_ == Framing::ModbusTcp) return std::nullopt;
    return lastByte_ + gap_;
}

bool FrameReader::checkMatches(std::span<const std::uint8_t> bytes) const {
    return framing_ == Framing::ModbusRtu ? crcMatches(bytes) : checksumMatches(bytes);
}

int FrameReader::candidates(std::span<const std::uint8_t> b, std::size_t out[2], bool& more) const {
    more = false;
    if (b.size() < 2) {
        more = true;
        return 0;
    }
    if (framing_ == Framing::Ostrel) {
        const CommandInfo* info = findCommand(b[1]);
        if (info == nullptr) return 0;
        int n = 0;
        out[n++] = info->length;
        if (info->altLength != 0) out[n++] = info->altLength;
        // Set Settings carries its component block only from the component types.
        if (info->code == 0x13 &&
            (isFourComponent(softwareType_) || isTwelveComponent(softwareType_))) {
            std::swap(out[0], out[1]);
        }
        return n;
    }
    // Modbus RTU: reads and single writes are 8 bytes; multiple writes say their byte count at 6.
    const std::uint8_t function = b[1];
    if (function >= 0x01 && function <= 0x06) {
        out[0] = 8;
        return 1;
    }
    if (function == 0x0F || function == 0x10) {
        if (b.size() < 7) {
            more = true;
            return 0;
        }
        out[0] = 9u + b[6];
        return 1;
    }
    return 0;
}

Pull FrameReader::take(std::size_t n, Pull kind, std::vector<std::uint8_t>& frame) {
    const auto p = pending();
    frame.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    start_ += n;
    if (start_ == buffer_.size()) clear();
    return kind;
}

Pull FrameReader::next(Clock::time_point now, std::vector<std::uint8_t>& frame) {
    const auto p = pending();
    if (p.empty()) return Pull::None;

    if (framing_ == Framing::ModbusTcp) {
        if (p.size() < kMbapHeader) return Pull::None;
        const std::size_t length = static_cast<std::size_t>(p[4] << 8 | p[5]);
        // A unit identifier and a function code at least; 253 bytes of PDU at most.
        if (p[2] != 0 || p[3] != 0 || length < 2 || length > 254) {
            take(p.size(), Pull::Dropped, frame);
            return Pull::Broken;
        }
        if (p.size() < kMbapHeader + length) return Pull::None;
        return take(kMbapHeader + length, Pull::Frame, frame);
    }

    std::size_t lengths[2];
    bool more = false;
    const int count = candidates(p, lengths, more);
    std::size_t longest = 0;
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > p.size()) {
            more = true;
        } else if (lengths[i] > longest && checkMatches(p.first(lengths[i]))) {
            longest = lengths[i];
        }
    }
    if (longest != 0 && (!more || longest == lengths[0])) return take(longest, Pull::Frame, frame);

    const bool quiet = now - lastByte_ >= gap_;
    if (!quiet && p.size() < kMaxPending) return Pull::None;
    // The line went quiet (or the burst is absurdly long): decide with what is there.
    if (longest != 0) return take(longest, Pull::Frame, frame);
    if (p.size() >= 3 && checkMatches(p)) return take(p.size(), Pull::Frame, frame);
    return take(p.size(), Pull::Dropped, frame);
}

}  // namespace ostrelsim
