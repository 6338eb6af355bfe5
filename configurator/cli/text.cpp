#include "configurator/cli/text.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "configurator/config/device_text.h"

namespace vexor::cli {

std::string dottedText(std::uint32_t address) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&address);
    return format("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

std::string addressText(std::uint32_t address) {
    if (address == 0 || address == 0xFFFFFFFFu) return {};
    return dottedText(address);
}

std::string macText(const std::array<std::uint8_t, 6>& mac) {
    return format("%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

std::optional<std::uint32_t> parseAddress(std::string_view text) {
    if (text.empty() || text.size() > 15) return std::nullopt;
    const std::string s(text);
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    return a.s_addr;
}

std::optional<std::array<std::uint8_t, 6>> parseMac(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    std::array<std::uint8_t, 6> mac{};
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != ':' && text[3 * i - 1] != '-') return std::nullopt;
        const int hi = hex(text[3 * i]);
        const int lo = hex(text[3 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return mac;
}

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
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
        out.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace vexor::cli
