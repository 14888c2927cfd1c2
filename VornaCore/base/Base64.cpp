// Base64: the two alphabets over one encoder and one strict decoder.
#include "VornaCore/base/Base64.h"

#include <array>
#include <cstdint>

namespace vorna::Base64 {

namespace {

// A character's position is its 6-bit value, for encoding and decoding alike, so the order must
// not change; the two alphabets differ only at 62 and 63.
constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeWith(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string text;
    // Three bytes become four characters, rounded up: 4 bytes reserve 8. Without padding this is
    // an upper bound.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char matter where char is signed: a byte such as 0xFF would
        // otherwise spread its sign over the whole group.
        const std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                                    std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
        for (const int shift : {18, 12, 6, 0}) text += alphabet[group >> shift & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One byte left needs two characters, two bytes need three, with the missing low bits
        // zero: "M" gives "TQ==" and "Ma" gives "TWE=".
        std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        if (rest == 2) text += alphabet[group >> 6 & 63];
        if (pad) text.append(rest == 1 ? 2 : 1, '=');
    }
    return text;
}

/// `text` without padding, decoded in `alphabet`; absent for a foreign character, a dangling character or
/// unused bits that are not zero.
std::optional<std::string> decodeWith(std::string_view text, std::string_view alphabet) {
    std::array<int, 256> value{};
    value.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    // One character over carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        const int digit = value[static_cast<unsigned char>(c)];
        if (digit < 0) return std::nullopt;
        // Old bits are never cleared; they shift out at the top of the unsigned group, and only
        // the lowest `bits` are still pending.
        group = group << 6 | static_cast<std::uint32_t>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>(group >> bits & 0xFF);
        }
    }
    // 0, 2 or 4 bits remain. "TQ" leaves 0000 and is "M"; "TR" leaves 0001 and is absent, so two
    // texts never decode to the same bytes.
    if ((group & ((1u << bits) - 1)) != 0) return std::nullopt;
    return bytes;
}

}  // namespace

std::string encode(std::string_view bytes) { return encodeWith(bytes, standardAlphabet, true); }

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two "=" are stripped; a third stays in the text and is refused as a foreign
    // character. Empty text passes and decodes to empty bytes.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return decodeWith(text.substr(0, text.size() - padding), standardAlphabet);
}

std::string encodeUrl(std::string_view bytes) { return encodeWith(bytes, urlAlphabet, false); }

// No padding is stripped here, so any "=" makes the result absent.
std::optional<std::string> decodeUrl(std::string_view text) { return decodeWith(text, urlAlphabet); }

}  // namespace vorna::Base64
