// FolderNames: the entry names of a folder held open, for the walks over a bundle that never follow a link.
#pragma once

#include "VornaCore/base/Result.h"

#include <string>
#include <vector>

namespace vorna::FolderNames {

/// The names in the open folder `fd` but "." and "..", in the order the file system gives them; `fd` stays
/// open and its position untouched. Fails with "cannot list <shown>: <reason>".
Result<std::vector<std::string>> of(int fd, const std::string& shown);

}  // namespace vorna::FolderNames
