// IPv4 and MAC addresses and their texts, shared by every front end and layer of both programs.
// An address carries its byte order in its type: it is made from, and read back as, either host
// order (first octet in the top byte, as the configuration records and the dialogs count) or
// network order (the bytes as the wire and the server records hold them), never a bare number
// whose order the reader has to guess. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

class Ipv4Address {
public:
    constexpr Ipv4Address() = default;
    static constexpr Ipv4Address fromHostOrder(std::uint32_t value) { return Ipv4Address(value); }
    static Ipv4Address fromNetworkOrder(std::uint32_t value);
    constexpr std::uint32_t hostOrder() const { return host_; }
    std::uint32_t networkOrder() const;
    // 0.0.0.0 and 255.255.255.255: what the records and the dialogs hold for "no address".
    constexpr bool isUnset() const { return host_ == 0 || host_ == 0xFFFFFFFFu; }
    constexpr bool operator==(const Ipv4Address&) const = default;

private:
    constexpr explicit Ipv4Address(std::uint32_t host) : host_(host) {}
    std::uint32_t host_ = 0;
};

// Dotted decimal, whatever the address.
std::string dottedText(Ipv4Address address);
// Dotted decimal, or "" for an unset address.
std::string addressText(Ipv4Address address);
// Four decimal octets from 0 to 255 without leading zeros, nothing around them (the form that
// inet_pton accepts); nullopt for anything else.
std::optional<Ipv4Address> parseDotted(std::string_view text);

using MacAddress = std::array<std::uint8_t, 6>;
enum class HexCase : std::uint8_t { Upper, Lower };

// Six pairs of hexadecimal digits joined by colons: "02:7C:4B:04:30:39".
std::string macText(const MacAddress& mac, HexCase letters = HexCase::Upper);
// Six pairs of hexadecimal digits in either case, each pair after the first preceded by one of
// `separators`; nullopt for anything else.
std::optional<MacAddress> parseMac(std::string_view text, std::string_view separators = ":");

// Exactly two hexadecimal digits, either case.
std::optional<std::uint8_t> parseHexByte(std::string_view text);
// The low byte of the hexadecimal digits that `text` starts with (however many there are);
// nullopt when it starts with none.
std::optional<std::uint8_t> leadingHexLowByte(std::string_view text);

}  // namespace ov
