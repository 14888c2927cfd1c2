// LoginItem: launch at login as the user's XDG autostart entry, which starts the app with "--from-login".
#pragma once

#include "VornaCore/base/Result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

/// The autostart entry "<folder>/<bundle identifier>.desktop". The session starts the app from it at login
/// with `fromLoginArgument`, which is how a launch tells that it came from there.
namespace LoginItem {

inline constexpr std::string_view fromLoginArgument = "--from-login";

/// "$XDG_CONFIG_HOME/autostart", or "$HOME/.config/autostart" when XDG_CONFIG_HOME is unset, empty or relative.
std::filesystem::path defaultFolder();

/// The installed program that the entry starts for the running copy at `executable`: "<prefix>/bin/<name>"
/// when the copy runs from the bundle installed beneath that prefix and the link there leads to it, else the
/// bundle's own program (a copy in ~/Applications, which the self-updater replaces in place). A copy outside
/// any bundle (a build folder) is never named: the first `name` on `searchPath` (PATH's form) stands for it,
/// none when there is none.
std::optional<std::filesystem::path> installedProgram(const std::filesystem::path& executable, std::string_view name,
                                                      std::string_view searchPath);

/// "<folder>/<bundleID>.desktop".
std::filesystem::path file(const std::filesystem::path& folder, std::string_view bundleID);

/// One argument of an Exec line: quoted (with `"`, `` ` ``, `$` and `\` escaped) when it holds a character the
/// Desktop Entry rules reserve or is empty, then with `%` doubled and the key-file escapes applied, so that a
/// session launching the entry passes exactly `argument`.
std::string execArgument(std::string_view argument);

/// The whole entry for the app named `name` at the absolute path `executable`.
std::string entryText(std::string_view name, const std::filesystem::path& executable);

/// Whether the session starts the app at login: the entry exists, reads, has a "[Desktop Entry]" group and is
/// not marked `Hidden=true` (the way a user or a desktop's settings switch an entry off).
bool enabled(const std::filesystem::path& folder, std::string_view bundleID);

/// Writes the entry atomically (creating the folder), replacing one that is there, also a hidden one.
/// `executable` must be an absolute path; an empty one means that no installed copy was found.
vorna::Status enable(const std::filesystem::path& folder, std::string_view bundleID, std::string_view name,
                     const std::filesystem::path& executable);

/// Removes the entry; one that is not there is no failure.
vorna::Status disable(const std::filesystem::path& folder, std::string_view bundleID);

}  // namespace LoginItem
