// DiskUsage size-tree operations: the change collector, the size map, find and graft.
#include "VornaCore/disk/DiskTree.h"

#include "VornaCore/disk/DiskPaths.h"
#include "VornaCore/base/Saturating.h"

#include <algorithm>
#include <array>

namespace vorna::DiskUsage {
namespace {

// The inputs of one `changes` call, held by reference, so an instance must not outlive that call.
struct ChangeRules {
    const std::optional<SizeMap>& old;
    std::int64_t min;
    std::string_view home;
    const KindPlaces& places;

    // A path absent from the old sizes counts as 0 there, so a new folder grows by its full size.
    // So does one the snapshot left out for being small: 40 MiB then and 600 now gives 600.
    std::int64_t growth(const Node& node) const {
        if (node.lock) return 0;
        if (!old) return node.recentBytes;
        return Saturating::difference(node.bytes, old->find(node.path).value_or(0));
    }

    // True for broad folders whose name alone says little about what grew, so `collect` prefers to
    // name their children.
    bool container(const Node& node) const {
        const std::string_view path = node.path;
        if (path == home || path == "/Applications") return true;
        if (path.starts_with(home)) {
            constexpr std::array<std::string_view, 7> below = {
                "/Applications",      "/Library", "/Library/Caches", "/Library/Application Support",
                "/Library/Developer", "/Library/Developer/Xcode", "/Library/Developer/CoreSimulator"};
            const auto rest = path.substr(home.size());
            if (std::find(below.begin(), below.end(), rest) != below.end()) return true;
        }
        const auto what = kind(path, home, places).what;
        // These texts must match the titles `kind` returns exactly; with other wording such
        // folders would no longer be split.
        return what == "Your files" || what == "Settings and system data of your account";
    }

    // Adds either this folder or entries from below it, never both, so the same growth is not
    // listed twice. Once the growth reaches `min`, at least one entry results.
    void collect(const Node& node, std::vector<Change>& into) const {
        const auto grown = growth(node);
        if (grown < min) return;
        const auto half = min / 2;
        std::vector<const Node*> big;
        // Growths are int64 and may be near its limits; long double holds them and their sum exactly enough.
        long double sum = 0;
        bool oneReachesMin = false;
        for (const auto& child : node.children) {
            const auto childGrowth = growth(child);
            if (childGrowth < half) continue;
            big.push_back(&child);
            sum += static_cast<long double>(childGrowth);
            oneReachesMin = oneReachesMin || childGrowth >= min;
        }
        // A folder is split when a child reaches `min` and the children from half of `min` up
        // explain 60% of the growth. With `min` 500 and growth 1000, children of 520, 260 and 240
        // give 780, so the folder is split and only the 520 is followed. Three children of 300 in
        // a growth of 900 leave the folder itself listed, as none reaches 500.
        if (oneReachesMin && sum * 10 >= static_cast<long double>(grown) * 6 && container(node)) {
            for (const Node* child : big) {
                if (growth(*child) >= min) collect(*child, into);
            }
            return;
        }
        into.push_back({node.path, node.name, grown});
    }
};

void visitSizes(const Node& node, std::int64_t minBytes, int level, int depth, std::vector<SizeMap::Entry>& into) {
    // A locked or too small folder ends its branch; nothing below it is looked at.
    if (node.lock || node.bytes < minBytes) return;
    into.emplace_back(node.path, node.bytes);
    // The root is level 0, so a depth of 1 records the root and its children.
    if (level >= depth) return;
    for (const auto& child : node.children) visitSizes(child, minBytes, level + 1, depth, into);
}

}  // namespace

std::vector<Change> changes(const Node& root, const std::optional<SizeMap>& old, std::int64_t min, std::int64_t limit,
                            std::string_view home, const KindPlaces& places) {
    // Also keeps a negative limit from turning into a huge `std::size_t` below.
    if (limit <= 0) return {};
    const ChangeRules rules{old, min, home, places};
    std::vector<Change> found;
    for (const auto& child : root.children) rules.collect(child, found);
    std::stable_sort(found.begin(), found.end(), [](const Change& a, const Change& b) { return a.bytes > b.bytes; });
    if (found.size() > static_cast<std::size_t>(limit)) found.resize(static_cast<std::size_t>(limit));
    return found;
}

std::vector<Change> changes(const Node& root, const std::optional<SizeMap>& old, std::int64_t min, std::int64_t limit,
                            std::string_view home) {
    return changes(root, old, min, limit, home, kindPlaces(home));
}

SizeMap::SizeMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
    // The sort must be stable so that equal paths keep their input order and the last value wins:
    // "/a" 1, "/b" 2, "/a" 3 becomes "/a" 3, "/b" 2.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    // Of equal paths the last one counts: keep it in the place of the first.
    std::vector<Entry> kept;
    kept.reserve(entries_.size());
    for (auto& entry : entries_) {
        if (!kept.empty() && kept.back().first == entry.first) {
            kept.back().second = entry.second;
        } else {
            kept.push_back(std::move(entry));
        }
    }
    entries_ = std::move(kept);
}

// Accepts only a path greater than the last one, which keeps the order `find` searches by. An
// equal or smaller path returns false and changes nothing.
bool SizeMap::append(std::string path, std::int64_t bytes) {
    if (!entries_.empty() && !(entries_.back().first < path)) return false;
    entries_.emplace_back(std::move(path), bytes);
    return true;
}

std::optional<std::int64_t> SizeMap::find(std::string_view path) const {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), path,
                                        [](const Entry& entry, std::string_view key) { return entry.first < key; });
    if (found == entries_.end() || found->first != path) return std::nullopt;
    return found->second;
}

SizeMap sizeMap(const Node& root, std::int64_t minBytes, int depth) {
    std::vector<SizeMap::Entry> sizes;
    visitSizes(root, minBytes, 0, std::max(depth, 0), sizes);
    // The entries arrive in tree order, and the constructor sorts them by path.
    return SizeMap(std::move(sizes));
}

// Descends only into children whose path contains the one sought. The pointer leads into `tree`,
// so a later `graft` may leave it on another node or dangling.
const Node* find(std::string_view path, const Node& tree) {
    if (tree.path == path) return &tree;
    for (const auto& child : tree.children) {
        if (!Paths::under(path, child.path)) continue;
        if (const Node* found = find(path, child)) return found;
    }
    return nullptr;
}

// Replaces the node of the same path and passes the change in bytes and recent bytes up through
// its ancestors: a child going from 10 to 14 GiB takes a parent from 100 to 104. False means no
// node had that path and the tree is unchanged.
bool graft(const Node& node, Node& tree) {
    if (tree.path == node.path) {
        tree = node;
        return true;
    }
    for (auto& child : tree.children) {
        if (!Paths::under(node.path, child.path)) continue;
        // Saved first, because the recursive call overwrites the child's sizes.
        const auto bytes = child.bytes;
        const auto recent = child.recentBytes;
        if (!graft(node, child)) continue;
        tree.bytes = Saturating::sum(tree.bytes, Saturating::difference(child.bytes, bytes));
        tree.recentBytes = Saturating::sum(tree.recentBytes, Saturating::difference(child.recentBytes, recent));
        // The new size may change the child's rank. Sorting moves the nodes that `child` and the
        // loop refer to, so the function returns right after it.
        std::stable_sort(tree.children.begin(), tree.children.end(),
                         [](const Node& a, const Node& b) { return a.bytes > b.bytes; });
        return true;
    }
    return false;
}

}  // namespace vorna::DiskUsage
