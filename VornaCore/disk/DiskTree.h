// DiskUsage size-tree operations: the folders that grew, a tree flattened to path sizes, a folder looked up by
// path, and a re-measured folder put into an older tree.
#pragma once

#include "VornaCore/disk/DiskUsage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::DiskUsage {

/// Folder path to bytes, as the disk history keeps a scan: each path once, in byte order. Kept as one sorted
/// list, since a volume's history holds tens of thousands of them and is read whole after every scan.
class SizeMap {
public:
    using Entry = std::pair<std::string, std::int64_t>;

    SizeMap() = default;
    /// A later entry of the same path replaces an earlier one.
    SizeMap(std::initializer_list<Entry> entries) : SizeMap(std::vector<Entry>(entries)) {}
    explicit SizeMap(std::vector<Entry> entries);

    /// Adds an entry whose path sorts after every path held, as a reader of sorted text does; false, with
    /// nothing added, for any other path.
    bool append(std::string path, std::int64_t bytes);
    std::optional<std::int64_t> find(std::string_view path) const;

    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool operator==(const SizeMap&) const = default;

private:
    std::vector<Entry> entries_;
};

/// The folders below `root` that grew by at least `min`, largest growth first, at most `limit` (none for a
/// negative limit). Growth is `bytes` minus the `old` size of the path (0 when absent), or `recentBytes`
/// without `old`; a locked folder grows by 0. A container (home, the Library and developer folders, the
/// Applications folders, and every folder whose kind is "Your files" or the account's data) is named only when
/// a few large sub-folders do not hold most of its growth; otherwise those are examined instead.
std::vector<Change> changes(const Node& root, const std::optional<SizeMap>& old, std::int64_t min, std::int64_t limit,
                            std::string_view home, const KindPlaces& places);
/// `changes` with the host's kind places of `home`.
std::vector<Change> changes(const Node& root, const std::optional<SizeMap>& old, std::int64_t min, std::int64_t limit,
                            std::string_view home);

/// The unlocked folders of at least `minBytes`, from `root` (level 0) down to `depth` levels below it (a
/// negative depth counts as 0); a folder left out takes everything below it along.
SizeMap sizeMap(const Node& root, std::int64_t minBytes, int depth);

/// The node of `path` in `tree`, found along the children whose path holds it; none when absent.
const Node* find(std::string_view path, const Node& tree);

/// Puts `node` in the place of the node of the same path in `tree`: every ancestor's `bytes` and `recentBytes`
/// change by the difference and its children are sorted again (stably, largest first); `files` stay. False,
/// with nothing changed, when no node of `tree` has that path.
bool graft(const Node& node, Node& tree);

}  // namespace vorna::DiskUsage
