/*
 * Converts between the Windows-1252 bytes a server stores and UTF-8. characterOf and byteOf map a
 * single byte to its character and back through kHighRow. decodeDeviceText sends every byte
 * through characterOf and appendUtf8. encodeDeviceText parses UTF-8 with utf8CharacterAt and maps
 * each character back with byteOf. deviceDisplayText and characterText build on these to show
 * device text and refused characters to a user.
 */
#include "configurator/config/device_text.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace vexor::config {
namespace {

// Windows-1252 0x80-0x9F; the unassigned bytes keep the C1 control of their own number.
constexpr std::array<char32_t, 32> kHighRow = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t characterOf(std::uint8_t byte) {
    // A byte outside 0x80-0x9F is its own code point, so 0xE9 decodes to U+00E9.
    return byte >= 0x80 && byte < 0xA0 ? kHighRow[byte - 0x80] : byte;
}

std::optional<std::uint8_t> byteOf(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
    // Searches the 32 entries in order. U+0081 is in the row, so it maps back to 0x81.
    for (std::size_t i = 0; i < kHighRow.size(); ++i)
        if (kHighRow[i] == c) return static_cast<std::uint8_t>(0x80 + i);
    return std::nullopt;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

Utf8Character utf8CharacterAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return {0, 0};
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    std::size_t n;
    char32_t min;
    // Leads 0xC0, 0xC1, 0xF5 and above, and bare continuation bytes cannot begin a valid sequence,
    // so they fall to the failure case.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return {lead, 0};
    }
    if (at + n > text.size()) return {lead, 0};
    // Keeps the lead's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three and 0x07 for
    // four. E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    char32_t c = lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(text[at + k]);
        if ((t & 0xC0) != 0x80) return {lead, 0};
        c = c << 6 | (t & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates. Every failure reports
    // the lead byte with length 0.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {lead, 0};
    return {c, n};
}

std::string decodeDeviceText(std::string_view bytes) {
    std::string out;
    // Every byte decodes to a character below U+10000, so each takes at most three UTF-8 bytes.
    out.reserve(bytes.size() * 3);
    for (const char b : bytes) appendUtf8(out, characterOf(static_cast<std::uint8_t>(b)));
    return out;
}

EncodedText encodeDeviceText(std::string_view utf8) {
    EncodedText text;
    text.bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Character u = utf8CharacterAt(utf8, i);
        if (u.length == 0) {
            text.refused = u.c;
            text.notUtf8 = true;
            break;
        }
        const std::optional<std::uint8_t> byte = byteOf(u.c);
        // Encoding stops at a character with no Windows-1252 byte, or at NUL. bytes keeps what
        // came before, and refused names the character.
        if (!byte || *byte == 0) {
            text.refused = u.c;
            break;
        }
        text.bytes += static_cast<char>(*byte);
        i += u.length;
    }
    return text;
}

bool fitsDeviceField(const EncodedText& text, std::size_t width) {
    return text.ok() && text.bytes.size() <= width;
}

std::string characterText(char32_t c) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    // Controls, surrogates and out-of-range values are shown by code alone, for example U+0007.
    // Other characters come out as "é" (U+00E9).
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return code;
    std::string out = "\"";
    appendUtf8(out, c);
    return out + "\" (" + code + ")";
}

std::string deviceDisplayText(std::string_view bytes) {
    const std::string text = decodeDeviceText(bytes);
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char c) {
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", c);
        out += code;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls come out of the decoder as C2 80 .. C2 9F: terminals obey them as they do
        // C0 ones, so both become the escape of their code.
        const bool c1 =
            c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        // For a C1 control the escape is of the byte after C2: decoded 0x85 becomes C2 85 and
        // prints as \x85.
        if (c < 0x20 || c == 0x7F)
            escape(c);
        else if (c1)
            escape(static_cast<unsigned char>(text[++i]));
        else
            out += static_cast<char>(c);
    }
    return out;
}

}  // namespace vexor::config
