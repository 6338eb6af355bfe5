/*
 * Prepares text for output. displayText hands server bytes to the device-text decoder, and
 * jsonString turns UTF-8 into a quoted JSON literal using format for its escapes. jsonString walks
 * the text one byte, or one whole UTF-8 character, at a time and asks utf8CharacterAt where each
 * character ends.
 */
#include "configurator/cli/text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "configurator/config/device_text.h"

namespace vexor::cli {

std::string displayText(std::string_view deviceBytes) {
    return config::deviceDisplayText(deviceBytes);
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += format("\\u%04x", c);
        } else if (c >= 0x80) {
            const std::size_t n = config::utf8CharacterAt(text, i).length;
            if (n == 0) {
                out += format("\\u%04x", c);
            } else {
                // UTF-8 encoded C1 controls are escaped like the raw ones.
                const auto next = static_cast<unsigned char>(text[i + 1]);
                if (n == 2 && c == 0xC2 && next <= 0x9F)
                    out += format("\\u%04x", next);
                else
                    out.append(text.substr(i, n));
                // Skips the whole character so that its continuation bytes are never read as
                // leading bytes.
                i += n;
                continue;
            }
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // This first call only measures the output. It consumes a copy because a va_list that has been
    // used once cannot be passed again.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    // A negative result (format error) or a zero length leaves the string empty.
    if (n > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
        out.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace vexor::cli
