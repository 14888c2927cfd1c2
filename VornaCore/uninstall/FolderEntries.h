// FolderEntries: the entry names of one folder, for the walks of the listing and the leftover search.
#pragma once

#include <string>
#include <vector>

namespace vorna::Uninstall {

/// The names in `folder` but "." and "..", as bytes and in the order the folder gives them; empty when it
/// cannot be listed.
std::vector<std::string> folderEntries(const std::string& folder);

}  // namespace vorna::Uninstall
