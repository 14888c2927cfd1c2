// The clean-up preview's own finders, reading folders through descriptors so each entry costs one call.
#include "VornaCore/cleanup/CleanupFinders.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/cleanup/CleanupTool.h"
#include "VornaCore/store/VornaConfig.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>

namespace vorna::Cleanup {

namespace {

// The root counts as level 0, so folders at level 5 are still examined and their subfolders are
// not.
constexpr int deepestProjectLevel = 5;
// Seven days: 7 * 86400 seconds.
constexpr double projectIdleSeconds = 604'800;
constexpr double installerAgeSeconds = 86'400;
constexpr std::string_view simulatorDevicesFolder = "~/Library/Developer/CoreSimulator/Devices";

// The marker must be an entry of the same folder as the build folder; a "node_modules" without a
// "package.json" beside it is no find.
struct BuildPair {
    std::string_view folder;
    std::string_view marker;
};
constexpr std::array<BuildPair, 2> buildPairs = {{{"node_modules", "package.json"}, {".build", "Package.swift"}}};

// Kept in lower case, because installerFiles lowers a name's extension before it compares.
constexpr std::array<std::string_view, 5> installerExtensions = {"dmg", "pkg", "mpkg", "xip", "iso"};

/// A folder's entries with their types as the listing gives them (DT_UNKNOWN where the file system says none).
struct FinderListing {
    // Stays open as long as the listing lives, so callers can ask about an entry by its bare name
    // instead of resolving the whole path again.
    UniqueFd folder;
    std::vector<std::pair<std::string, unsigned char>> entries;
};

/// The entries of `path` (without "." and ".."); absent when it cannot be opened as a folder or listed.
std::optional<FinderListing> finderList(const std::string& path) {
    FinderListing listing;
    listing.folder = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.folder) return std::nullopt;
    // closedir also closes the descriptor its stream was made from. The stream therefore gets a
    // duplicate, and the original remains usable for later fstatat calls.
    const int copy = ::fcntl(listing.folder.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    DIR* stream = ::fdopendir(copy);
    // Without a stream nothing owns the duplicate, so it has to be closed by hand.
    if (!stream) {
        ::close(copy);
        return std::nullopt;
    }
    while (const dirent* entry = ::readdir(stream)) {
        // The view points into the directory entry, which the next readdir may overwrite; the name
        // is copied into the list before that.
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.entries.emplace_back(std::string(name), entry->d_type);
    }
    ::closedir(stream);
    return listing;
}

/// Exists and is a folder, following links.
bool finderIsFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool finderEndsWithAny(std::string_view name, std::initializer_list<std::string_view> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view suffix) { return name.ends_with(suffix); });
}

/// Whether the walk enters the entry `name` of the folder open as `folder`: a folder that is no link and no
/// hidden, dependency or bundle folder.
bool entersEntry(int folder, const std::string& name, unsigned char type) {
    // The name tests come first because they need no system call. The leading dot also keeps the
    // walk out of ".build".
    if (name.starts_with('.') || name == "node_modules" || name == "Pods") return false;
    if (finderEndsWithAny(name, {".app", ".xcodeproj", ".xcworkspace"})) return false;
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN) return false;  // a file, a link or a device: no folder that is no link
    // Only a file system that reports no entry type reaches this call. Not following links makes a
    // link to a folder fail the test, which also keeps the walk out of link cycles.
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(status.st_mode);
}

}  // namespace

std::vector<std::string> defaultProjectRoots(const Context& context) {
    // The documents folder is already absolute, while the other roots keep their tilde until
    // standardizedPath expands them.
    const std::string& documents = context.userDirs.documents;
    return {"~/Developer", "~/Projects",         "~/Code",          "~/code", "~/src", "~/GitHub",
            documents + "/XCode", documents + "/GitHub", documents + "/Projects"};
}

