// DiskUsage access: the account's home, the full-disk-access probe and the lock test that keeps a scan out of
// the privacy folders the owner has not opened.
#pragma once

#include "VornaCore/base/Xdg.h"
#include "VornaCore/disk/DiskUsage.h"

#include <array>
#include <string>
#include <string_view>

namespace vorna::DiskUsage {

/// The account's home folder (`Xdg::home()`).
std::string home();

/// Whether listing home + "/Library/Safari" succeeds. Linux protects no folder behind such a privilege and that
/// folder does not exist there, so the answer is false and only the owner's consent opens the user folders.
bool hasFullDiskAccess(std::string_view home);

/// The eight privacy folders of an account, in order: the user's desktop, documents and download folders, then
/// home + "/Library/Containers", "/Library/Group Containers", "/Library/Daemon Containers",
/// "/Library/Mobile Documents" and "/Library/CloudStorage".
std::array<std::string, 8> privacyFolders(std::string_view home, const Xdg::UserDirs& userDirs);

/// True when a scan must not enter the folder `path`: a privacy folder that is not in `access.allowed` and is
/// either the cloud-storage folder, or opened neither by full disk access nor, for the three user folders, by
/// the owner's consent.
bool isLocked(std::string_view path, std::string_view home, const Access& access, const Xdg::UserDirs& userDirs);

}  // namespace vorna::DiskUsage
