// UTF-8 for the texts of log rows: the log view, the export and the command line all take UTF-8,
// while controllers send bytes whose value is the character code.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

inline void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A character of a text that came from a controller, for the log, its export and the terminal:
// C0 controls, DEL and C1 controls (U+0080-U+009F) become visible "\xNN", so that a forged text
// cannot move the cursor, start an escape sequence or add rows to a log line.
inline void appendDeviceChar(std::string& out, std::uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        out += "\\x";
        out.push_back(kDigits[cp >> 4]);
        out.push_back(kDigits[cp & 0xF]);
        return;
    }
    appendUtf8(out, cp);
}

}  // namespace ostrel
