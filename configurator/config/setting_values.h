// Reading and writing one setting of a server record by setting code, in plain values: numbers,
// addresses (first octet in the top byte) and texts. For a per-port code the element of the given
// port is read; set always writes the slot that the port names.
//
// A record without bound family routines reads as 0 / empty and is never written; a code that the
// family does not carry reads as 0 / empty and changes nothing. Pure functions; the caller owns
// the record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/net_address.h"
#include "configurator/protocol/server_record.h"

namespace vexor::config {

std::uint32_t readNumber(const ServerRecord& record, int code, int port = 0);
std::uint32_t readAddress(const ServerRecord& record, int code, int port = 0);
ov::Ipv4Address readIpv4(const ServerRecord& record, int code, int port = 0);
std::string readText(const ServerRecord& record, int code);
std::vector<std::uint8_t> readBlock(const ServerRecord& record, int code, std::size_t size);

void writeNumber(ServerRecord& record, int code, int port, std::uint32_t value);
void writeAddress(ServerRecord& record, int code, int port, std::uint32_t address);
void writeText(ServerRecord& record, int code, std::string_view text);
void writeBlock(ServerRecord& record, int code, std::span<const std::uint8_t> block);

}  // namespace vexor::config
