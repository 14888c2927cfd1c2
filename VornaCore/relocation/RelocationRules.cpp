// Relocation folder rules: why a folder of the home folder must stay on this machine.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/Paths.h"
#include "VornaCore/process/SecretPaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace vorna::Relocation {

namespace {

// Decides whether a folder may leave the home folder, giving the first reason against it in words
// for the owner, or nothing when no rule objects. refusal first brings home and path to real
// paths, then works on the part relative to home, split into components. The rules run from
// general to specific: place, file type, secrets, main folders, app data, cloud folders, bundles
// and earlier moves. The later rules rely on the first ones, since they index the first component
// and need a path below home.
std::vector<std::string_view> componentsOf(std::string_view relative) {
    std::vector<std::string_view> parts;
    while (!relative.empty()) {
        // Without a slash, find gives npos and the minimum turns it into the rest of the text.
        // "a/b" gives "a" and removes 2 characters, then gives "b" and removes 1, because
        // remove_prefix must not go past the end. The parts are views into the caller's text and
        // must not outlive it.
        const std::size_t slash = std::min(relative.find('/'), relative.size());
        parts.push_back(relative.substr(0, slash));
        relative.remove_prefix(std::min(slash + 1, relative.size()));
    }
    return parts;
}

/// The lower-cased extension of a component ("X.PhotosLibrary" → "photoslibrary"), empty without one.
std::string lowerExtension(std::string_view component) {
    const std::size_t dot = component.rfind('.');
    // A leading dot marks a hidden name such as ".ssh", not an extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(component.substr(dot + 1));
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes outside ASCII can have as plain char.
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return extension;
}

bool entryExists(const std::string& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0;
}

std::optional<std::string> realPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace

// Resolves links in the parent only and keeps the last name as given, so a folder that is itself a
// link can still be recognised as one. A path without a usable last name, or whose parent cannot
// be resolved, comes back unchanged.
std::string realParentPath(const std::string& path) {
    const std::filesystem::path given(path);
    if (!given.has_parent_path() || !given.has_filename() || given.filename() == "." || given.filename() == "..") {
        return path;
    }
    const auto parent = realPath(given.parent_path().string());
    if (!parent) return path;
    // A root parent becomes empty text, which gives "/name" instead of "//name".
    return (*parent == "/" ? "" : *parent) + "/" + given.filename().string();
}

bool isRealFolder(const std::string& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

bool isLink(const std::string& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
}

std::optional<std::string> refusal(std::string_view rawPath, std::string_view rawHome, const Context& context) {
    // By real paths: a link in the home would otherwise lead a folder of keys or app data past every rule.
    const std::string standardHome = Paths::standardized(rawHome, rawHome);
    const std::string home = realPath(standardHome).value_or(standardHome);
    const std::string path = realParentPath(Paths::standardized(rawPath, standardHome));
    // The added slash keeps neighbours out: with home "/home/ann", the path "/home/anna/x" does
    // not match "/home/ann/".
    if (home.empty() || !path.starts_with(home + "/") || path.size() == home.size() + 1) {
        return "only folders inside your home folder";
    }
    if (!isRealFolder(path)) return "not a folder (or already a link)";
    const std::string_view relative = std::string_view(path).substr(home.size() + 1);
    const auto parts = componentsOf(relative);
    if (SecretPaths::isSecret(relative)) return "keys and secrets: they stay on this machine";
    static constexpr std::array<std::string_view, 13> mainFolders = {
        "Desktop", "Documents", "Downloads", "Library", "Pictures", "Music",  "Movies",
        "Applications", "Public", ".Trash", ".ssh", ".config", ".local"};
    // Applies to a single component only: "Documents" is refused here, while "Documents/work" goes
    // on to the next rules.
    if (parts.size() == 1 && std::ranges::find(mainFolders, parts[0]) != mainFolders.end()) {
        return "a main folder of your home: move what is inside it instead";
    }
    // The match is exact: "Library/Caches/pip" is in the table and passes, but its parent
    // "Library/Caches" and any folder inside it are refused.
    if (parts[0] == "Library" &&
        std::ranges::none_of(targets(), [&](const Target& target) { return target.path == relative; })) {
        return "app data in Library: programs expect it on the machine";
    }
    // The XDG homes of settings, data and state are what Library is on the other system: only a built-in target
    // placed there (a cache home below them) may go.
    static constexpr std::array<std::string_view, 3> appDataFolders = {".config", ".local/share", ".local/state"};
    for (const std::string_view folder : appDataFolders) {
        // The slash keeps ".configs" from counting as ".config".
        if (relative != folder && !relative.starts_with(std::string(folder) + "/")) continue;
        const auto placed = placedTargets(home);
        if (std::ranges::none_of(placed, [&](const Target& target) { return target.path == relative; })) {
            return "app data in " + std::string(folder) + ": programs expect it on the machine";
        }
    }
    if (relative.find("Library/Mobile Documents") != std::string_view::npos ||
        relative.find("Library/CloudStorage") != std::string_view::npos) {
        return "an iCloud or cloud drive folder";
    }
    // An entry of the same name in the iCloud Drive folder is taken as the sign of syncing, and it
    // rules out everything below that main folder too.
    if ((parts[0] == "Desktop" || parts[0] == "Documents") &&
        entryExists(home + "/Library/Mobile Documents/com~apple~CloudDocs/" + std::string(parts[0]))) {
        return "synced with iCloud (Desktop and Documents in iCloud Drive)";
    }
    static constexpr std::array<std::string_view, 5> bundles = {"photoslibrary", "musiclibrary", "tvlibrary",
                                                                "photolibrary", "app"};
    // Checks every component, so "Pictures/Old.PhotosLibrary/originals" is refused for lying
    // inside a bundle.
    if (std::ranges::any_of(parts, [](std::string_view part) {
            return std::ranges::find(bundles, lowerExtension(part)) != bundles.end();
        })) {
        return "a Photos, Music or app bundle: use that program's own way to move it";
    }
    for (const Record& record : records(context)) {
        // Looks both ways. With "/h/models/big" moved, "/h/models" is around it and
        // "/h/models/big/x" inside it, while "/h/models/big2" is neither.
        if (path.starts_with(record.source + "/") || record.source.starts_with(path + "/")) {
            return "inside or around a folder already moved";
        }
    }
    return std::nullopt;
}

}  // namespace vorna::Relocation
