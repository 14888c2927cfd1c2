// FtsReferenceWalk: the sequential root walk over glibc's fts (no change of folder, no links followed, no other
// device entered), birth times read with statx of each entry's path: the oracle the parallel walk must equal.
#pragma once

#include "VornaCore/disk/DiskAccess.h"
#include "VornaCore/disk/DiskPaths.h"
#include "VornaCore/disk/DiskWalker.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <fts.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace vorna::test {

// A folder that fts has entered and not yet left. Its totals take in each subfolder when that one
// closes, so they are complete once the frame itself is closed.
struct FtsFrame {
    std::string path;
    std::string name;
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    std::int64_t recent = 0;
    std::vector<DiskUsage::Node> children;
};

// Turns a finished frame into its node. Children under 1 MiB go first unless locked, since a
// locked folder has 0 bytes and must still show. The sort is stable, so ties keep walk order, and
// the cut to 300 comes last so that it hits the smallest. Dropped children still count, as `pop`
// has already added their totals to this frame.
inline DiskUsage::Node ftsClose(FtsFrame frame) {
    std::vector<DiskUsage::Node> kept;
    for (auto& child : frame.children)
        if (child.bytes >= 1'048'576 || child.lock) kept.push_back(std::move(child));
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
    if (kept.size() > 300) kept.resize(300);
    return {frame.name, frame.path, frame.bytes, frame.files, std::move(kept), std::nullopt, true, frame.recent};
}

inline DiskUsage::Walk ftsReferenceWalk(const std::vector<std::string>& roots, const DiskUsage::WalkSettings& settings) {
    DiskUsage::Walk walk;
    // Shared by all roots: a file linked from two roots counts in the first one that meets it.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<DiskUsage::BigFile> big;
    auto lockedNode = [](const std::string& path, DiskUsage::Lock lock) {
        return DiskUsage::Node{std::string(DiskUsage::Paths::lastComponent(path)), path, 0, 0, {}, lock, true, 0};
    };
    for (const auto& root : roots) {
        std::string copy = root;
        char* paths[] = {copy.data(), nullptr};
        // With no comparison function, siblings come in the order the directory yields them, and
        // that is the walk order ties and hard links depend on.
        FTS* fts = fts_open(paths, FTS_NOCHDIR | FTS_PHYSICAL | FTS_XDEV, nullptr);
        std::optional<DiskUsage::Node> result;
        std::vector<FtsFrame> stack;
        auto pop = [&] {
            auto node = ftsClose(std::move(stack.back()));
            stack.pop_back();
            if (stack.empty()) {
                result = std::move(node);
                return;
            }
            stack.back().bytes += node.bytes;
            stack.back().files += node.files;
            stack.back().recent += node.recentBytes;
            stack.back().children.push_back(std::move(node));
        };
        while (FTSENT* entry = fts != nullptr ? fts_read(fts) : nullptr) {
            const std::string path = entry->fts_path;
            switch (entry->fts_info) {
            case FTS_D:
                // FTS_SKIP keeps fts from descending, but the folder is still reported once more
                // as FTS_DP. No frame was pushed for it, which is why that case compares paths
                // before it pops.
                if (DiskUsage::isLocked(path, settings.home, settings.access, settings.userDirs)) {
                    fts_set(fts, entry, FTS_SKIP);
                    walk.skipped.push_back(lockedNode(path, DiskUsage::Lock::privacy));
                    if (!stack.empty()) stack.back().children.push_back(walk.skipped.back());
                } else {
                    stack.push_back({path, entry->fts_level == 0 ? path : std::string(entry->fts_name)});
                }
                break;
            case FTS_DP:
                if (!stack.empty() && stack.back().path == path) pop();
                break;
            case FTS_DNR:
            case FTS_ERR:
                // An unreadable folder is reported as FTS_D and then as FTS_DNR in place of
                // FTS_DP. Its frame is thrown away without touching the parent's totals, and a
                // locked node takes its place.
                if (!stack.empty() && stack.back().path == path) stack.pop_back();
                if (entry->fts_info == FTS_DNR) {
                    walk.skipped.push_back(lockedNode(path, DiskUsage::Lock::noAccess));
                    if (!stack.empty()) stack.back().children.push_back(walk.skipped.back());
                }
                break;
            case FTS_F:
            case FTS_SL:
            case FTS_SLNONE:
            case FTS_DEFAULT: {
                const auto* status = entry->fts_statp;
                if (status->st_nlink >= 2 && !seen.insert({status->st_dev, status->st_ino}).second) break;
                const std::int64_t bytes = static_cast<std::int64_t>(status->st_blocks) * 512;
                struct statx times {};
                std::int64_t newest = status->st_mtim.tv_sec;
                // The status from fts has no birth time, hence statx. The later of the two times
                // counts: a file modified at 500 but created at 2000 is recent for a cutoff of
                // 1000. Without a birth time, the modification time stands alone.
                if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &times) == 0 &&
                    (times.stx_mask & STATX_BTIME) != 0)
                    newest = std::max<std::int64_t>(newest, times.stx_btime.tv_sec);
                // A root that is itself a file has no frame: it adds to no totals and leaves its
                // result empty, but can still be a big file.
                if (!stack.empty()) {
                    stack.back().bytes += bytes;
                    stack.back().files += 1;
                    if (static_cast<double>(newest) >= settings.recentCutoff) stack.back().recent += bytes;
                }
                if (entry->fts_info == FTS_F && bytes >= DiskUsage::bigFileBytes)
                    big.push_back({path, bytes, Date::fromSince1970(static_cast<double>(status->st_mtim.tv_sec))});
                break;
            }
            default: break;
            }
        }
        while (!stack.empty()) pop();
        if (fts != nullptr) fts_close(fts);
        walk.roots.push_back(std::move(result));
    }
    std::stable_sort(big.begin(), big.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
    if (big.size() > 60) big.resize(60);
    walk.bigFiles = std::move(big);
    return walk;
}

/// A walk's result in one comparable text.
inline std::string walkDump(const DiskUsage::Walk& walk) {
    // An absent root becomes null, so later roots keep their position. `entries` and `stopped` are
    // left out, so walks that differ just there compare equal.
    nlohmann::json json = nlohmann::json::array();
    for (const auto& root : walk.roots) json.push_back(root ? root->toJson() : nlohmann::json());
    for (const auto& file : walk.bigFiles) json.push_back(file.toJson());
    for (const auto& node : walk.skipped) json.push_back(node.toJson());
    return json.dump();
}

}  // namespace vorna::test
