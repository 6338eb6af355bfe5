/*
 * Converts IPv4 addresses between host and network byte order and to and from dotted decimal text,
 * and converts MAC addresses and single bytes to and from hexadecimal text. Ipv4Address stores
 * host order only, so bytes are swapped in just two places, fromNetworkOrder and networkOrder, and
 * the text functions work from hostOrder. The parsers walk the text with from_chars and add their
 * own checks on length, leading zeros and separators.
 */
#include "common/net_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>

namespace ov {

// ntohl turns the wire bytes into host order, the only order the object keeps.
Ipv4Address Ipv4Address::fromNetworkOrder(std::uint32_t value) {
    return Ipv4Address(ntohl(value));
}

std::uint32_t Ipv4Address::networkOrder() const {
    return htonl(host_);
}

std::string dottedText(Ipv4Address address) {
    const std::uint32_t a = address.hostOrder();
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF,
                  a & 0xFF);
    return text;
}

std::string addressText(Ipv4Address address) {
    return address.isUnset() ? std::string() : dottedText(address);
}

std::optional<Ipv4Address> parseDotted(std::string_view text) {
    const char* at = text.data();
    const char* const end = at + text.size();
    std::uint32_t host = 0;
    for (int octet = 0; octet < 4; ++octet) {
        // Every octet after the first needs exactly one dot before it, so "1..3.4" and ".1.2.3.4"
        // fail here.
        if (octet > 0 && (at == end || *at++ != '.')) return std::nullopt;
        // from_chars would take a sign-less run of any length; octets are one to three digits.
        if (at == end || *at < '0' || *at > '9') return std::nullopt;
        unsigned value = 0;
        const auto [next, ec] = std::from_chars(at, end, value);
        const auto digits = next - at;
        // Rejects a run longer than three digits, a value over 255, and a leading zero as in "01".
        // A run too long for unsigned, such as twenty nines, fails on ec.
        if (ec != std::errc{} || digits > 3 || value > 255 || (digits > 1 && *at == '0'))
            return std::nullopt;
        host = host << 8 | value;
        at = next;
    }
    // Anything left after the fourth octet, such as ".5" or a space, rejects the whole text.
    if (at != end) return std::nullopt;
    return Ipv4Address::fromHostOrder(host);
}

std::string macText(const MacAddress& mac, HexCase letters) {
    const char* format = letters == HexCase::Upper ? "%02X:%02X:%02X:%02X:%02X:%02X"
                                                   : "%02x:%02x:%02x:%02x:%02x:%02x";
    char text[18];
    std::snprintf(text, sizeof text, format, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::optional<MacAddress> parseMac(std::string_view text, std::string_view separators) {
    // Six pairs of digits and five separators make exactly 17 characters.
    if (text.size() != 17) return std::nullopt;
    MacAddress mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        // Pair i starts at 3*i, so its separator comes just before it, at positions 2, 5, 8, 11
        // and 14.
        if (i > 0 && separators.find(text[3 * i - 1]) == std::string_view::npos)
            return std::nullopt;
        const auto byte = parseHexByte(text.substr(3 * i, 2));
        if (!byte) return std::nullopt;
        mac[i] = *byte;
    }
    return mac;
}

std::optional<std::uint8_t> parseHexByte(std::string_view text) {
    // from_chars takes no sign for an unsigned type, so only the digits themselves pass.
    std::uint8_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [next, ec] = std::from_chars(text.data(), end, value, 16);
    // "1" parses but fails the size check. "123" fails both checks, because 0x123 does not fit in
    // a byte.
    if (text.size() != 2 || ec != std::errc{} || next != end) return std::nullopt;
    return value;
}

std::optional<std::uint8_t> leadingHexLowByte(std::string_view text) {
    // A run too long for any integer still ends where from_chars says; its last two digits
    // are the low byte.
    std::uint64_t ignored = 0;
    const auto run = std::from_chars(text.data(), text.data() + text.size(), ignored, 16).ptr;
    const auto digits = static_cast<std::size_t>(run - text.data());
    if (digits == 0) return std::nullopt;
    // Keeps at most the last two digits of the run: "123" gives "23", which is 0x23, and "d" gives
    // 0x0D.
    const std::size_t low = digits < 2 ? digits : 2;
    std::uint8_t value = 0;
    std::from_chars(run - low, run, value, 16);
    return value;
}

}  // namespace ov
