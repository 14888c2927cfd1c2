// RawDeflate: DEFLATE streams without zlib or gzip framing (RFC 1951), as the packed owner table holds them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::RawDeflate {

/// The raw DEFLATE stream of `bytes` at zlib's `level` (0 to 9).
std::string compress(std::string_view bytes, int level);

/// What `packed` inflates to; absent when it is not one whole raw DEFLATE stream (a zlib or gzip header, a
/// damaged or truncated stream) or would inflate to more than `limit` bytes, so memory stays bounded by it.
/// Bytes after the end of the stream are ignored.
std::optional<std::string> inflate(std::string_view packed, std::size_t limit);

}  // namespace vorna::RawDeflate
