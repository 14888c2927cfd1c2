// NetTrailKey: the user's secret key that signs the trail's known-owners ledger, kept beside the settings files
// and outside the trail folder, so a copy of the trail does not carry it.
#pragma once

#include "VornaCore/base/Result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vorna::NetTrailKey {

/// Bytes in a key.
inline constexpr std::size_t size = 32;

/// "nettrail.key" in the folder of the settings files: `settingsFolder`, or `Defaults::defaultFolder()`.
std::filesystem::path defaultFile(const std::filesystem::path& settingsFolder);
std::filesystem::path defaultFile();

struct Loaded {
    std::string bytes;  ///< `size` bytes; never logged, printed or sent
    /// A new key was made: none was there, or the one there was unfit. A ledger signed before cannot be valid.
    bool made = false;
};

/// The key in `file`. A missing key, and one that is not a regular file of exactly `size` bytes or that its
/// group or others may read, is replaced by a new random one: created only where no entry of the name exists,
/// mode 0600, its folder made 0700 when missing. An error when no key can be read or made.
Result<Loaded> load(const std::filesystem::path& file = defaultFile());

/// The key in `file` when it is there and fit, without making one (for those who only read).
std::optional<std::string> existing(const std::filesystem::path& file = defaultFile());

}  // namespace vorna::NetTrailKey
