// Base64: one encoder and one strict decoder, each over either alphabet.
#include "VornaCore/base/Base64.h"

#include <array>
#include <cstdint>

namespace vorna::Base64 {
namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/// Each byte's value in `alphabet`, -1 for bytes outside it.
constexpr std::array<std::int8_t, 256> valuesOf(std::string_view alphabet) {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr auto standardValues = valuesOf(standardAlphabet);
constexpr auto urlValues = valuesOf(urlAlphabet);

std::string encodeWith(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(group >> shift) & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left == 0) return text;
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    if (left == 2) text += alphabet[(group >> 6) & 63];
    if (pad) text.append(3 - left, '=');
    return text;
}

/// `text` holds no padding; a final group of 1 character cannot hold a byte.
std::optional<std::string> decodeWith(std::string_view text, const std::array<std::int8_t, 256>& values) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    int held = 0;
    for (const char c : text) {
        const int value = values[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
        group = group << 6 | static_cast<std::uint32_t>(value);
        if (++held == 4) {
            bytes += static_cast<char>(group >> 16 & 0xFF);
            bytes += static_cast<char>(group >> 8 & 0xFF);
            bytes += static_cast<char>(group & 0xFF);
            group = 0;
            held = 0;
        }
    }
    // Bits of the last character that no byte takes must be zero, so that each byte string has one text.
    if (held == 2) {
        if ((group & 0xF) != 0) return std::nullopt;
        bytes += static_cast<char>(group >> 4 & 0xFF);
    } else if (held == 3) {
        if ((group & 0x3) != 0) return std::nullopt;
        bytes += static_cast<char>(group >> 10 & 0xFF);
        bytes += static_cast<char>(group >> 2 & 0xFF);
    }
    return bytes;
}

}  // namespace

std::string encode(std::string_view bytes) { return encodeWith(bytes, standardAlphabet, true); }

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // "=" anywhere else is outside the alphabet and refused by decodeWith.
    return decodeWith(text.substr(0, text.size() - padding), standardValues);
}

std::string encodeUrl(std::string_view bytes) { return encodeWith(bytes, urlAlphabet, false); }

std::optional<std::string> decodeUrl(std::string_view text) { return decodeWith(text, urlValues); }

}  // namespace vorna::Base64
