// Turning a checked Ostrel reply frame into labelled log rows.
//
// The layout is chosen by the reply code (byte 1), not by the command that was sent; the software
// type matters only for Get Status, the request only for Get Parameter and Get Parameter Ex.
// Error model: the decoder never fails. The reply's last byte is its frame checksum and is not
// data: a data byte at or past it reads as 0x00, so a short reply decodes as if padded with zeros.
// Unknown reply codes add no rows. Texts handed to the sink are UTF-8; character fields map each
// byte to the character with the same code. Control characters in device texts (C0, DEL, C1,
// raw or UTF-8 encoded) arrive as visible "\xNN", so no front end can be steered by them.
// Thread rules: none of its own; it runs on the thread that runs the transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tester/protocol/log_sink.h"

namespace ostrel {

// Sets the text of the command form's display box ("%s\r\n%s" of the two display lines). The
// log sink has no display box, so the front end that owns the form passes this in; empty: ignored.
using DisplayFn = std::function<void(std::string_view text)>;

void decodeOstrelReply(LogSink& sink, std::span<const std::uint8_t> request,
                       std::span<const std::uint8_t> reply, int softwareType,
                       const DisplayFn& setDisplay = {});

// Bytes as characters with the same code (0-255) in UTF-8, up to the first 0x00 byte; control
// characters (C0, DEL, C1) as visible "\xNN".
std::string latin1Text(std::span<const std::uint8_t> bytes);

// The label of a Get Parameter (Ex) value row: the parameter code in request bytes 2-4.
std::string parameterLabel(std::span<const std::uint8_t> request);

// The reply layouts as data, for tools that decode the same replies elsewhere (the Wireshark
// dissector is generated from them). A layout's rows come first; `rule` names the step that is
// code and runs after them ("" for none); the named row sets are the tables those steps use.
struct ReplyRowInfo {
    std::string_view label;
    std::string_view kind;  // "number", "chars", "choice", "flag", "heading"
    int offset = 0;
    int width = 0;  // bytes (number), characters (chars), bit number (flag)
    std::vector<std::pair<int, std::string_view>> names;  // choice
    const char* otherwise = nullptr;                      // choice: text of unnamed values
    std::string_view set, clear;                          // flag texts
    std::uint64_t mask = ~std::uint64_t{0};               // number
};
struct ReplyLayoutInfo {
    int code;
    std::vector<ReplyRowInfo> rows;
    std::string_view rule;
};
std::vector<ReplyLayoutInfo> replyLayoutInfo();
std::vector<std::pair<std::string_view, std::vector<ReplyRowInfo>>> replyRowSets();

}  // namespace ostrel
