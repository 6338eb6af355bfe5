// Texts that vxcfg prints: addresses, MAC addresses, JSON strings, and texts that came from a
// server and must not reach a terminal as control sequences. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexor::cli {

// Dotted decimal of an address in network order; 0.0.0.0 and 255.255.255.255 give "".
std::string addressText(std::uint32_t address);
// Dotted decimal always (0.0.0.0 included).
std::string dottedText(std::uint32_t address);
// "02:7C:4B:04:30:39".
std::string macText(const std::array<std::uint8_t, 6>& mac);

// A dotted IPv4 address in network order; nullopt for anything else.
std::optional<std::uint32_t> parseAddress(std::string_view text);
// Six hexadecimal pairs separated by ':' or '-', either case.
std::optional<std::array<std::uint8_t, 6>> parseMac(std::string_view text);

// A server's text (its record's Windows-1252 bytes, device_text.h) for a terminal: decoded to
// UTF-8, with the controls a terminal would obey (C0, DEL, and the C1 controls that the bytes
// 0x81, 0x8D, 0x8F, 0x90 and 0x9D stand for) as "\xNN" of their byte.
std::string displayText(std::string_view deviceBytes);
// A JSON string literal of UTF-8 text, quotes included; a server's text is decoded first. Bytes
// that are not UTF-8 become \u00NN of their value. Controls (C0, DEL, C1) become \u escapes.
std::string jsonString(std::string_view text);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vexor::cli
