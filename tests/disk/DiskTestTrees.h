// DiskTestTrees: size-tree literals and sizes for the disk model's tests.
#pragma once

#include "VornaCore/disk/DiskUsage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorna::test {

inline constexpr std::int64_t diskMiB = 1024 * 1024;
inline constexpr std::int64_t diskGiB = 1024 * diskMiB;
inline const std::string diskHome = "/home/owner";

/// A folder: its name is the path's last component; `children` stay in the order given.
inline DiskUsage::Node diskFolder(const std::string& path, std::int64_t bytes, std::int64_t recent = 0,
                                  std::vector<DiskUsage::Node> children = {}) {
    return {path.substr(path.rfind('/') + 1), path, bytes, 1, std::move(children), std::nullopt, true, recent};
}

/// A folder the scan did not measure.
inline DiskUsage::Node diskLocked(const std::string& path, DiskUsage::Lock lock = DiskUsage::Lock::privacy) {
    auto node = diskFolder(path, 0);
    node.lock = lock;
    return node;
}

}  // namespace vorna::test
