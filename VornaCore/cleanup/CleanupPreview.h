// The clean-up preview and run: every offered item with its size, and the removal of chosen items with its
// result and action-log lines.
#pragma once

#include "VornaCore/cleanup/CleanupItem.h"
#include "VornaCore/cleanup/CleanupResult.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorna {

struct VornaConfig;

namespace Cleanup {

struct Context;

/// How long one folder may be measured, unless a caller says otherwise.
inline constexpr double previewSecondsPerFolder = 60;

/// Why `run` skips an item it did not find while the owner has not consented to the user folders, for the
/// items whose finds lie there.
inline constexpr std::string_view needsUserFolders =
    "nothing to clean without the owner's consent to Desktop, Documents and Downloads";
/// Why `run` skips an item all of whose paths the path-safety test refused.
inline constexpr std::string_view everyPathRefused = "every path was refused (outside home or a link)";

/// The items worth offering: the built-in targets' non-empty folders, the unavailable simulators, the old
/// installers (with `userFolders`), the idle projects' build folders, then every finder's items; measured with
/// `timeout` seconds per folder, those measured below 20 MiB dropped, largest first (no size counts 0).
std::vector<Item> preview(const VornaConfig& config, double timeout, bool userFolders, const Context& context);

/// The action log's detail of a treated item: "3.0 GB · contents · 2 path(s)", then " · N error(s)" when it had
/// errors and " · <detail>" when `detail` is not empty.
std::string actionDetail(const Item& item, std::size_t errorCount, const std::string& detail);

/// Removes the preview's items named by `ids` (a fresh preview with 60 s and the store's consent to the user
/// folders) and logs each treated one under `actor` when `logActions`. Busy items, administrator items without
/// `allowAdmin`, ids with nothing to clean (`needsUserFolders` for those that need the consent) and items whose
/// every path was refused (`everyPathRefused`, with the refusals among the errors) are skipped with their reason.
Result run(const std::vector<std::string>& ids, const std::string& actor, const std::string& detail,
           const VornaConfig& config, bool logActions, bool allowAdmin, const Context& context);

}  // namespace Cleanup
}  // namespace vorna
