// SyntheticDirectories: a file tree in memory for the disk walk, with exact sizes, links, devices, times and
// failures, and a log of the folders that were listed.
#pragma once

#include "VornaCore/disk/DirectorySource.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vorna::test {

// Folders and files sit in one vector, and a slot in it serves as the handle that an open returns
// and that `open` and `examine` take back. The tree must be complete before a walk begins: the
// mutex guards the state that opens and closes change, while names, children and entries are read
// without it. A reference returned by `folder` or `file` holds until the next add, which may move
// the vector's items.
class SyntheticDirectories final : public DiskUsage::DirectorySource {
public:
    struct Item {
        DiskUsage::Entry entry;
        std::string path;
        std::vector<std::size_t> children;
        int openError = 0;    ///< every open fails with it
        int starvedOpens = 0;  ///< the first opens fail with EMFILE
        bool vanishes = false;  ///< examining it fails
    };

    SyntheticDirectories() { add("/", DiskUsage::EntryKind::folder); }

    /// Adds a folder; its parent must exist.
    Item& folder(const std::string& path, std::uint64_t device = 1) {
        auto& item = add(path, DiskUsage::EntryKind::folder);
        // Replaces the device inherited in `add`, so a subfolder of a mount must be given its
        // device too or it falls back to 1. Files keep the inherited one.
        item.entry.device = device;
        return item;
    }

    /// Adds a file (or link, or other entry) of `blocks` 512-byte blocks.
    Item& file(const std::string& path, std::int64_t blocks, std::int64_t modified = 0,
               DiskUsage::EntryKind kind = DiskUsage::EntryKind::file) {
        auto& item = add(path, kind);
        item.entry.blocks = blocks;
        item.entry.modified = modified;
        return item;
    }

    std::set<std::string> listed() const {
        std::lock_guard lock(mutex_);
        return listed_;
    }

    DiskUsage::Entry examineRoot(const std::string& path) override {
        const auto found = index_.find(path);
        if (found == index_.end()) return {};
        return items_[found->second].entry;
    }

    DiskUsage::Listing openRoot(const std::string& path) override { return openItem(index_.at(path)); }

    // Resolves a path of one or more components below an open folder. For `a/b` the first round
    // takes `a` and the second `b`, with `from` at 2. Components on the way must be folders on the
    // same device as the folder that holds them, or ENOTDIR or EXDEV comes back. The last one is
    // not checked for this, so a mount point itself can be opened but not passed through.
    DiskUsage::Listing open(std::uint64_t parent, const std::string& relative) override {
        auto slot = parent;
        for (std::size_t from = 0; from <= relative.size();) {
            const auto slash = std::min(relative.find('/', from), relative.size());
            const auto name = relative.substr(from, slash - from);
            const auto& children = items_[slot].children;
            const auto found = std::find_if(children.begin(), children.end(),
                                            [&](std::size_t child) { return items_[child].entry.name == name; });
            if (found == children.end()) return {ENOENT, 0, {}};
            if (slash < relative.size()) {
                if (items_[*found].entry.kind != DiskUsage::EntryKind::folder) return {ENOTDIR, 0, {}};
                if (items_[*found].entry.device != items_[slot].entry.device) return {EXDEV, 0, {}};
            }
            slot = *found;
            from = slash + 1;
        }
        return openItem(slot);
    }

    void examine(std::uint64_t folder, std::span<DiskUsage::Entry> entries) override {
        const auto& parent = items_[folder].path;
        for (auto& entry : entries) {
            const auto& item = items_[index_.at(parent == "/" ? "/" + entry.name : parent + "/" + entry.name)];
            // A vanished item keeps what the listing gave, name and kind, with the other fields at
            // their defaults.
            entry = item.vanishes ? DiskUsage::Entry{entry.name, entry.kind} : item.entry;
        }
    }

    void close(std::uint64_t) override {
        std::lock_guard lock(mutex_);
        --held_;
    }

    /// The most folders held open at once.
    int mostHeld() const {
        std::lock_guard lock(mutex_);
        return mostHeld_;
    }

private:
    Item& add(const std::string& path, DiskUsage::EntryKind kind) {
        Item item;
        item.entry.name = path == "/" ? path : path.substr(path.rfind('/') + 1);
        item.entry.kind = kind;
        item.entry.examined = true;
        item.path = path;
        item.entry.links = 1;
        item.entry.device = 1;
        // Unique per item, so two files share an inode just where a test sets it.
        item.entry.inode = items_.size() + 1;
        const auto slot = items_.size();
        if (path != "/") {
            const auto slash = path.rfind('/');
            items_[index_.at(slash == 0 ? "/" : path.substr(0, slash))].children.push_back(slot);
        }
        index_[path] = slot;
        items_.push_back(std::move(item));
        auto& added = items_.back();
        if (path != "/") added.entry.device = parentDevice(path);
        return added;
    }

    std::uint64_t parentDevice(const std::string& path) const {
        const auto slash = path.rfind('/');
        return items_[index_.at(slash == 0 ? "/" : path.substr(0, slash))].entry.device;
    }

    DiskUsage::Listing openItem(std::size_t slot) {
        auto& item = items_[slot];
        {
            // Starved opens are used up before `openError` is looked at. Failed opens return
            // before the log and the count, so `listed_` and `held_` cover successful opens alone,
            // and each of those needs one `close`.
            std::lock_guard lock(mutex_);
            if (item.starvedOpens > 0) {
                --item.starvedOpens;
                return {EMFILE, 0, {}};
            }
            if (item.openError != 0) return {item.openError, 0, {}};
            listed_.insert(item.path);
            mostHeld_ = std::max(mostHeld_, ++held_);
        }
        DiskUsage::Listing listing{0, slot, {}};
        // Children come in the order they were added, which fixes the walk order the tests expect.
        // These entries carry name and kind; sizes, links and times come later through `examine`.
        for (const auto child : item.children) listing.entries.push_back({items_[child].entry.name, items_[child].entry.kind});
        return listing;
    }

    std::vector<Item> items_;
    std::map<std::string, std::size_t> index_;
    mutable std::mutex mutex_;
    std::set<std::string> listed_;
    int held_ = 0;
    int mostHeld_ = 0;
};

}  // namespace vorna::test
