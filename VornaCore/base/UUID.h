// UUID: a 128-bit identity kept as bytes, read from the 36-character text in either case, written in upper case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    /// A fresh random (version 4) identity, from `Random::uuid`.
    static UUID random();
    /// The identity in "8-4-4-4-12" hexadecimal groups, digits in either case; absent for any other text.
    static std::optional<UUID> parse(std::string_view text);
    /// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": upper case, 36 characters.
    std::string text() const;

    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;
};

struct UUIDHash {
    std::size_t operator()(const UUID& id) const;
};

}  // namespace vorna
