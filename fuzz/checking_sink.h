// A log sink for the fuzz targets: it keeps nothing, and stops the run (abort, which libFuzzer
// reports as a crash) when a decoder hands it text that the log and its UTF-8 export cannot hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "tester/protocol/log_sink.h"

namespace ostrel::fuzzing {

inline bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            length = 1, cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

class CheckingSink : public LogSink {
public:
    // `allowNul`: the text may hold U+0000 (the parameter dump maps every byte to a character).
    explicit CheckingSink(bool allowNul = false) : allowNul_(allowNul) {}

    std::size_t rows = 0;

    void addLogRow(std::string_view action, std::string_view data) override {
        check(action);
        check(data);
        ++rows;
    }
    void addViewRow(std::string_view action) override { check(action); }
    void setLastData(std::string_view data) override { check(data); }

    void check(std::string_view text) const {
        if (!isValidUtf8(text) || (!allowNul_ && text.find('\0') != std::string_view::npos)) {
            std::fprintf(stderr, "bad log text (%zu bytes)\n", text.size());
            std::abort();
        }
    }

private:
    bool allowNul_;
};

// Splits one fuzz input into a request and a reply: the first byte gives the request's length
// (capped at what is there), the request follows, the rest is the reply.
struct RequestAndReply {
    std::span<const std::uint8_t> request;
    std::span<const std::uint8_t> reply;
};
inline RequestAndReply splitInput(std::span<const std::uint8_t> input) {
    if (input.empty()) return {};
    const std::size_t length = std::min<std::size_t>(input[0], input.size() - 1);
    return {input.subspan(1, length), input.subspan(1 + length)};
}

}  // namespace ostrel::fuzzing
