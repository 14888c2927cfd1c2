// Shelf: the short list of files the user has put aside in the notch, kept in "notch-shelf.json" of the store.
//
// The list operations are pure functions over item lists, safe on any thread; a change of the shelf is a
// `load`, one or more operations and a `save`. The file has no lock: two processes that change it at once
// overwrite each other's change, the last atomic write winning.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// One file on the shelf; its `path` is its identity.
struct ShelfItem {
    std::string path;  ///< absolute and standard (see `Shelf::standard`)
    Date added;
    bool pinned = false;  ///< pinned items never drop out and are shown first

    /// The file the item names.
    std::filesystem::path url() const { return path; }
    /// The last component of the path.
    std::string name() const;

    bool operator==(const ShelfItem&) const = default;
};

namespace Shelf {

/// The most unpinned items the shelf keeps; pinned ones do not count.
inline constexpr std::size_t most = 24;
inline constexpr std::string_view fileName = "notch-shelf.json";

/// "notch-shelf.json" in the store.
std::filesystem::path url(const std::filesystem::path& store = VornaStore::directory());

/// The items of `from` in stored order; empty when the file is missing, unreadable, not JSON, or any element
/// lacks one of "path", "added" (an ISO 8601 date) and "pinned", or holds it as another type.
std::vector<ShelfItem> load(const std::filesystem::path& from);

/// The file form of `items`: an array of {"added","path","pinned"}, dates as ISO 8601 text to the whole second
/// (so fractions of a second are lost once written).
nlohmann::json toJson(const std::vector<ShelfItem>& items);

/// Replaces `to` with `items` in one step; the file is private from the first byte (written 0600 before it
/// replaces the old one) and missing folders are made 0700. On failure the old file stays; the status says
/// why, for the callers that report it.
Status save(const std::vector<ShelfItem>& items, const std::filesystem::path& to);

/// This process's current directory, or "" when it cannot be told (it was removed, for one).
std::string currentDirectory();

/// `path` made absolute against `current` when it does not begin with "/" ("~/x" included: nothing expands
/// the tilde here), then in the lexical standard form: empty and "." components dropped, ".." taking away the
/// component before it (kept at the root), no trailing "/". Works on the text alone; links are never resolved.
/// A relative path with an unusable `current` stays relative, which `adding` skips.
std::string standard(std::string_view path, std::string_view current = currentDirectory());

/// `items` with each of `paths` (in order, the i-th dated `now` + i/1000 s) put at the end, keeping the pin of
/// an item it replaces; paths that standardise to "/" or to a relative path are skipped (they still count for
/// i). Then only the newest `most` unpinned items stay. Paths are equal under canonical equivalence.
std::vector<ShelfItem> adding(const std::vector<std::string>& paths, const std::vector<ShelfItem>& to, Date now,
                              std::string_view current = currentDirectory());

/// `from` without the items of `path`, pinned or not.
std::vector<ShelfItem> removing(std::string_view path, const std::vector<ShelfItem>& from,
                                std::string_view current = currentDirectory());

/// The pinned items only.
std::vector<ShelfItem> cleared(const std::vector<ShelfItem>& items);

/// `in` with the pin of every item of `path` set to `pinned`; unchanged when no item has that path.
std::vector<ShelfItem> pinning(std::string_view path, bool pinned, const std::vector<ShelfItem>& in,
                               std::string_view current = currentDirectory());

/// The items whose file `exists`, pinned first, each group newest first, ties in stored order.
std::vector<ShelfItem> shown(const std::vector<ShelfItem>& items,
                             const std::function<bool(const std::string&)>& exists);

}  // namespace Shelf

}  // namespace vorna
