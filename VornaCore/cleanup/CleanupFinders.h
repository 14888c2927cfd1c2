// The clean-up preview's own finders: build folders of idle projects, old installers in the download and desktop
// folders, and the folders of simulators whose system is no longer installed.
#pragma once

#include "VornaCore/base/Date.h"

#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace vorna {

struct VornaConfig;

namespace Cleanup {

struct Context;

/// "~/Developer", "~/Projects", "~/Code", "~/code", "~/src", "~/GitHub", then "XCode", "GitHub" and "Projects"
/// inside the documents folder.
std::vector<std::string> defaultProjectRoots(const Context& context);

/// The roots to search: the configured ones (an empty list: none), else the defaults; without `userFolders`
/// consent, those whose expansion lies in a protected folder are left out. Roots keep their configured form.
std::vector<std::string> projectRootsToSearch(const VornaConfig& config, bool userFolders, const Context& context);

/// The "node_modules" (beside a "package.json") and ".build" (beside a "Package.swift") folders below the roots,
/// down to level 5, whose project folder, the build folder and their direct entries are all unchanged for seven
/// days at `now`; sorted. Roots are expanded by the tilde rule, standardized and searched once each; a root that is relative,
/// empty, holds a NUL, is no folder or fails the safety test is passed over. Hidden, dependency ("node_modules",
/// "Pods") and bundle (".app", ".xcodeproj", ".xcworkspace") folders and links are never entered.
std::vector<std::string> projectBuildFolders(const std::vector<std::string>& roots, Date now, const Context& context);

/// One folder of the walk at `level` (the root is 0), adding its finds to `finds`.
void collectBuildFolders(const std::string& folder, int level, Date now, std::vector<std::string>& finds,
                         const Context& context);

/// The modification time `status` holds.
Date modifiedDate(const struct stat& status);

/// The newest modification time of the folder and its direct entries (links not followed); the distant past
/// when none can be read.
Date newestModification(const std::string& folder);

/// The text after the last "." of the last component, unless that "." begins the name; else empty.
std::string_view nameExtension(std::string_view name);

/// The old installer files of the download folder, then the desktop folder, sorted.
std::vector<std::string> oldInstallers(Date now, const Context& context);

/// The entries of `folder` whose extension (any case) is "dmg", "pkg", "mpkg", "xip" or "iso", that are no
/// links and were last changed at least a day before `now`. The folder must pass the safety test.
std::vector<std::string> installerFiles(const std::string& folder, Date now, const Context& context);

/// The folders holding the "dataPath" of each device in the simulator tool's JSON list (`simctl list devices
/// unavailable -j`), as found; none for any other shape. Nothing here is checked against the file system.
std::vector<std::string> simulatorDeviceFolders(std::string_view listing);

/// The device folders of unavailable simulators that exist, are folders and pass the safety test; none when the
/// simulator tool is absent, fails or answers in another shape, or the simulator devices folder is missing.
std::vector<std::string> unavailableSimulatorFolders(const Context& context);

}  // namespace Cleanup
}  // namespace vorna
