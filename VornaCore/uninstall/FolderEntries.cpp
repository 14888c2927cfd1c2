// FolderEntries: one readdir pass.
#include "VornaCore/uninstall/FolderEntries.h"

#include <dirent.h>

#include <string_view>

namespace vorna::Uninstall {

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The next readdir may overwrite the entry that this view points into, so emplace_back
        // copies the bytes into a string of their own.
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace vorna::Uninstall
