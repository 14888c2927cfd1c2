// NetAddress: an IPv4 or IPv6 address as three machine words, parsed, printed, ordered and judged public.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// An address of either family. IPv4 keeps its number in the low 32 bits of `low` (`high` 0); IPv6 keeps its
/// 16 bytes read big-endian as `high` then `low`. Every value built from text or bytes turns an IPv4-mapped
/// IPv6 address (::ffff:a.b.c.d) into the IPv4 address, so both spellings are equal and hash alike; the two
/// numeric constructors store what they are given. Comparing and hashing touch only the three fields: the
/// owner table binary-searches millions of these.
struct NetAddress {
    bool v6 = false;
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    /// An IPv4 address from its number (a.b.c.d = a·2^24 + b·2^16 + c·2^8 + d).
    static constexpr NetAddress ipv4(std::uint32_t number) { return {false, 0, number}; }
    /// An IPv6 address from its two big-endian halves.
    static constexpr NetAddress ipv6(std::uint64_t high, std::uint64_t low) { return {true, high, low}; }

    /// A bare numeric address, optionally inside square brackets ("[2001:db8::1]"). Nothing is trimmed,
    /// no name is resolved, and a zone suffix ("%eth0") fails.
    static std::optional<NetAddress> parse(std::string_view text);
    /// 4 bytes (IPv4) or 16 bytes (IPv6) in network order; any other length fails.
    static std::optional<NetAddress> fromBytes(const unsigned char* bytes, std::size_t count);
    static std::optional<NetAddress> fromBytes(const std::vector<unsigned char>& bytes) {
        return fromBytes(bytes.data(), bytes.size());
    }
    /// "ADDRESS:PORT", "[IPV6]:PORT", or a bare address; the port is dropped unread.
    static std::optional<NetAddress> fromEndpoint(std::string_view text);

    /// The address in network order: 4 or 16 bytes.
    std::vector<unsigned char> bytes() const;
    /// The standard text form (dotted decimal, or inet_ntop's compressed lower-case IPv6).
    std::string description() const;
    /// Whether the address is publicly routable: outside the special-purpose IPv4 blocks, or inside the
    /// IPv6 global unicast block 2000::/3 but outside the documentation block 2001:db8::/32.
    bool isPublic() const;

    bool operator==(const NetAddress&) const = default;
    /// Every IPv4 address before every IPv6 address; within a family `high`, then `low`, unsigned.
    constexpr std::strong_ordering operator<=>(const NetAddress& other) const {
        if (v6 != other.v6) return v6 ? std::strong_ordering::greater : std::strong_ordering::less;
        if (high != other.high) return high <=> other.high;
        return low <=> other.low;
    }
};

}  // namespace vorna

template <>
struct std::hash<vorna::NetAddress> {
    std::size_t operator()(const vorna::NetAddress& address) const noexcept {
        // boost::hash_combine's mixing, fed v6, high and low in that order.
        std::size_t seed = std::hash<bool>{}(address.v6);
        seed ^= std::hash<std::uint64_t>{}(address.high) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        seed ^= std::hash<std::uint64_t>{}(address.low) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        return seed;
    }
};
