// Uninstall::keptBundleIDs: the apps that are never offered for removal.
#pragma once

#include <set>
#include <string>

namespace vorna::Uninstall {

/// "com.apple.Safari" and the family's host app "com.okrat.VelmoVorna"; built once, safe under concurrent
/// first use. Compared by exact text.
const std::set<std::string, std::less<>>& keptBundleIDs();

}  // namespace vorna::Uninstall
