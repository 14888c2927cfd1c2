// Base64: bytes as text in RFC 4648's standard alphabet (with padding) and its URL-safe one (without).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorna::Base64 {

/// The standard alphabet with "=" padding.
std::string encode(std::string_view bytes);
/// Strict: only the standard alphabet, a length that is a multiple of 4, "=" only as the last one or two
/// characters, and unused bits of the last character zero; anything else is absent.
std::optional<std::string> decode(std::string_view text);

/// The URL-safe alphabet ("-" and "_"), without padding.
std::string encodeUrl(std::string_view bytes);
/// Strict as `decode`, for the URL-safe alphabet without padding (a length that leaves 1 character over is
/// absent).
std::optional<std::string> decodeUrl(std::string_view text);

}  // namespace vorna::Base64
