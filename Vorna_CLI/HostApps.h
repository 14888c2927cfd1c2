// HostApps: the installed apps as the command line and the MCP server list them, over the host's app roots.
#pragma once

#include "VornaCore/uninstall/UninstallApp.h"

#include <string>
#include <vector>

namespace vorna::cli::HostApps {

/// The host's app roots ("appRoots" of its defaults suite, else the built-in ones) as the listing takes them.
std::vector<std::string> roots();

/// `Uninstall::installedApps` over `roots()` in the user's resolved home; with `measure`, each size within 20 s.
std::vector<Uninstall::App> installed(bool measure);

}  // namespace vorna::cli::HostApps
