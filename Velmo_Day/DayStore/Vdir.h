// Vdir: the calendar folder tree on disk: its collections, their items, and whether the app may use it.
#pragma once

#include "Velmo_Day/DayStore/DayStoreTypes.h"
#include "VornaCore/base/Files.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One item file of a collection (its name in the folder) and the identity of the version that was listed.
struct VdirItem {
    std::string name;
    vorna::Files::Identity identity;
};

/// One collection folder: a calendar, a reminder list or both, under one source id.
struct VdirCollection {
    std::filesystem::path folder;
    DaySource source;
    bool events = false;     ///< it is a calendar
    bool reminders = false;  ///< it is a reminder list
    /// Its items as `Vdir::collections` listed them, so a read right after the listing need not list the
    /// folder again; none for a collection made otherwise, whose folder is listed when read. Shared, so a
    /// copy of a listing costs nothing per item.
    std::shared_ptr<const std::vector<VdirItem>> items;
};

/// Which kinds of component one item holds.
struct VdirKinds {
    bool events = false;     ///< a VEVENT
    bool reminders = false;  ///< a VTODO
};

/// The bytes of one item and the identity of exactly the version they were read from.
struct VdirBytes {
    std::string bytes;
    vorna::Files::Identity identity;
};

/// The tree is what physically lies below the root: symbolic links (to folders or files) are never
/// followed, so a link cannot lead out of the tree or round in a loop, and hidden entries (".name", which
/// also covers the writers' temporary files) are never collections or items.
namespace Vdir {

/// Items larger than this are passed by: no calendar item is that large, and reading one would stall.
inline constexpr std::size_t maxItemBytes = 4 * 1024 * 1024;

/// Whether a collection folder accepts changes; the default asks access(2) for write permission.
using WritableCheck = std::function<bool(const std::filesystem::path& folder)>;
/// Which kinds an item holds, given the identity its listing found; the default reads the item's raw lines
/// (IcsLibrary::kinds answers from its cache).
using KindProbe = std::function<VdirKinds(const std::filesystem::path& item, const vorna::Files::Identity& identity)>;

/// The collections below `root`, sorted stably by account, then title (Unicode scalar order after NFC),
/// folders of equal account and title in name order. A folder directly below the root is a collection
/// when it holds a "displayname" or "color" file or an .ics item; otherwise it is an account folder whose
/// collection folders (one level) belong to the account named after it. The source id is the folder's
/// path below the root ("home", "work/personal"). A collection is a calendar when an item holds a VEVENT,
/// a list when one holds a VTODO; one holding neither is both, unless its ".velmo-kind" file names one
/// kind ("events" or "reminders"). Unreadable folders are passed by.
std::vector<VdirCollection> collections(const std::filesystem::path& root, const WritableCheck& writable = {},
                                        const KindProbe& probe = {});

/// Whether the collection folder accepts changes: `check`'s answer, or without one write permission.
bool writable(const std::filesystem::path& folder, const WritableCheck& check);

/// unknown when the root does not exist yet, refused when it cannot be listed, else granted.
DayAccess access(const std::filesystem::path& root);

/// The .ics items of a collection folder (regular files, not hidden), by name.
std::vector<VdirItem> items(const std::filesystem::path& folder);
/// The collection's items: those it was listed with, else its folder's now.
std::shared_ptr<const std::vector<VdirItem>> items(const VdirCollection& collection);

/// The bytes of an item; absent when it is not a regular file, is larger than `maxBytes` or cannot be read.
std::optional<VdirBytes> read(const std::filesystem::path& file, std::size_t maxBytes = maxItemBytes);

/// The kinds in an item's raw text: a "BEGIN:VEVENT" or "BEGIN:VTODO" line, in any letter case.
VdirKinds rawKinds(std::string_view text);

}  // namespace Vdir
