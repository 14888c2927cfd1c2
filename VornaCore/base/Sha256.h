// Sha256: SHA-256 digests of files as 64 lower-case hexadecimal digits.
#pragma once

#include "VornaCore/base/Result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorna::Sha256 {

/// The digest of everything readable from the open file `fd` from its current offset, read in chunks of
/// 1,048,576 bytes. The error names `shownAs` and the reason.
Result<std::string> ofDescriptor(int fd, const std::string& shownAs);

/// The digest of bytes held in memory.
std::string ofBytes(std::string_view bytes);

/// The digest of the file at `path` (links followed).
Result<std::string> ofFile(const std::filesystem::path& path);

}  // namespace vorna::Sha256
