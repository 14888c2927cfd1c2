// FolderNames: the entry names of a folder held open, for walks that never follow a link.
#pragma once

#include "VornaCore/base/Result.h"

#include <string>
#include <vector>

namespace vorna::FolderNames {

/// The names in the open folder `fd` but "." and "..", in the order the file system gives them, from the
/// folder's start whatever was read of `fd` before; `fd` stays open. Fails with "cannot list <shown>: <reason>"
/// and the reason's errno.
Result<std::vector<std::string>> of(int fd, const std::string& shown);

}  // namespace vorna::FolderNames
