// Uninstall listing: the installed app bundles of the app roots, their sizes, lookup by name, and their processes.
#pragma once

#include "VornaCore/uninstall/UninstallApp.h"
#include "VornaCore/uninstall/UninstallContext.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Uninstall {

/// The default app roots, in search order: "/Applications", "~/Applications" ("~" stands for the listing's
/// home). On Linux callers pass the host's roots (`DiskUsage::appRoots()`) instead.
const std::vector<std::string>& roots();

/// The user's home (`Xdg::home()`) with its links resolved, so that paths built on it pass the leftover rules
/// on machines where /home is a link; the plain one when it cannot be resolved.
std::string home();

/// The ".app" bundles directly in each root and one folder below it (links and, directly in a root, names
/// beginning with "." are skipped), read with `readApp`, measured with `measureApps` when `measure` is true,
/// larger first (an unmeasured one counting 0), then by name; a bundle in two roots lists the first root's copy
/// first. A root beginning with "~" is taken below `home`. Unreadable folders give fewer apps, never an error.
/// `lastUsed` is always absent: nothing on Linux records when a bundle was last used.
std::vector<App> installedApps(bool measure, double timeout, const std::string& home = Uninstall::home(),
                               const std::vector<std::string>& roots = Uninstall::roots(), const Context& context = {});

/// One bundle as an app: "CFBundleIdentifier" and "CFBundleShortVersionString" of its XML
/// "Contents/Info.plist" when they are texts (a missing, binary or broken one gives neither), `running` when
/// `running` holds the path. None for a bundle whose identifier is one of `keptBundleIDs`.
std::optional<App> readApp(const std::string& path, const std::set<std::string, std::less<>>& running);

/// The outermost bundles that the processes of the context's user run from.
std::set<std::string, std::less<>> runningBundles(const Context& context = {});

/// Replaces every app's `bytes` with a new measurement (kilobytes × 1024, absent when it failed or took longer
/// than `timeout`), all measured in parallel on the shared pool; returns when every one has ended.
void measureApps(std::vector<App>& apps, double timeout, const Context& context = {});

/// The one app `query` names (white space but line breaks trimmed): by exact path or caseless bundle
/// identifier, else by caseless name, with or without the bundle's extension. None when no app or several match.
std::optional<App> find(std::string_view query, const std::vector<App>& apps);

/// The pids of the context user's processes whose outermost bundle is `bundlePath`, in table order.
std::vector<std::int32_t> processes(const std::string& bundlePath, const Context& context = {});

}  // namespace vorna::Uninstall
