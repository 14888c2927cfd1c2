// The hub of the clean-up finders: every finder in a fixed order turned into items, and the removals that the
// found items need of their own.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/cleanup/CleanupItem.h"
#include "VornaCore/cleanup/CleanupTarget.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// The targets of the eight finders whose texts are fixed, from "temp-files" to "old-tool-versions".
const std::vector<Target>& finderTargets();

/// Runs the finders one after another (the partial downloads only with `userFolders`) and makes an item of
/// every non-empty result, in the order of `finderIDs()`; the image items come last.
std::vector<Item> finderItems(const std::set<std::string>& running, const std::vector<std::string>& userPaths,
                              bool userFolders, Date now, const Context& context);

/// Removes a found item that needs its own way ("homebrew-old", "old-simulator-runtimes", the two image items,
/// "temp-files", "old-app-versions") and gives its error lines; absent for every other id.
std::optional<std::vector<std::string>> runFound(const Item& item, const Context& context);

}  // namespace vorna::Cleanup
