// The Ostrel request encoder: from the device id, the command code, the software type and the
// command form to one request frame (device id, command code, payload, frame checksum). The
// payload of each command is a row of constant field descriptions that the encoder walks.
//
// Error model: none; every input yields a frame (unreadable numbers read as 0, no selection as -1,
// which a one-byte field sends as 0xFF). The Send checks (checkSend) run before it.
// Thread rules: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tester/protocol/command_form.h"

namespace ostrel {

// The request frame for every software type but Modbus (tester/modbus builds those). For the
// three sequence commands (0x16, 0x5B, 0x7B) only device id and command code, without checksum:
// the sequences build their own packets.
std::vector<std::uint8_t> encodeRequest(std::uint8_t deviceId, int commandCode, int softwareType,
                                        const CommandForm& form);

// The three bytes that name a parameter, from the Parameter choice text: on a 12-component type
// "C-" followed by a hex digit and two characters gives (digit, char, char), otherwise the first
// three characters; each is the low 8 bits of a UTF-16 unit, 0 past the end of the text.
std::array<std::uint8_t, 3> parameterCode(std::string_view choiceText, int softwareType);

// The key code of a Keypress item index, or -1 for an index outside the table (no selection).
int keyCodeOf(int keypressIndex);

// The payloads as data, for tools that decode the same requests elsewhere (the Wireshark dissector
// is generated from them): per command its fields in order, each a kind ("entry_be16",
// "choice_index", ..) with the form field it reads, a count and a value; and the constant tables
// that some kinds use ("tag_letters", "function_instructions", ..).
struct PayloadFieldInfo {
    std::string_view kind;
    int field;
    int count;
    int value;
};
struct PayloadInfo {
    int code;
    std::vector<PayloadFieldInfo> fields;
};
std::vector<PayloadInfo> requestPayloadInfo();
std::vector<std::pair<std::string_view, std::vector<int>>> requestConstants();

}  // namespace ostrel
