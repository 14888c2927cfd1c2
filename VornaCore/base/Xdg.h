// Xdg: the user's home and the XDG base folders, as every component that stores user files finds them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Xdg {

/// $HOME when it is an absolute path, else the home of the user's password-database entry, else "/".
std::filesystem::path home();

/// The XDG base folders: the variable when it holds an absolute path (the XDG rules ignore a relative one),
/// else the default below `home()`: ~/.local/share, ~/.config and ~/.cache.
std::filesystem::path dataHome();
std::filesystem::path configHome();
std::filesystem::path cacheHome();
/// $XDG_DATA_DIRS, its absolute entries in order (the rules ignore relative ones); by default /usr/local/share
/// and /usr/share.
std::vector<std::filesystem::path> dataDirs();

/// Where a cache or data folder that tools keep in the other system's places ("~/Library/Caches/pip",
/// "~/.Trash", "~/.cache/NAME", ...) lives here: below the cache home or the data home, with `home` standing
/// for the user's home both in the XDG defaults and in the answer. A place under `home` comes as "~/" and
/// its path below it, one outside as an absolute path. Absent for a folder without such a place (the Xcode,
/// simulator and CocoaPods folders), which callers keep as written.
/// The user's folders that xdg-user-dirs names, each an absolute path.
struct UserDirs {
    std::string desktop;
    std::string documents;
    std::string download;
    std::string pictures;

    /// home + "/Desktop", "/Documents", "/Downloads" and "/Pictures".
    static UserDirs english(std::string_view home);
    bool operator==(const UserDirs&) const = default;
};

/// The folders of "user-dirs.dirs" in `configHome` (lines XDG_DESKTOP_DIR="$HOME/Desktop", values "$HOME/..."
/// or absolute, with \", \\ and \$ escapes). A missing, unreadable or oversized file, a missing line, a bad
/// value and a value equal to `home` ("not set", as xdg-user-dirs has it) give the English folder.
UserDirs userDirs(std::string_view home, const std::filesystem::path& configHome);

std::optional<std::string> linuxPlace(std::string_view path, const std::filesystem::path& home = Xdg::home());

}  // namespace vorna::Xdg
