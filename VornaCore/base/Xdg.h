// Xdg: the user's home and the XDG base folders, as every component that stores user files finds them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::Xdg {

/// $HOME when it is an absolute path, else the home of the user's password-database entry, else "/".
std::filesystem::path home();

/// The XDG base folders: the variable when it holds an absolute path (the XDG rules ignore a relative one),
/// else the default below `home()`: ~/.local/share, ~/.config and ~/.cache.
std::filesystem::path dataHome();
std::filesystem::path configHome();
std::filesystem::path cacheHome();

/// Where a cache or data folder that tools keep in the other system's places ("~/Library/Caches/pip",
/// "~/.Trash", "~/.cache/NAME", ...) lives here: below the cache home or the data home, with `home` standing
/// for the user's home both in the XDG defaults and in the answer. A place under `home` comes as "~/" and
/// its path below it, one outside as an absolute path. Absent for a folder without such a place (the Xcode,
/// simulator and CocoaPods folders), which callers keep as written.
std::optional<std::string> linuxPlace(std::string_view path, const std::filesystem::path& home = Xdg::home());

}  // namespace vorna::Xdg
