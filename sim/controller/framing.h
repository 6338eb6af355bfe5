// Cuts request frames out of the byte stream of one connection or serial line.
//
// Ostrel frames carry no length, so the reader knows each command's request length and confirms
// it with the checksum; Modbus RTU frames are measured from their function code and confirmed with
// the CRC; Modbus TCP frames carry their length in the MBAP header. Bytes that form no valid frame
// are judged once the line has been quiet for the frame gap: taken whole when their check matches
// (a request of a length the reader did not expect), dropped otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrelsim {

enum class Framing { Ostrel, ModbusRtu, ModbusTcp };

enum class Pull {
    None,     // no whole frame yet
    Frame,    // `frame` holds one request, check included
    Dropped,  // `frame` holds bytes that were thrown away
    Broken,   // the stream cannot be resynchronised (bad MBAP header): close it
};

class FrameReader {
public:
    using Clock = std::chrono::steady_clock;

    // `softwareType` tells which of a command's two request forms this controller expects, so
    // that the expected form is answered at once and only the other waits for the frame gap.
    FrameReader(Framing framing, Clock::duration gap, int softwareType = 0)
        : framing_(framing), gap_(gap), softwareType_(softwareType) {}

    Framing framing() const { return framing_; }
    void append(std::span<const std::uint8_t> bytes, Clock::time_point now);
    Pull next(Clock::time_point now, std::vector<std::uint8_t>& frame);
    // When waiting bytes must be judged even if nothing else arrives.
    std::optional<Clock::time_point> deadline() const;
    void clear();

private:
    std::span<const std::uint8_t> pending() const { return std::span(buffer_).subspan(start_); }
    Pull take(std::size_t n, Pull kind, std::vector<std::uint8_t>& frame);
    bool checkMatches(std::span<const std::uint8_t> bytes) const;
    // Lengths the frame at the front can have, the expected one first; `more` when more bytes
    // could still tell.
    int candidates(std::span<const std::uint8_t> bytes, std::size_t out[2], bool& more) const;

    Framing framing_;
    Clock::duration gap_;
    int softwareType_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    Clock::time_point lastByte_{};
};

}  // namespace ostrelsim