std::vector<std::string> projectRootsToSearch(const VornaConfig& config, bool userFolders, const Context& context) {
    std::vector<std::string> roots = config.projectRoots ? *config.projectRoots : defaultProjectRoots(context);
    if (!userFolders) {
        // Only the test sees the standardized form; the root itself is left as it was written.
        std::erase_if(roots, [&](const std::string& root) {
            return isInProtectedFolder(standardizedPath(root, context), context);
        });
    }
    return roots;
}

// Whole seconds and nanoseconds are joined: 10 s and 500000000 ns give 10.5.
Date modifiedDate(const struct stat& status) {
    return Date::fromSince1970(static_cast<double>(status.st_mtim.tv_sec) +
                               static_cast<double>(status.st_mtim.tv_nsec) / 1e9);
}

// A folder's own time moves when entries are added, removed or renamed, but not when a file in it
// is edited in place, so the direct entries are read too. Changes further down do not show. An
// entry that cannot be read is passed over.
Date newestModification(const std::string& folder) {
    Date newest = Date::distantPast();
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) newest = modifiedDate(status);
    if (const auto listing = finderList(folder)) {
        for (const auto& [name, type] : listing->entries) {
            if (::fstatat(listing->folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                newest = std::max(newest, modifiedDate(status));
            }
        }
    }
    return newest;
}

// Each call handles one folder: it tests the build pairs against a single listing, then calls
// itself for the subfolders. The listing's descriptor stays open during those calls, so the level
// limit also bounds the walk's open listings to six, for levels 0 to 5.
void collectBuildFolders(const std::string& folder, int level, Date now, std::vector<std::string>& finds,
                         const Context& context) {
    if (level > deepestProjectLevel) return;
    const auto listing = finderList(folder);
    if (!listing) return;
    const auto holds = [&](std::string_view name) {
        return std::any_of(listing->entries.begin(), listing->entries.end(),
                           [&](const auto& entry) { return entry.first == name; });
    };
    // Filled at the first matching pair and reused for the second, so the project folder is dated
    // at most once.
    std::optional<double> projectNewest;
    for (const BuildPair& pair : buildPairs) {
        if (!holds(pair.folder) || !holds(pair.marker)) continue;
        // The project's own date is read first: a project touched within the week needs no look at its
        // build folder, which may hold thousands of entries.
        if (!projectNewest) projectNewest = newestModification(folder).secondsSince1970;
        // A project changed six days ago gives 518400, less than 604800, and is skipped; exactly
        // seven days counts as idle.
        if (now.secondsSince1970 - *projectNewest < projectIdleSeconds) continue;
        const std::string candidate = folder + "/" + std::string(pair.folder);
        // The listing only proves that the name exists. It may belong to a plain file, so the type
        // is checked along with the safety test.
        if (!finderIsFolder(candidate) || !isSafePath(candidate, context)) continue;
        // The later date decides: with a project idle for ten days and a build folder changed two
        // days ago, the age is two days and nothing is added.
        const double newest = std::max(*projectNewest, newestModification(candidate).secondsSince1970);
        if (now.secondsSince1970 - newest >= projectIdleSeconds) finds.push_back(candidate);
    }
    // The walk goes on below a folder that gave a find, so projects nested in another project are
    // found as well.
    for (const auto& [name, type] : listing->entries) {
        if (entersEntry(listing->folder.get(), name, type)) {
            collectBuildFolders(folder + "/" + name, level + 1, now, finds, context);
        }
    }
}

std::vector<std::string> projectBuildFolders(const std::vector<std::string>& roots, Date now, const Context& context) {
    std::set<std::string> expanded;
    for (const std::string& root : roots) {
        // System calls end a path at its first NUL, so such a root would name a different folder
        // from the one written.
        if (root.empty() || root.find('\0') != std::string::npos) continue;
        // In standard form, so "~/Projects", its expansion and "~/Projects/" are one root, walked once.
        std::string path = standardizedPath(root, context);
        // A relative path would depend on the process's working folder.
        if (path.starts_with('/')) expanded.insert(std::move(path));
    }
    std::vector<std::string> finds;
    for (const std::string& root : expanded) {
        if (finderIsFolder(root) && isSafePath(root, context)) collectBuildFolders(root, 0, now, finds, context);
    }
    // Folder listings come in no fixed order, so sorting is what makes the result repeatable.
    std::sort(finds.begin(), finds.end());
    return finds;
}

