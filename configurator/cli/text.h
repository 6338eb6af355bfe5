// Texts that vxcfg prints: JSON strings, and texts that came from a server and must not reach a
// terminal as control sequences. Addresses and MAC addresses are ov's (common/net_address.h); the
// server records hold addresses in network order. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/net_address.h"

namespace vexor::cli {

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
