// DiskUsage walk: the size tree of a list of roots, walked by worker threads of the scan's own and settled by each
// entry's place in the sequential pre-order walk, so the result never depends on which worker came first.
#pragma once

#include "VornaCore/base/Xdg.h"
#include "VornaCore/disk/DirectorySource.h"
#include "VornaCore/disk/DiskProgress.h"
#include "VornaCore/disk/DiskUsage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna::DiskUsage {

/// The most threads one walk uses; asking for more gets this many.
inline constexpr unsigned mostWalkWorkers = 64;

/// A file of at least this many allocated bytes is a big file.
inline constexpr std::int64_t bigFileBytes = 209'715'200;

struct WalkSettings {
    DirectorySource* source = nullptr;
    Progress* progress = nullptr;
    Access access;
    std::string home;
    Xdg::UserDirs userDirs;
    /// Files whose newer time stamp (modification or birth, whole seconds) is at or after this are recent.
    double recentCutoff = 0;
    /// Asked at every checkpoint; true stops the walk.
    std::function<bool()> pastDeadline;
    unsigned workers = 1;  ///< at least 1 and at most `mostWalkWorkers`; fewer when threads cannot start
    /// Descriptors all workers together may hold; 0: `descriptorBudget()`.
    std::size_t descriptorBudget = 0;
};

struct Walk {
    /// One per root, in order: the root folder's node, absent for a root that is no folder or yields nothing.
    std::vector<std::optional<Node>> roots;
    std::vector<BigFile> bigFiles;  ///< largest first, equal sizes in walk order, at most 60
    std::vector<Node> skipped;      ///< every folder not measured, in walk order
    bool stopped = false;
    std::int64_t entries = 0;  ///< entries counted as a pre-order walk returns them (a folder twice)
};

/// Half the soft RLIMIT_NOFILE: what a walk holds at most, leaving the rest to the process.
std::size_t descriptorBudget();

/// Walks `roots` (absolute paths) without following links, without entering other devices or locked folders.
Walk walk(const std::vector<std::string>& roots, const WalkSettings& settings);

}  // namespace vorna::DiskUsage
