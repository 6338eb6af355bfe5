/*
 * Tests the address helpers against fixed expected values. They check that an address keeps its
 * byte order through both constructors, that only all-zero and all-ones addresses have empty text,
 * and that parseDotted accepts and rejects the same texts as inet_pton and gives the same value.
 * They also check the MAC and hex-byte parsers on good and malformed input.
 */
#include "common/net_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(Ipv4Address, KeepsTheOrderItWasMadeIn) {
    const auto a = Ipv4Address::fromHostOrder(0xC0A80102);
    EXPECT_EQ(a.hostOrder(), 0xC0A80102u);
    EXPECT_EQ(a.networkOrder(), htonl(0xC0A80102));
    EXPECT_EQ(Ipv4Address::fromNetworkOrder(a.networkOrder()), a);
    EXPECT_EQ(dottedText(a), "192.168.1.2");
    EXPECT_EQ(dottedText(Ipv4Address::fromNetworkOrder(htonl(0x0A000001))), "10.0.0.1");
}

TEST(Ipv4Address, UnsetAddressesHaveNoText) {
    EXPECT_EQ(addressText(Ipv4Address::fromHostOrder(0)), "");
    EXPECT_EQ(addressText(Ipv4Address::fromHostOrder(0xFFFFFFFF)), "");
    EXPECT_EQ(dottedText(Ipv4Address::fromHostOrder(0)), "0.0.0.0");
    EXPECT_EQ(dottedText(Ipv4Address::fromHostOrder(0xFFFFFFFF)), "255.255.255.255");
    // Only the two extreme values count as unset; the address one below all-ones still gets its
    // text.
    EXPECT_EQ(addressText(Ipv4Address::fromHostOrder(0xFFFFFFFE)), "255.255.255.254");
}

// The callers used inet_pton before; the parser must agree with it on every kind of text.
TEST(Ipv4Address, ParsesWhatInetPtonParses) {
    for (const char* text : {"1.2.3.4",         "0.0.0.0",
                             "255.255.255.255", "10.0.0.255",
                             "01.2.3.4",        "1.2.3.04",
                             "1.2.3",           "1.2.3.4.",
                             ".1.2.3.4",        "1.2.3.4.5",
                             "256.1.1.1",       "1.2.3.256",
                             "1..3.4",          "1.2.3.-4",
                             "1.2.3.+4",        " 1.2.3.4",
                             "1.2.3.4 ",        "1.2.3.0x4",
                             "1.2.3.4a",        "",
                             "1000.2.3.4",      "99999999999999999999.1.1.1",
                             "1.2.3.0000"}) {
        in_addr expected{};
        const bool valid = inet_pton(AF_INET, text, &expected) == 1;
        const auto parsed = parseDotted(text);
        ASSERT_EQ(parsed.has_value(), valid) << '"' << text << '"';
        if (valid) {
            EXPECT_EQ(parsed->networkOrder(), expected.s_addr) << text;
        }
    }
}

TEST(MacAddress, TextInEitherCase) {
    constexpr MacAddress kMac{0x02, 0x7C, 0x4B, 0x04, 0x30, 0xA9};
    EXPECT_EQ(macText(kMac), "02:7C:4B:04:30:A9");
    EXPECT_EQ(macText(kMac, HexCase::Lower), "02:7c:4b:04:30:a9");
    EXPECT_EQ(parseMac("02:7c:4B:04:30:a9"), kMac);
    // A separator may be any character from the given set, and the two may be mixed within one
    // text.
    EXPECT_EQ(parseMac("02-7c-4B:04-30-a9", ":-"), kMac);
    for (const char* bad :
         {"02-7c-4B-04-30-a9", "02:7c:4B:04:30", "02:7c:4B:04:30:a9:", "02:7c:4B:04:3g:a9",
          "02:7c:4B:04:+3:a9", "02:7c:4B:04:-3:a9", "02:7c:4B:04:30 a9", ""})
        EXPECT_FALSE(parseMac(bad)) << '"' << bad << '"';
}

TEST(HexDigits, Bytes) {
    EXPECT_EQ(parseHexByte("fF"), 0xFF);
    EXPECT_EQ(parseHexByte("0a"), 0x0A);
    // Signs and spaces fail because from_chars takes no sign for an unsigned type and skips no
    // whitespace.
    for (const char* bad : {"", "1", "123", "+1", "-1", "g0", " 1", "1 "})
        EXPECT_FALSE(parseHexByte(bad)) << '"' << bad << '"';

    EXPECT_EQ(leadingHexLowByte("d"), 0x0D);
    EXPECT_EQ(leadingHexLowByte("1aZ"), 0x1A);
    EXPECT_EQ(leadingHexLowByte("123"), 0x23);
    // The run is far longer than 64 bits, yet the result still comes from its last two digits,
    // "7e".
    EXPECT_EQ(leadingHexLowByte("fffffffffffffffffffff7e tail"), 0x7E);
    for (const char* none : {"", "x1", " 1", "-1", "+1"})
        EXPECT_FALSE(leadingHexLowByte(none)) << '"' << none << '"';
}

}  // namespace
}  // namespace ov