// "a.tar.gz" gives "gz"; ".dmg" and "name." both give an empty view. The view points into the
// argument and must not outlive it.
std::string_view nameExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::vector<std::string> installerFiles(const std::string& folder, Date now, const Context& context) {
    std::vector<std::string> found;
    if (!finderIsFolder(folder) || !isSafePath(folder, context)) return found;
    const auto listing = finderList(folder);
    if (!listing) return found;
    for (const auto& [name, type] : listing->entries) {
        std::string extension(nameExtension(name));
        // Only ASCII letters are lowered, so the result does not depend on the locale.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (std::find(installerExtensions.begin(), installerExtensions.end(), extension) == installerExtensions.end()) {
            continue;
        }
        struct stat status {};
        // One call gives both the type and the modification time, so the type from the listing is
        // not needed.
        if (::fstatat(listing->folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Links are the only type refused: a folder with a listed extension, as an mpkg bundle can
        // be, goes on to the age test.
        if (S_ISLNK(status.st_mode)) continue;
        // The bound is inclusive, so a file exactly 86400 seconds old is found.
        if (now - modifiedDate(status) >= installerAgeSeconds) {
            found.push_back(folder + "/" + name);
        }
    }
    return found;
}

std::vector<std::string> oldInstallers(Date now, const Context& context) {
    std::vector<std::string> found = installerFiles(context.userDirs.download, now, context);
    auto desktop = installerFiles(context.userDirs.desktop, now, context);
    found.insert(found.end(), desktop.begin(), desktop.end());
    std::sort(found.begin(), found.end());
    return found;
}

// A dataPath of "/d/A/data/" loses its trailing slash and then its last component, giving "/d/A".
// A device without the key is skipped, but a wrong type in the lists discards the whole result,
// including folders already gathered.
std::vector<std::string> simulatorDeviceFolders(std::string_view listing) {
    const auto json = Json::parse(listing);
    if (!json || !json->is_object()) return {};
    const auto devices = json->find("devices");
    if (devices == json->end() || !devices->is_object()) return {};
    std::vector<std::string> folders;
    for (const auto& [runtime, list] : devices->items()) {
        if (!list.is_array()) return {};
        for (const auto& device : list) {
            if (!device.is_object()) return {};
            const auto dataPath = Json::get<std::string>(device, "dataPath");
            if (!dataPath) continue;
            std::string_view path = *dataPath;
            while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
            const auto slash = path.rfind('/');
            if (slash == std::string_view::npos) continue;
            // For "/data" the only slash is the first character, and cutting there would leave an
            // empty path instead of the root.
            folders.emplace_back(slash == 0 ? std::string("/") : std::string(path.substr(0, slash)));
        }
    }
    return folders;
}

std::vector<std::string> unavailableSimulatorFolders(const Context& context) {
    const std::string& xcrun = context.tools.xcrun;
    struct stat status {};
    // The cheap checks come first, so the tool is not started on a machine that lacks it or has no
    // simulator devices folder.
    if (xcrun.empty() || ::stat(xcrun.c_str(), &status) != 0) return {};
    if (!finderIsFolder(expandTilde(simulatorDevicesFolder, context))) return {};
    std::string output;
    if (runTool(xcrun, {"simctl", "list", "devices", "unavailable", "-j"}, &output, {})) return {};
    std::vector<std::string> found;
    for (std::string& folder : simulatorDeviceFolders(output)) {
        // The paths come from the tool's text alone, so this is where they are checked against the
        // disk and the safety test.
        if (finderIsFolder(folder) && isSafePath(folder, context)) found.push_back(std::move(folder));
    }
    return found;
}

}  // namespace vorna::Cleanup
