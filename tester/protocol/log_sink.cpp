/*
 * Formats byte spans as hex text and splits dumps into rows, building on the sink's own addLogRow.
 */
#include "tester/protocol/log_sink.h"

#include <algorithm>
#include <cstdio>

namespace ostrel {

std::string hexRowText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        // kDigits[b >> 4] is the high nibble, so 0x3A gives "3A ".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
        text.push_back(' ');
    }
    return text;
}

void LogSink::addHexDumpRows(std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        // The last row takes only the bytes that remain: 20 bytes give one row of 16 and one row
        // of 4.
        addLogRow("", hexRowText(bytes.subspan(at, std::min<std::size_t>(16, bytes.size() - at))));
    }
}

void LogSink::addNumberRow(std::string_view name, long long number) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", number);
    addLogRow(name, text);
}

}  // namespace ostrel
