// LongestPrefixOracle: the naive answer to "which AS announces this address" that the owner table must match.
#pragma once

#include "VornaCore/nettrail/NetAddress.h"

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vorna::test {

/// The address `step` (1 or -1) away within its family, wrapping at the family's ends.
inline NetAddress neighbour(const NetAddress& address, int step) {
    if (!address.v6) return NetAddress::ipv4(static_cast<std::uint32_t>(address.low + static_cast<std::uint64_t>(step)));
    const std::uint64_t low = address.low + static_cast<std::uint64_t>(step);
    // The low half has wrapped when it reaches 0 going up or all ones going down, and then the
    // high half moves too. This test holds for steps of 1 and -1 only: a step of 2 from all ones
    // would land on 1 and miss the carry.
    const bool carried = step > 0 ? low == 0 : low == ~std::uint64_t{0};
    return NetAddress::ipv6(carried ? address.high + static_cast<std::uint64_t>(step) : address.high, low);
}

/// One set of prefixes per length, tried from the longest down: the most specific announcement wins.
/// Fed the same pyasn prefix files as the builder, read independently of it.
class LongestPrefixOracle {
public:
    explicit LongestPrefixOracle(const std::filesystem::path& prefixFile) {
        // gzopen also reads files that are not compressed, so plain and gzipped prefix files both
        // work.
        gzFile input = gzopen(prefixFile.c_str(), "rb");
        if (!input) throw std::runtime_error("cannot open " + prefixFile.string());
        // gzgets fills at most 511 characters, so a line has to fit that with its newline; a
        // longer one reaches add in pieces.
        char line[512];
        while (gzgets(input, line, sizeof line)) add(line);
        gzclose(input);
    }

    std::optional<std::uint32_t> asn(const NetAddress& address) const {
        return address.v6 ? longest(v6_, address) : longest(v4_, static_cast<std::uint32_t>(address.low));
    }

private:
    // Sorted by descending length, which is what lets longest stop at its first hit.
    template <class Key>
    using ByLength = std::map<int, std::unordered_map<Key, std::uint32_t>, std::greater<>>;

    template <class Key>
    static std::optional<std::uint32_t> longest(const ByLength<Key>& byLength, const Key& key) {
        for (const auto& [length, prefixes] : byLength) {
            const auto found = prefixes.find(masked(key, length));
            if (found != prefixes.end()) return found->second;
        }
        return std::nullopt;
    }

    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. For /24 the
    // mask is all ones shifted left by 8, 0xffffff00.
    static std::uint32_t masked(std::uint32_t number, int length) {
        return length == 0 ? 0 : number & ~std::uint32_t{0} << (32 - length);
    }

    static NetAddress masked(NetAddress address, int length) {
        // Keeps the top bits of one 64-bit half and clears the rest. The outer cases avoid a shift
        // by 64 or by a negative count: /48 keeps 48 bits of the high half and passes -16 for the
        // low half, which becomes 0.
        const auto keep = [](std::uint64_t value, int bits) {
            return bits <= 0 ? 0 : (bits >= 64 ? value : value & ~(~std::uint64_t{0} >> bits));
        };
        return NetAddress::ipv6(keep(address.high, length), keep(address.low, length - 64));
    }

    void add(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const auto tab = text.find('\t');
        const auto slash = text.find('/');
        // Usable lines read network/length, a tab, then the AS number. A slash after the tab
        // belongs to later text and does not count, and the lengths computed below rely on that
        // order.
        if (text.empty() || text[0] == ';' || tab == std::string::npos || slash == std::string::npos || slash > tab) return;
        const auto network = NetAddress::parse(text.substr(0, slash));
        const std::string lengthText = text.substr(slash + 1, tab - slash - 1);
        const std::string asnText = text.substr(tab + 1);
        // Only digits pass, so the conversions below meet no sign, space or trailing text. Ten
        // digits still allow 4294967296, which is why the 32-bit limit is checked again after
        // conversion.
        if (!network || lengthText.empty() || asnText.empty() ||
            lengthText.find_first_not_of("0123456789") != std::string::npos ||
            asnText.find_first_not_of("0123456789") != std::string::npos || asnText.size() > 10) {
            return;
        }
        const int length = std::stoi(lengthText);
        const unsigned long long asn = std::stoull(asnText);
        if (length > (network->v6 ? 128 : 32) || asn > 0xffffffffULL) return;
        if (network->v6) {
            v6_[length][masked(*network, length)] = static_cast<std::uint32_t>(asn);
        } else {
            v4_[length][masked(static_cast<std::uint32_t>(network->low), length)] = static_cast<std::uint32_t>(asn);
        }
    }

    ByLength<std::uint32_t> v4_;
    ByLength<NetAddress> v6_;
};

}  // namespace vorna::test
