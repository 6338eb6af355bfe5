// The firmware image format that simulated servers accept, and its checks.
//
// An image is a 32-byte header followed by the payload; all numbers little-endian:
//
//   offset  size  field
//        0     8  magic "VXFWIMG1"
//        8     2  model code the image is built for (0x311, 0x303, ...)
//       10     2  reserved, 0
//       12     4  firmware version, one version part per byte, most significant first
//                 (0x02040000 is 2.4)
//       16     4  payload length in bytes (the image is 32 + this long)
//       20     4  CRC-32 (IEEE 802.3, reflected, as zlib's crc32) of the payload
//       24     4  CRC-32 of header bytes 0..23
//       28     4  reserved, 0
//       32     n  payload
//
// A server refuses the image's format (verdict 0xFC) when the magic, the header CRC, the model
// code or the version do not fit it, and calls it malformed (0xFE) when the length or the payload
// CRC is wrong. Images longer than kMaxImageSize are too large for its memory (0xFE before the
// transfer), images shorter than the header cannot be an image (0xFC before the transfer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexorsim {

inline constexpr std::size_t kImageHeaderSize = 32;
inline constexpr std::size_t kMaxImageSize = 1024000;
inline constexpr std::uint8_t kImageMagic[8] = {'V', 'X', 'F', 'W', 'I', 'M', 'G', '1'};

// Verdict bytes of the download answers.
inline constexpr std::uint8_t kVerdictGoAhead = 0x00;
inline constexpr std::uint8_t kVerdictWritten = 0x01;
inline constexpr std::uint8_t kVerdictFormat = 0xFC;
inline constexpr std::uint8_t kVerdictTimeout = 0xFD;
inline constexpr std::uint8_t kVerdictMalformed = 0xFE;

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// A valid image of total size `size` (at least the header) with a deterministic payload.
std::vector<std::uint8_t> makeFirmwareImage(std::uint16_t model, std::uint32_t version,
                                            std::size_t size);

// The answer before the transfer, which knows only the announced length.
std::uint8_t firstVerdict(std::uint32_t length);

// Checks an image as it streams in: feed the bytes in any pieces, then ask for the verdict.
class ImageCheck {
public:
    ImageCheck(std::uint16_t model, std::uint32_t announcedLength);
    void feed(std::span<const std::uint8_t> bytes);
    std::uint8_t verdict() const;   // kVerdictWritten, kVerdictFormat or kVerdictMalformed
    std::uint32_t version() const;  // from the header; valid when the verdict is written
    std::uint32_t received() const { return received_; }

private:
    std::uint16_t model_;
    std::uint32_t announced_;
    std::uint32_t received_ = 0;
    std::uint8_t header_[kImageHeaderSize] = {};
    std::uint32_t payloadCrc_ = 0;
};

}  // namespace vexorsim
