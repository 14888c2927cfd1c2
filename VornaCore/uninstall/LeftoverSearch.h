// Uninstall leftover search: what an app left in the home's Library, and the rule a leftover must pass to go.
#pragma once

#include "VornaCore/uninstall/Leftover.h"
#include "VornaCore/uninstall/UninstallApp.h"
#include "VornaCore/uninstall/UninstallContext.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Uninstall {

/// The Library sub-folders searched by bundle identifier, in order.
const std::vector<std::string>& libraryFolders();
/// The Library sub-folders searched by the app's names, in order.
const std::vector<std::string>& nameFolders();

/// The application groups a bundle declares; empty when it declares none or cannot be read.
using AppGroups = std::function<std::vector<std::string>(const std::string& bundlePath)>;

/// Linux bundles carry no signature with entitlements, so no bundle declares a group: always empty.
std::vector<std::string> noAppGroups(const std::string& bundlePath);

/// "CFBundleName" of the bundle's XML "Contents/Info.plist" when it is a text.
std::optional<std::string> bundleName(const std::string& bundlePath);

/// The entries `app` left in "<home>/Library" (`home` without a trailing "/"): by its bundle identifier in
/// `libraryFolders` (entries that a longer identifier of another app in `others` claims are left alone), by
/// the application groups no other app declares, and by its name and display name in `nameFolders` (names
/// under 3 characters, or another app's name, are not searched). Only entries passing `isSafeLeftover` are
/// kept, sorted by path. With `measure`, all but the container folders' are measured in parallel, each within
/// `timeout` seconds. Unreadable folders give fewer findings, never an error.
std::vector<Leftover> leftovers(const App& app, const std::vector<App>& others, bool measure, double timeout,
                                const std::string& home, const AppGroups& appGroups = noAppGroups,
                                const Context& context = {});

/// Whether `path` may go as a leftover: its standard form (`Paths::standardized`) lies strictly below
/// "<home>/Library/" and resolving its links gives it back unchanged (so nothing on the way is a link and it
/// exists).
bool isSafeLeftover(std::string_view path, const std::string& home);

}  // namespace vorna::Uninstall
