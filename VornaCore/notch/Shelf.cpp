// Shelf: the standard form of shelf paths, the list operations and the shelf file.
#include "VornaCore/notch/Shelf.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Paths.h"
#include "VornaCore/base/Text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <set>

namespace vorna {

// A path without a slash is returned whole, and one ending in a slash gives an empty name.
std::string ShelfItem::name() const {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace Shelf {

namespace {

// Shared by `shelfItem` and `toJson`, so dates are read back in the form they were written in.
constexpr auto shelfDates = Json::DateForm::iso8601;

std::optional<ShelfItem> shelfItem(const nlohmann::json& object) {
    auto path = Json::get<std::string>(object, "path");
    const auto added = Json::getDate(object, "added", shelfDates);
    const auto pinned = Json::get<bool>(object, "pinned");
    if (!path || !added || !pinned) return std::nullopt;
    return ShelfItem{std::move(*path), *added, *pinned};
}

/// Items newest first; equal dates keep their order in `items`.
std::vector<ShelfItem> shelfNewestFirst(std::vector<ShelfItem> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const ShelfItem& a, const ShelfItem& b) { return a.added > b.added; });
    return items;
}

}  // namespace

std::filesystem::path url(const std::filesystem::path& store) { return store / fileName; }

std::vector<ShelfItem> load(const std::filesystem::path& from) {
    const auto value = VornaStore::readJSON(from);
    if (!value || !value->is_array()) return {};
    std::vector<ShelfItem> items;
    items.reserve(value->size());
    for (const auto& element : *value) {
        auto item = shelfItem(element);
        // One bad element empties the whole result, so a caller never gets part of a list. An
        // empty result can therefore mean an empty shelf, an unreadable file or a malformed one.
        if (!item) return {};
        items.push_back(std::move(*item));
    }
    return items;
}

nlohmann::json toJson(const std::vector<ShelfItem>& items) {
    auto array = nlohmann::json::array();
    for (const auto& item : items) {
        array.push_back(
            {{"path", item.path}, {"added", Json::encodeDate(item.added, shelfDates)}, {"pinned", item.pinned}});
    }
    return array;
}

Status save(const std::vector<ShelfItem>& items, const std::filesystem::path& to) {
    // Encoding comes first: if it fails, neither the folder nor the old file has been touched.
    auto text = Json::write(toJson(items));
    if (!text) return text.error();
    // The list names the user's files: the folder is made private like the store, and the file is never seen
    // with other bits than 0600, whatever the umask.
    if (auto folder = VornaStore::createFolders(to.parent_path()); !folder) return folder;
    return Files::atomicWrite(to, *text, 0600);
}

std::string currentDirectory() {
    std::string buffer(PATH_MAX, '\0');
    // ERANGE means the buffer is too short, so it doubles and tries again. Any other failure, such
    // as a current directory that was deleted, gives an empty string, which `standard` treats as
    // no usable directory.
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    // Cuts the buffer at the terminator; otherwise the string would carry its trailing zero bytes
    // into every joined path.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

std::string standard(std::string_view path, std::string_view current) {
    std::string joined;
    if (path.starts_with('/')) {
        joined = path;
    } else if (current.starts_with('/')) {
        // "notes.txt" with current "/home/me" becomes "/home/me/notes.txt" before it is
        // standardized.
        joined = std::string(current) + "/" + std::string(path);
    } else {
        // No usable current directory: the path stays relative ("./" keeps a leading "~" from being taken for
        // the home folder), so no operation takes it for an absolute one.
        joined = "./" + std::string(path);
    }
    return Paths::standardized(joined, {});
}

// Each path is put in standard form, replaces its equivalents and goes to the end; then the
// unpinned items are cut to `most`. The result stays in list order, not date order: `shown` does
// the sorting.
std::vector<ShelfItem> adding(const std::vector<std::string>& paths, const std::vector<ShelfItem>& to, Date now,
                              std::string_view current) {
    std::vector<ShelfItem> items = to;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string path = standard(paths[i], current);
        if (!path.starts_with('/') || path == "/") continue;
        const auto same = [&](const ShelfItem& item) { return Text::equivalent(item.path, path); };
        const auto first = std::find_if(items.begin(), items.end(), same);
        // Read before the erase, which invalidates `first`. Adding a pinned path again thus keeps
        // its pin and only renews its date.
        const bool wasPinned = first != items.end() && first->pinned;
        std::erase_if(items, same);
        // Each path is dated a millisecond after the one before, so three paths get now, now +
        // 0.001 and now + 0.002, and the last counts as newest. `path` may be moved only here,
        // since `same` refers to it during the erase.
        items.push_back({std::move(path), now + static_cast<double>(i) / 1000, wasPinned});
    }
    std::vector<ShelfItem> unpinned;
    std::copy_if(items.begin(), items.end(), std::back_inserter(unpinned),
                 [](const ShelfItem& item) { return !item.pinned; });
    // Pinned items neither count towards the limit nor fall to it. With two unpinned items too
    // many, the two oldest go; between equal dates the one earlier in the list stays.
    unpinned = shelfNewestFirst(std::move(unpinned));
    std::set<std::string> kept;
    // The set compares bytes, so paths go in and are looked up in NFC; an accented name spelled in
    // another Unicode form still matches.
    for (std::size_t i = 0; i < std::min(most, unpinned.size()); ++i) kept.insert(Text::nfc(unpinned[i].path));
    std::erase_if(items, [&](const ShelfItem& item) { return !item.pinned && !kept.contains(Text::nfc(item.path)); });
    return items;
}

std::vector<ShelfItem> removing(std::string_view path, const std::vector<ShelfItem>& from, std::string_view current) {
    // Put through the same form as in `adding`, so a relative path finds the item stored under its
    // absolute one.
    const std::string gone = standard(path, current);
    std::vector<ShelfItem> items = from;
    std::erase_if(items, [&](const ShelfItem& item) { return Text::equivalent(item.path, gone); });
    return items;
}

std::vector<ShelfItem> cleared(const std::vector<ShelfItem>& items) {
    std::vector<ShelfItem> pinned;
    std::copy_if(items.begin(), items.end(), std::back_inserter(pinned),
                 [](const ShelfItem& item) { return item.pinned; });
    return pinned;
}

std::vector<ShelfItem> pinning(std::string_view path, bool pinned, const std::vector<ShelfItem>& in,
                               std::string_view current) {
    const std::string target = standard(path, current);
    std::vector<ShelfItem> items = in;
    for (auto& item : items) {
        // The date stays as it was, so unpinning returns an item to its old place by age, and the
        // next `adding` may drop it. A path not on the list changes nothing.
        if (Text::equivalent(item.path, target)) item.pinned = pinned;
    }
    return items;
}

std::vector<ShelfItem> shown(const std::vector<ShelfItem>& items,
                             const std::function<bool(const std::string&)>& exists) {
    std::vector<ShelfItem> present;
    // Items whose file does not exist are left out of this copy only; they stay in `items` and
    // show again once `exists` accepts them.
    std::copy_if(items.begin(), items.end(), std::back_inserter(present),
                 [&](const ShelfItem& item) { return exists(item.path); });
    present = shelfNewestFirst(std::move(present));
    // Must follow the sort: being stable, it keeps newest first within both groups. Dates 5, 4
    // pinned, 3, 2 pinned become 4, 2, 5, 3.
    std::stable_partition(present.begin(), present.end(), [](const ShelfItem& item) { return item.pinned; });
    return present;
}

}  // namespace Shelf

}  // namespace vorna
