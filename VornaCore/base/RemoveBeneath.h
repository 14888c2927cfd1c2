// RemoveBeneath: deleting a file, link or whole tree without following links or leaving the given folder.
#pragma once

#include "VornaCore/base/Result.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace vorna::Files {

/// Deletes the entry `name` of the folder open as `folder`: a file or link is unlinked, a folder is emptied
/// depth first and then removed. Symbolic links are removed, never followed, even one swapped in for a
/// sub-folder while the walk runs, and the walk never leaves the tree below `folder`: it does not enter a
/// folder where a file system is mounted (that entry is reported and kept). `name` must be a plain
/// entry name: empty, ".", ".." and names holding "/" are refused. A missing `name` is an error; entries that
/// vanish during the walk are not. The walk goes on past entries it cannot remove and reports the first failure.
Status removeBeneath(int folder, std::string_view name);

/// The same for the last component of `path` (a trailing "/" is ignored), inside its parent folder,
/// which is opened without following a link in its own last component.
Status removeBeneath(const std::filesystem::path& path);

namespace detail {

/// Called for every sub-folder between seeing that it is a folder and opening it, the moment at which a
/// link swapped in would be followed by a naive walk; lets tests make that swap happen.
using BeforeOpenFolder = std::function<void(int parent, std::string_view name)>;

Status removeBeneath(int folder, std::string_view name, const BeforeOpenFolder& beforeOpen);

}  // namespace detail

}  // namespace vorna::Files
