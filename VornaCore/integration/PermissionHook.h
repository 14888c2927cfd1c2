// PermissionHook: the "PermissionRequest" hook entry in Claude Code's settings that runs our permission hook.
#pragma once

#include "VornaCore/base/Xdg.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::PermissionHook {

inline constexpr std::string_view flag = "--permission-hook";
inline constexpr std::string_view event = "PermissionRequest";

enum class State {
    off,        ///< no entry of ours
    on,         ///< an entry of ours runs exactly the given program
    elsewhere,  ///< entries of ours run another program
};
std::string_view rawValue(State state);

/// Claude Code's user settings, ".claude/settings.json" in `home`.
std::filesystem::path settingsURL(const std::filesystem::path& home = Xdg::home());
/// The one-time copy `set` keeps of the settings as they were: the path followed by ".before-velmo-notch".
std::filesystem::path copyURL(const std::filesystem::path& settings);

/// The entry's command line: the program as one single-quoted shell word, a blank and the flag.
std::string command(const std::string& executable);

/// Whether the settings hold an entry of ours for the program; anything unreadable is `off`.
State state(const std::string& executable, const std::filesystem::path& settings);

/// Installs the entry for the program (replacing every entry of ours), or with none removes them all; true
/// when the file then shows that state. Settings that exist but cannot be read or are no JSON object stay
/// untouched (false).
bool set(const std::optional<std::string>& executable, const std::filesystem::path& settings);

}  // namespace vorna::PermissionHook
