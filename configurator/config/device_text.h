// Texts that a device record holds (server name, password, SNMP texts) and configuration files
// carry: Windows-1252 bytes, one byte per character, as the servers and the files written on the
// original platform have them. Everything the program shows or takes from a person is UTF-8; the
// conversion between the two happens here only, and every front end uses it.
//
// All 256 bytes decode, and decoding then encoding gives the same bytes back: the five bytes that
// Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the
// same number, so a record's text survives being shown and stored again unchanged.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexor::config {

// The record's bytes as UTF-8.
std::string decodeDeviceText(std::string_view bytes);

// A text on its way into a device field.
struct EncodedText {
    std::string bytes;                // Windows-1252, up to the first refused character
    std::optional<char32_t> refused;  // the first character a device field cannot hold
    bool notUtf8 = false;             // then `refused` is the first byte of the bad sequence

    bool ok() const { return !refused; }
};

// The record's bytes as UTF-8 that is safe to show: C0 controls, DEL and C1 controls become
// "\xNN", so that a name cannot move a terminal's cursor or add lines to a pane. Every front end
// shows device texts through this.
std::string deviceDisplayText(std::string_view bytes);

// UTF-8 to the record's bytes. Refused: characters outside Windows-1252, and NUL, which would end
// the text inside the field. `bytes` is reserved to the input's size up front, so a password never
// leaves a copy behind in memory that the string let go of while growing.
EncodedText encodeDeviceText(std::string_view utf8);

// Whether a text goes whole into a field of `width` bytes. A field holds as many characters as it
// has bytes, so a 30-byte name takes 30 Latin letters.
bool fitsDeviceField(const EncodedText& text, std::size_t width);

// The character that starts at `at` of UTF-8 text and its length in bytes; length 0 where the
// bytes are not UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
struct Utf8Character {
    char32_t c;
    std::size_t length;
};
Utf8Character utf8CharacterAt(std::string_view text, std::size_t at);

// A character for a message: itself in quotes, then its code point ("\"Ł\" (U+0141)"); controls,
// which show nothing, and values that are no character, by their code point alone.
std::string characterText(char32_t c);

}  // namespace vexor::config
