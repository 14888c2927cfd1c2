// RemoteTooBig: for three days, which repository and command gave a snapshot too big to send.
#pragma once

#include "VornaCore/base/Date.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::RemoteTooBig {

/// How long a pair is remembered, in seconds.
constexpr double keep = 259'200;

/// "remote-too-big.json" in the store folder: an object of pair keys to dates in seconds since 2001. Every
/// process of the family may write it, so reads and writes hold the lock on "remote-too-big.lock" beside it
/// (which also keeps the threads of one process apart).
inline constexpr std::string_view fileName = "remote-too-big.json";

/// The SHA-256 of the repository key, a line feed and the command, in lower-case hexadecimal.
std::string key(std::string_view repoKey, std::string_view command);

/// Records the pair at `now`, dropping expired pairs. Never fails: a write that fails leaves the file as it was.
void remember(std::string_view repoKey, std::string_view command, Date now, const std::filesystem::path& store);
void remember(std::string_view repoKey, std::string_view command, Date now);

/// When the pair was recorded, if less than `keep` before `now`. Never writes. A missing file, one that is not an
/// object, or one holding a value that is no number, reads as empty.
std::optional<Date> since(std::string_view repoKey, std::string_view command, Date now,
                          const std::filesystem::path& store);
std::optional<Date> since(std::string_view repoKey, std::string_view command, Date now);

}  // namespace vorna::RemoteTooBig
