// DiskUsage access: the access key, the privacy folders and their lock rules.
#include "VornaCore/disk/DiskAccess.h"

#include "VornaCore/base/Text.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vorna::DiskUsage {

// The folders are sorted first, so the key does not depend on the order in which `allowed` is
// iterated. Without full disk access, with `userFolders` set and "/h/b" and "/h/a" allowed, the
// key is "-+user/h/a,/h/b".
std::string Access::key() const {
    std::string text = fullDiskAccess ? "fda" : "-";
    if (userFolders) text += "+user";
    std::vector<std::string> folders(allowed.begin(), allowed.end());
    std::stable_sort(folders.begin(), folders.end(), Text::less);
    for (std::size_t index = 0; index < folders.size(); ++index) {
        if (index > 0) text += ",";
        text += folders[index];
    }
    return text;
}

std::string home() { return Xdg::home().string(); }

bool hasFullDiskAccess(std::string_view home) {
    std::error_code error;
    // With the error code passed in, a missing or unreadable folder sets `error` instead of
    // throwing.
    std::filesystem::directory_iterator listing(std::filesystem::path(home) / "Library/Safari", error);
    return !error;
}

std::array<std::string, 8> privacyFolders(std::string_view home, const Xdg::UserDirs& userDirs) {
    const std::string base(home);
    return {userDirs.desktop,
            userDirs.documents,
            userDirs.download,
            base + "/Library/Containers",
            base + "/Library/Group Containers",
            base + "/Library/Daemon Containers",
            base + "/Library/Mobile Documents",
            base + "/Library/CloudStorage"};
}

// Runs for every folder a scan meets, so it compares in place rather than building the eight paths.
bool isLocked(std::string_view path, std::string_view home, const Access& access, const Xdg::UserDirs& userDirs) {
    // Whole paths are compared, so a folder inside a privacy folder is not itself locked; a scan
    // is kept out by stopping at the privacy folder.
    const bool userFolder = path == userDirs.desktop || path == userDirs.documents || path == userDirs.download;
    if (!userFolder) {
        // This check must precede `substr`, which throws when `home` is longer than `path`.
        if (!path.starts_with(home)) return false;
        constexpr std::array<std::string_view, 5> library = {"/Library/Containers", "/Library/Group Containers",
                                                             "/Library/Daemon Containers", "/Library/Mobile Documents",
                                                             "/Library/CloudStorage"};
        const auto rest = path.substr(home.size());
        if (std::find(library.begin(), library.end(), rest) == library.end()) return false;
    }
    // The owner's explicit choice is tested first because it opens even the cloud-storage folder,
    // which the next line locks regardless of full disk access.
    if (access.allowed.contains(path)) return false;
    if (path.ends_with("/Library/CloudStorage")) return true;
    if (access.fullDiskAccess) return false;
    return !(access.userFolders && userFolder);
}

}  // namespace vorna::DiskUsage
