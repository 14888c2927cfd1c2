// ModuleScript: the shell scripts that move app bundles after the running app has quit, and the folder check
// made before one is started.
#pragma once

#include "VornaCore/base/ChildProcess.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::ModuleScript {

/// Whether the current user may create and remove entries in a folder. A parameter wherever it is asked, since
/// a process running as root passes every permission check.
using WritableCheck = std::function<bool(const std::filesystem::path& folder)>;

/// access(2) with W_OK.
bool isWritable(const std::filesystem::path& folder);

/// "/bin/sh -c SCRIPT NAME ARGUMENTS…": inside the script "$0" is `name` and "$1"… the arguments. The values
/// never become shell text. Scripts that must outlive the app are started with `ChildProcess::startDetached`.
ChildProcess::Command command(std::string script, std::string name, std::vector<std::string> arguments);

/// The script line that starts the executable the shell expression `executable` names (such as "\"$5\"") in
/// a session of its own, its standard streams on /dev/null, without waiting for it.
std::string launchLine(std::string_view executable);

/// `script` with every occurrence of `line` replaced by "true", for a run that must start nothing.
std::string withoutLine(std::string script, std::string_view line);

}  // namespace vorna::ModuleScript
