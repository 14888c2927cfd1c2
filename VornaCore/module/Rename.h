// Rename: moving the host app installed under its first name ("Velmo Vorna.app") to its current name.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/module/ModuleScript.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Rename {

/// The host's first name and the bundle file it was installed under.
inline constexpr std::string_view oldName = "Velmo Vorna";
inline constexpr std::string_view oldAppFile = "Velmo Vorna.app";

/// The host product's name followed by ".app": "Velmo Brisko.app".
std::string newAppFile();

/// Where the installed host bundle at `bundle` moves to: "<folder>/Velmo Brisko.app" when `bundle` is
/// "<folder>/Velmo Vorna.app", `roots` holds that folder as exact text, the folder is writable and nothing
/// (not even a dangling link) is at the new path. None otherwise.
std::optional<std::filesystem::path> destination(
    std::string_view bundle, const std::vector<std::filesystem::path>& roots,
    const ModuleScript::WritableCheck& isWritable = ModuleScript::isWritable);

/// The shell script that does the move, taking the old bundle, the new bundle, the process id to wait for,
/// the link to the command-line tool and the executable to start (relative to the bundle) as $1 to $5.
/// It waits up to 30 seconds for the process to end, moves the bundle only when nothing is at the new path,
/// re-points the link when it pointed at the tool in the old bundle, then starts the app from wherever it is
/// in a session of its own; with `relaunch` false nothing is started.
std::string script(bool relaunch);

/// The command that runs the rename script with those parameters.
ChildProcess::Command command(const std::filesystem::path& from, const std::filesystem::path& to, pid_t pid,
                              const std::filesystem::path& link, bool relaunch,
                              const std::filesystem::path& executable);

/// Starts the rename script detached (new session, streams on /dev/null) and returns at once; the caller then
/// quits. `executable` is the app's program relative to the bundle (such as "Contents/MacOS/Velmo Brisko").
/// Fails only when the shell cannot be started.
Status move(const std::filesystem::path& from, const std::filesystem::path& to, pid_t pid,
            const std::filesystem::path& link, bool relaunch, const std::filesystem::path& executable);

}  // namespace vorna::Rename
