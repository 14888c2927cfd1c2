// UUID: the text form both ways.
#include "VornaCore/base/UUID.h"

#include "VornaCore/base/Random.h"

#include <stdexcept>
#include <string_view>

namespace vorna {

namespace {

// Converts 16-byte identities to and from their hyphenated hexadecimal text. Parsing first fixes
// the length, then skips hyphens at four set positions and packs the other characters two to a
// byte; random identities go through the same parser, so generated text that it rejects throws.
// The hash folds in all the bytes.
int uuidDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool uuidHyphenAt(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

}  // namespace

UUID UUID::random() {
    const auto made = parse(Random::uuid());
    if (!made) throw std::logic_error("Random::uuid gave no UUID text");
    return *made;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    UUID id;
    std::size_t nibble = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (uuidHyphenAt(index)) {
            if (text[index] != '-') return std::nullopt;
            continue;
        }
        const int digit = uuidDigit(text[index]);
        if (digit < 0) return std::nullopt;
        // With 36 characters and four hyphens, 32 digits remain, so the index stays within 0 to
        // 15. The even digit overwrites the byte and the odd one fills its low half: 'E' gives
        // 0xE0, then '6' gives 0xE6.
        auto& byte = id.bytes[nibble / 2];
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? digit << 4 : byte | digit);
        ++nibble;
    }
    return id;
}

std::string UUID::text() const {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10) out += '-';
        out += digits[bytes[index] >> 4];
        out += digits[bytes[index] & 0x0F];
    }
    return out;
}

std::size_t UUIDHash::operator()(const UUID& id) const {
    std::size_t seed = 0;
    for (const auto byte : id.bytes) seed = seed * 131 + byte;
    return seed;
}

}  // namespace vorna
