// Files: whole-file reads and atomic whole-file replacement, the one way shared files are written.
#pragma once

#include "VornaCore/base/Result.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::Files {

/// Replaces `path` with `bytes` in one step, so a reader sees the whole old file or the whole new one.
/// Missing parent folders are created. The bytes go to a hidden temporary file in the same folder (its name
/// never ends in ".json" or ".ics", so watchers and readers of the folder pass it by), are flushed to disk,
/// get exactly `mode` (the umask does not apply), and the temporary is then renamed over `path`.
/// On failure the temporary is gone, `path` is as it was, and the error names the path and the reason.
Status atomicWrite(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

/// The whole content of a file; absent when it cannot be opened or read (missing, a folder, no permission).
std::optional<std::string> read(const std::filesystem::path& path);

/// Creates `folder` and any missing parents; the new ones get `mode` (less the umask).
/// Succeeds when the folder already exists.
Status createDirectories(const std::filesystem::path& folder, mode_t mode = 0777);

}  // namespace vorna::Files
