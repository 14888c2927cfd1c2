// Xdg: the user's home and the XDG base folders, as every component that stores user files finds them.
#pragma once

#include <filesystem>

namespace vorna::Xdg {

/// $HOME when it is an absolute path, else the home of the user's password-database entry, else "/".
std::filesystem::path home();

/// The XDG base folders: the variable when it holds an absolute path (the XDG rules ignore a relative one),
/// else the default below `home()`: ~/.local/share, ~/.config and ~/.cache.
std::filesystem::path dataHome();
std::filesystem::path configHome();
std::filesystem::path cacheHome();

}  // namespace vorna::Xdg
