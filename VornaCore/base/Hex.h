// Hex: bytes written as hexadecimal digits, two to a byte.
#pragma once

#include <span>
#include <string>

namespace vorna::Hex {

/// Appends `byte` as two digits, in lower case unless `upperCase`.
inline void append(std::string& text, unsigned char byte, bool upperCase = false) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
}

/// `bytes` as lower-case digits.
inline std::string lower(std::span<const unsigned char> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) append(text, byte);
    return text;
}

}  // namespace vorna::Hex
