// CalendarApps: the desktop's default app for calendar files, found through the XDG associations, and its start.
#pragma once

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The panel's "open the calendar app" items. Linux has no system calendar app to name, so they start the
/// app the user chose for calendar files: the freedesktop "mimeapps.list" defaults, else the most preferred
/// installed desktop entry for the type. The app is started as a program with an argument vector, never
/// through a shell, and no file is passed to it.
namespace CalendarApps {

/// The type of iCalendar files, events and tasks alike.
inline constexpr std::string_view calendarType = "text/calendar";

/// Where the XDG rules look, the most important folder first; tests pass fixture folders.
struct Roots {
    std::vector<std::filesystem::path> configFolders;  ///< $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS
    std::vector<std::filesystem::path> dataFolders;    ///< $XDG_DATA_HOME, then $XDG_DATA_DIRS
    std::vector<std::string> desktops;                 ///< the names in $XDG_CURRENT_DESKTOP, lower-case
    std::vector<std::filesystem::path> searchPath;     ///< $PATH, for a program named without a folder
};

/// The folders of this session's environment, with the XDG defaults for unset variables; relative entries
/// are left out, as the XDG rules ask.
Roots systemRoots();

/// An installed app and how to start it.
struct App {
    std::string id;                 ///< the desktop id ("org.gnome.Calendar.desktop")
    std::filesystem::path entry;    ///< its desktop entry file
    vorna::ChildProcess::Command command;
};

/// The default app for `mimeType`: the first installed app among the "Default Applications" of the
/// mimeapps.list files (desktop-specific files first in each folder), else the first among their "Added
/// Associations" and then the entries that list the type in MimeType=, leaving out the "Removed Associations"
/// of the files before. An entry counts as installed when it is an application that is not Hidden and whose
/// Exec= program exists. Absent when none is.
std::optional<App> defaultApp(std::string_view mimeType, const Roots& roots);

/// The argument vector of an Exec= value (its general escapes already resolved): split at spaces outside
/// double quotes, with the backslash escapes of quoted arguments resolved and every field code removed,
/// since no file is handed over; "%%" stays a single "%". An argument that was a field code alone goes
/// away. Absent when a quote is left open.
std::optional<std::vector<std::string>> arguments(std::string_view exec);

/// How an app is started; tests record the command instead.
using Launch = std::function<vorna::Status(const vorna::ChildProcess::Command&)>;

/// Starts the default app for calendar files, detached. False, with nothing started, when there is none or
/// it cannot be started.
bool open(const Roots& roots = systemRoots(), const Launch& launch = &vorna::ChildProcess::startDetached);

}  // namespace CalendarApps
