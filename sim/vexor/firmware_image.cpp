/*
 * Builds and checks firmware images in the header format set out in firmware_image.h.
 * makeFirmwareImage fills a payload, then writes the header, computing both CRCs with crc32 over
 * bytes it has just written. ImageCheck copies the first 32 streamed bytes into its own header
 * buffer and runs crc32 incrementally over the rest, so the pieces may be any size and verdict can
 * be asked after any number of feed calls. firstVerdict judges only the announced length, before
 * any byte arrives.
 */
#include "sim/vexor/firmware_image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sim/vexor/wire.h"

namespace vexorsim {
namespace {

// Builds the 256-entry lookup table at compile time: each entry is its index shifted right through
// eight bits, xoring the constant whenever a one bit falls out.
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kCrcTable = makeCrcTable();

}  // namespace

// Because of the complement on entry and exit, a result can be passed back in: crc32(b, crc32(a))
// equals the CRC of a followed by b, which is how feed chains pieces; the default 0 starts a fresh
// checksum.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    crc = ~crc;
    for (std::uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<std::uint8_t> makeFirmwareImage(std::uint16_t model, std::uint32_t version,
                                            std::size_t size) {
    // A size below the header is raised to 32, so asking for 10 bytes gives a 32-byte image with
    // an empty payload and payload length 0.
    size = std::max(size, kImageHeaderSize);
    std::vector<std::uint8_t> image(size, 0);
    // A payload that looks like code rather than zeros: a small linear congruential sequence.
    std::uint32_t x = 0x12345678u ^ version ^ model;
    for (std::size_t i = kImageHeaderSize; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        image[i] = static_cast<std::uint8_t>(x >> 16);
    }
    std::span<std::uint8_t> header(image.data(), kImageHeaderSize);
    std::memcpy(header.data(), kImageMagic, sizeof kImageMagic);
    writeLe16(header, 8, model);
    writeLe32(header, 12, version);
    writeLe32(header, 16, static_cast<std::uint32_t>(size - kImageHeaderSize));
    // The payload CRC has to be written before the header CRC, because the header CRC covers bytes
    // 0..23, which include the payload CRC at offset 20.
    writeLe32(header, 20, crc32(std::span<const std::uint8_t>(image).subspan(kImageHeaderSize)));
    writeLe32(header, 24, crc32(std::span<const std::uint8_t>(image.data(), 24)));
    return image;
}

// Example: a length of 20 gets 0xFC, and a length of 2000000 gets 0xFE; anything from 32 to
// kMaxImageSize goes ahead.
std::uint8_t firstVerdict(std::uint32_t length) {
    if (length > kMaxImageSize) return kVerdictMalformed;
    if (length < kImageHeaderSize) return kVerdictFormat;
    return kVerdictGoAhead;
}

ImageCheck::ImageCheck(std::uint16_t model, std::uint32_t announcedLength)
    : model_(model), announced_(announcedLength) {}

void ImageCheck::feed(std::span<const std::uint8_t> bytes) {
    // Bytes fill the header buffer until 32 have arrived, and only later bytes enter the payload
    // CRC. A first piece of 40 bytes puts 32 into the header and 8 into the CRC.
    if (received_ < kImageHeaderSize) {
        const std::size_t n = std::min(bytes.size(), kImageHeaderSize - received_);
        std::memcpy(header_ + received_, bytes.data(), n);
        received_ += static_cast<std::uint32_t>(n);
        bytes = bytes.subspan(n);
    }
    payloadCrc_ = crc32(bytes, payloadCrc_);
    received_ += static_cast<std::uint32_t>(bytes.size());
}

// Format faults are checked first, so an image with a wrong magic reports 0xFC even if its length
// is also wrong. A header that has not fully arrived is a format fault.
std::uint8_t ImageCheck::verdict() const {
    const std::span<const std::uint8_t> header(header_, kImageHeaderSize);
    if (received_ < kImageHeaderSize) return kVerdictFormat;
    if (std::memcmp(header_, kImageMagic, sizeof kImageMagic) != 0) return kVerdictFormat;
    if (readLe32(header, 24) != crc32(header.first(24))) return kVerdictFormat;
    if (readLe16(header, 8) != model_ || version() == 0) return kVerdictFormat;
    // Bytes beyond the announced length also make the image malformed, since the received count
    // must equal the announced count exactly.
    if (readLe32(header, 16) != announced_ - kImageHeaderSize || received_ != announced_) {
        return kVerdictMalformed;
    }
    if (readLe32(header, 20) != payloadCrc_) return kVerdictMalformed;
    return kVerdictWritten;
}

std::uint32_t ImageCheck::version() const {
    return readLe32(std::span<const std::uint8_t>(header_, kImageHeaderSize), 12);
}

}  // namespace vexorsim
