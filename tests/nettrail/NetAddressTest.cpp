// NetAddress: parsing of bare, bracketed and endpoint texts, bytes, text form, ordering and the public test.
#include "VornaCore/nettrail/NetAddress.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vorna {
// GoogleTest finds this through the argument's namespace, so it has to stay in vorna. The family
// is added so that a failed comparison shows when two values differ in that alone.
void PrintTo(const NetAddress& address, std::ostream* out) {
    *out << address.description() << (address.v6 ? " (v6)" : " (v4)");
}
}  // namespace vorna

namespace {

using vorna::NetAddress;

// Throws on a text that does not parse, so a mistyped literal ends the test with its text instead
// of reading an empty optional.
NetAddress netAddressOf(const char* text) {
    const auto address = NetAddress::parse(text);
    if (!address) throw std::runtime_error(std::string("test address does not parse: ") + text);
    return *address;
}

TEST(NetAddress, MappedIPv6IsTheIPv4Address) {
    const auto mapped = NetAddress::parse("::ffff:192.0.2.1");
    ASSERT_TRUE(mapped);
    EXPECT_EQ(*mapped, NetAddress::ipv4(0xc0000201));
    EXPECT_FALSE(mapped->v6);
    // Equal addresses need equal hashes, or an unordered container would miss one written in the
    // other form.
    EXPECT_EQ(std::hash<NetAddress>{}(*mapped), std::hash<NetAddress>{}(netAddressOf("192.0.2.1")));
    EXPECT_EQ(mapped->description(), "192.0.2.1");
    // The numeric constructor keeps what it is given.
    EXPECT_TRUE(NetAddress::ipv6(0, 0xffffc0000201).v6);
    // The bits are those of the mapped address, but the family differs and takes part in equality.
    EXPECT_NE(NetAddress::ipv6(0, 0xffffc0000201), *mapped);
}

TEST(NetAddress, ParsesTextsAndEndpoints) {
    struct Case {
        const char* text;
        const char* parsed;    // description, or nullptr for no address
        const char* endpoint;  // the same through fromEndpoint
    };
    // The two functions differ only for IPv4 followed by a colon, with or without a port, which
    // fromEndpoint alone accepts. Unbracketed IPv6 has no room for a port, so in 2001:db8::1:443
    // the 443 is the last group. Spaces, zone names and leading zeros in IPv4 are refused.
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1", "192.0.2.1"},
        {"2001:db8::1", "2001:db8::1", "2001:db8::1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", "2001:db8::1"},
        {"[2001:db8::1]", "2001:db8::1", "2001:db8::1"},
        {"[192.0.2.1]", "192.0.2.1", "192.0.2.1"},
        {"[2001:db8::1", nullptr, nullptr},
        {"[2001:db8::1]:443", "2001:db8::1", "2001:db8::1"},
        {"192.0.2.1:443", nullptr, "192.0.2.1"},
        {"192.0.2.1:", nullptr, "192.0.2.1"},
        {"example.com:443", nullptr, nullptr},
        {"localhost", nullptr, nullptr},
        {" 192.0.2.1", nullptr, nullptr},
        {"192.0.2.1 ", nullptr, nullptr},
        {"fe80::1%eth0", nullptr, nullptr},
        {"[fe80::1%eth0]:22", nullptr, nullptr},
        {"2001:db8::1:443", "2001:db8::1:443", "2001:db8::1:443"},
        {"443:192.0.2.1", nullptr, nullptr},
        {"::", "::", "::"},
        {"", nullptr, nullptr},
        {"[]", nullptr, nullptr},
        {"1.2.3", nullptr, nullptr},
        {"256.0.0.1", nullptr, nullptr},
        {"01.2.3.4", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = NetAddress::parse(c.text);
        // Presence is checked first and the text only when both sides have one, so neither an
        // empty optional nor a null pointer is read.
        EXPECT_EQ(parsed.has_value(), c.parsed != nullptr);
        if (parsed && c.parsed) {
            EXPECT_EQ(parsed->description(), c.parsed);
        }
        const auto endpoint = NetAddress::fromEndpoint(c.text);
        EXPECT_EQ(endpoint.has_value(), c.endpoint != nullptr);
        if (endpoint && c.endpoint) {
            EXPECT_EQ(endpoint->description(), c.endpoint);
        }
    }
}

TEST(NetAddress, HostileTextsGiveNoAddress) {
    const std::string digits(300, '9');
    const std::string longText(100'000, ':');
    // The explicit length of 14 keeps the zero byte and the four letters after it. Code that
    // treated the text as a C string would stop at the zero and accept 192.0.2.1.
    const std::string texts[] = {digits, digits + ".1.1.1", "[" + digits + "]:80", digits + ":" + digits, longText,
                                 "[" + longText, std::string("192.0.2.1\0junk", 14), "\xff\xfe", "[[::1]]"};
    for (const std::string& text : texts) {
        // Only the first 40 characters go into the message, as one text has 100'000.
        EXPECT_FALSE(NetAddress::parse(text)) << text.substr(0, 40);
        EXPECT_FALSE(NetAddress::fromEndpoint(text)) << text.substr(0, 40);
    }
}

TEST(NetAddress, Bytes) {
    // Only 4 and 16 bytes make an address; these lengths are empty or lie next to the two.
    for (const std::size_t length : {0u, 5u, 15u, 17u}) {
        EXPECT_FALSE(NetAddress::fromBytes(std::vector<unsigned char>(length, 1))) << length;
    }
    EXPECT_EQ(netAddressOf("198.51.100.7").bytes(), (std::vector<unsigned char>{198, 51, 100, 7}));
    // The sixteen bytes all differ, so a swapped half or a reversed byte order would show up.
    const NetAddress v6 = NetAddress::ipv6(0x0102030405060708, 0x090a0b0c0d0e0f10);
    const std::vector<unsigned char> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(v6.bytes(), bytes);
    EXPECT_EQ(NetAddress::fromBytes(bytes), v6);
    EXPECT_EQ(NetAddress::fromBytes(std::vector<unsigned char>{198, 51, 100, 7}), netAddressOf("198.51.100.7"));
    // Bytes in the mapped form become IPv4, as in parse and unlike the numeric constructor.
    EXPECT_EQ(NetAddress::fromBytes(std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 8, 8, 8, 8}),
              netAddressOf("8.8.8.8"));
    EXPECT_EQ(v6.description(), "102:304:506:708:90a:b0c:d0e:f10");
}

TEST(NetAddress, Ordering) {
    // The highest IPv4 address still sorts below the lowest IPv6 one, so the family decides first.
    EXPECT_LT(netAddressOf("255.255.255.255"), netAddressOf("::"));
    // Compares numbers and not text, where "10" would come before "2".
    EXPECT_LT(netAddressOf("192.0.2.2"), netAddressOf("192.0.2.10"));
    // The high half decides, although the low half is larger on the left.
    EXPECT_LT(netAddressOf("2001:db8::ffff"), netAddressOf("2001:db9::"));
    EXPECT_LT(netAddressOf("::ffff:ffff:ffff"), netAddressOf("1::"));
    // ff00:: has its top bit set, so a signed comparison of the high half would put it below
    // 2000::.
    EXPECT_GT(netAddressOf("ff00::"), netAddressOf("2000::"));
}

TEST(NetAddress, IPv4PublicAtEveryBlockEdge) {
    struct Block {
        const char* first;
        const char* last;
        const char* after;  // the address one above the last, or nullptr when none or it starts another block
    };
    const Block blocks[] = {
        {"0.0.0.0", "0.255.255.255", "1.0.0.0"},
        {"10.0.0.0", "10.255.255.255", "11.0.0.0"},
        {"100.64.0.0", "100.127.255.255", "100.128.0.0"},
        {"127.0.0.0", "127.255.255.255", "128.0.0.0"},
        {"169.254.0.0", "169.254.255.255", "169.255.0.0"},
        {"172.16.0.0", "172.31.255.255", "172.32.0.0"},
        {"192.0.0.0", "192.0.0.255", "192.0.1.0"},
        {"192.0.2.0", "192.0.2.255", "192.0.3.0"},
        {"192.168.0.0", "192.168.255.255", "192.169.0.0"},
        {"198.18.0.0", "198.19.255.255", "198.20.0.0"},
        {"198.51.100.0", "198.51.100.255", "198.51.101.0"},
        {"203.0.113.0", "203.0.113.255", "203.0.114.0"},
        {"224.0.0.0", "239.255.255.255", nullptr},  // 240.0.0.0 starts the reserved block
        {"240.0.0.0", "255.255.255.255", nullptr},
    };
    for (const Block& block : blocks) {
        EXPECT_FALSE(netAddressOf(block.first).isPublic()) << block.first;
        EXPECT_FALSE(netAddressOf(block.last).isPublic()) << block.last;
        if (block.after) {
            EXPECT_TRUE(netAddressOf(block.after).isPublic()) << block.after;
        }
    }
    for (const char* text : {"198.18.255.255", "198.19.0.0", "192.0.2.1", "198.51.100.7", "203.0.113.9"}) {
        EXPECT_FALSE(netAddressOf(text).isPublic()) << text;
    }
    for (const char* text : {"8.8.8.8", "9.255.255.255", "100.63.255.255", "172.15.255.255", "223.255.255.255"}) {
        EXPECT_TRUE(netAddressOf(text).isPublic()) << text;
    }
}

TEST(NetAddress, IPv6PublicRules) {
    for (const char* text : {"::", "::1", "fe80::1", "febf::1", "fc00::1", "fd00::1", "ff02::1", "64:ff9b::1",
                             "2001:db8::5", "4000::", "1fff:ffff::", "::2", "::ffff:0:1"}) {
        EXPECT_FALSE(netAddressOf(text).isPublic()) << text;
    }
    // 2001:db7::1 and 2001:db9::1 sit on either side of the excluded 2001:db8 block and show that
    // it takes nothing more with it.
    for (const char* text : {"2000::", "2606:4700:4700::1111", "2001:db9::1", "3fff:ffff::1", "2001:db7::1"}) {
        EXPECT_TRUE(netAddressOf(text).isPublic()) << text;
    }
}

}  // namespace
