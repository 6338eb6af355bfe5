/*
 * Turns setting codes of a server record into plain numbers, addresses and texts and back, through
 * the family's get and set routines. Every read goes through fetch, which returns a zero-filled
 * kMaxSettingValue buffer that stays zero when the record has no bound family; writes return early
 * in that case. Numbers are stored little-endian and addresses big-endian, so an address keeps its
 * first octet in the top byte.
 */
#include "configurator/config/setting_values.h"

#include <algorithm>
#include <array>

#include "configurator/config/value_forms.h"
#include "configurator/protocol/byte_order.h"

namespace vexor::config {
namespace {

// A record counts as bound only when both get and set are present; reads and writes then call them
// without further null checks.
bool bound(const ServerRecord& record) {
    return record.family != nullptr && record.family->get != nullptr &&
           record.family->set != nullptr;
}

// The port's element of any code: getPort picks it out of a per-port array, get serves the rest.
std::vector<std::uint8_t> fetch(const ServerRecord& record, int code, int port) {
    std::vector<std::uint8_t> out(kMaxSettingValue, 0);
    if (!bound(record)) return out;
    auto get = record.family->getPort ? record.family->getPort : record.family->get;
    get(record.configRecord, code, port, out);
    return out;
}

}  // namespace

std::uint32_t readNumber(const ServerRecord& record, int code, int port) {
    const std::vector<std::uint8_t> v = fetch(record, code, port);
    // The code's declared width decides how many bytes form the value; e.g. a width-2 code with
    // bytes 0x00 0x01 reads as 256, and any width other than 1 or 2 reads four bytes.
    switch (codeForm(code).width) {
        case 1:
            return v[0];
        case 2:
            return le16(v, 0);
        default:
            return le32(v, 0);
    }
}

std::uint32_t readAddress(const ServerRecord& record, int code, int port) {
    return be32(fetch(record, code, port), 0);
}

ov::Ipv4Address readIpv4(const ServerRecord& record, int code, int port) {
    return ov::Ipv4Address::fromHostOrder(readAddress(record, code, port));
}

std::string readText(const ServerRecord& record, int code) {
    const std::vector<std::uint8_t> v = fetch(record, code, 0);
    // The text ends at the first zero byte; a buffer with no zero yields all kMaxSettingValue
    // bytes.
    const auto end = std::find(v.begin(), v.end(), 0);
    return std::string(v.begin(), end);
}

std::vector<std::uint8_t> readBlock(const ServerRecord& record, int code, std::size_t size) {
    std::vector<std::uint8_t> v = fetch(record, code, 0);
    v.resize(size);
    return v;
}

void writeNumber(ServerRecord& record, int code, int port, std::uint32_t value) {
    if (!bound(record)) return;
    std::array<std::uint8_t, 4> in{};
    // Four little-endian bytes are always passed, whatever width the code has.
    putLe32(in, 0, value);
    record.family->set(record.configRecord, code, port, in);
}

void writeAddress(ServerRecord& record, int code, int port, std::uint32_t address) {
    if (!bound(record)) return;
    std::array<std::uint8_t, 4> in{};
    putBe32(in, 0, address);
    record.family->set(record.configRecord, code, port, in);
}

void writeText(ServerRecord& record, int code, std::string_view text) {
    if (!bound(record)) return;
    std::vector<std::uint8_t> in(text.begin(), text.end());
    // The terminating zero is appended so that readText's search for the first zero finds the end
    // of the stored text.
    in.push_back(0);
    record.family->set(record.configRecord, code, 0, in);
}

void writeBlock(ServerRecord& record, int code, std::span<const std::uint8_t> block) {
    if (!bound(record)) return;
    record.family->set(record.configRecord, code, 0, block);
}

}  // namespace vexor::config
