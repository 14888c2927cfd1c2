// NetAddress: parsing through inet_pton, printing through inet_ntop, and the public-address rules.
#include "VornaCore/nettrail/NetAddress.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace vorna {
namespace {

// Turns addresses between text, network-order bytes and the number form, and judges whether one is
// publicly routable. Endpoint text loses its port and goes through parse; IPv6 text and raw bytes
// meet in fromBytes, where an IPv4-mapped address becomes plain IPv4. Printing takes the opposite
// path, through bytes() into inet_ntop.
std::uint64_t bigEndian64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
    return value;
}

// A network prefix. The length must lie between 1 and 32, since isPublic shifts a 32-bit number by
// 32 minus it, and a shift by 32 is undefined.
struct Block {
    std::uint32_t first;
    int length;
};

constexpr std::uint32_t dotted(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// The special-purpose IPv4 blocks that are never publicly routed.
constexpr std::array<Block, 14> privateV4Blocks{{
    {dotted(0, 0, 0, 0), 8},       {dotted(10, 0, 0, 0), 8},      {dotted(100, 64, 0, 0), 10},
    {dotted(127, 0, 0, 0), 8},     {dotted(169, 254, 0, 0), 16},  {dotted(172, 16, 0, 0), 12},
    {dotted(192, 0, 0, 0), 24},    {dotted(192, 0, 2, 0), 24},    {dotted(192, 168, 0, 0), 16},
    {dotted(198, 18, 0, 0), 15},   {dotted(198, 51, 100, 0), 24}, {dotted(203, 0, 113, 0), 24},
    {dotted(224, 0, 0, 0), 4},     {dotted(240, 0, 0, 0), 4},
}};

}  // namespace

std::optional<NetAddress> NetAddress::parse(std::string_view text) {
    // Whatever follows the closing bracket is dropped, which is how fromEndpoint loses an IPv6
    // port: "[::1]:443" becomes "::1".
    if (text.starts_with('[')) {
        if (const auto close = text.find(']'); close != std::string_view::npos) text = text.substr(1, close - 1);
    }
    // inet_pton needs a terminated string; a text longer than any address cannot be one.
    char buffer[INET6_ADDRSTRLEN];
    if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    in_addr v4{};
    if (::inet_pton(AF_INET, buffer, &v4) == 1) return ipv4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, buffer, &v6) == 1) return fromBytes(v6.s6_addr, sizeof v6.s6_addr);
    return std::nullopt;
}

std::optional<NetAddress> NetAddress::fromBytes(const unsigned char* bytes, std::size_t count) {
    if (count == 4) return ipv4(dotted(bytes[0], bytes[1], bytes[2], bytes[3]));
    if (count != 16) return std::nullopt;
    const std::uint64_t high = bigEndian64(bytes);
    const std::uint64_t low = bigEndian64(bytes + 8);
    if (high == 0 && low >> 32 == 0xffff) return ipv4(static_cast<std::uint32_t>(low));
    return ipv6(high, low);
}

std::optional<NetAddress> NetAddress::fromEndpoint(std::string_view text) {
    if (text.starts_with('[')) return parse(text);
    const auto colon = text.find(':');
    // Exactly one colon separates a port from an IPv4 address; two or more mean a bare IPv6
    // address, parsed whole.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return parse(text);
    return parse(text.substr(0, colon));
}

std::vector<unsigned char> NetAddress::bytes() const {
    std::vector<unsigned char> out;
    const auto put = [&out](std::uint64_t value, int count) {
        for (int shift = (count - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
    };
    if (v6) {
        out.reserve(16);
        put(high, 8);
        put(low, 8);
    } else {
        out.reserve(4);
        put(low, 4);
    }
    return out;
}

std::string NetAddress::description() const {
    // Zero-filled, so a failed inet_ntop gives an empty string.
    char buffer[46] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes().data(), buffer, sizeof buffer);
    return buffer;
}

bool NetAddress::isPublic() const {
    if (!v6) {
        const auto number = static_cast<std::uint32_t>(low);
        for (const Block& block : privateV4Blocks) {
            if ((number ^ block.first) >> (32 - block.length) == 0) return false;
        }
        return true;
    }
    const auto firstByte = static_cast<unsigned>(high >> 56);
    const auto first32 = static_cast<std::uint32_t>(high >> 32);
    if (high == 0 && low < 2) return false;
    if (firstByte == 0xfc || firstByte == 0xfd) return false;
    if (firstByte == 0xfe && (high >> 48 & 0xff) >= 0x80 && (high >> 48 & 0xff) <= 0xbf) return false;
    if (first32 == 0x0064ff9b) return false;
    if (firstByte == 0xff) return false;
    if (first32 == 0x20010db8) return false;
    // The top three bits must be 001, a first byte of 0x20 to 0x3f. 2001:db8 lies inside that
    // range, hence its own test above.
    return high >> 61 == 1;
}

}  // namespace vorna
