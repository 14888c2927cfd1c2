// Base64: RFC 4648 text of bytes, the standard alphabet with padding and the URL-safe one without.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna::Base64 {

/// The standard alphabet ("+", "/"), padded with "=" to a multiple of 4 characters.
std::string encode(std::string_view bytes);

/// The bytes of standard text; absent unless the text is canonical RFC 4648: only the standard alphabet, a
/// length that is a multiple of 4, at most two "=" and only at the end, and no set bits in the padding.
/// White space counts as a foreign character.
std::optional<std::string> decode(std::string_view text);

/// The URL-safe alphabet ("-", "_") without padding.
std::string encodeUrl(std::string_view bytes);

/// The bytes of URL-safe text without padding; absent for any other character (also "="), a length that
/// leaves a single character over, or set bits in what the last character pads.
std::optional<std::string> decodeUrl(std::string_view text);

}  // namespace vorna::Base64
