// Volumes: the local, writable file systems the user stores data on, from mountinfo and statvfs.
#pragma once

#include "VornaCore/base/MountTable.h"
#include "VornaCore/sampling/SystemMetrics.h"
#include "VornaCore/sampling/SystemSources.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Volumes {

/// A listed volume with the mount it was read from (file-system type, source device, device numbers), which
/// the disk views read and "status.json" does not carry.
struct Mounted {
    SystemMetrics::Volume volume;
    MountTable::Mount mount;
};

/// The volumes of ROOT/proc/self/mountinfo in mount order. "/" is always kept; virtual, overlay, tmpfs,
/// squashfs, remote and read-only mounts are skipped, a bind mount of a tree or a part of a tree already
/// listed (same device, root at or below the listed one) is merged into it, and a mount without a capacity is left out. Names are file-system
/// labels from ROOT/dev/disk/by-label. An empty `probe` asks statvfs.
std::vector<SystemMetrics::Volume> mounted(const std::string& root = "/", const CapacityProbe& probe = {});
/// `mounted` with each volume's mount.
std::vector<Mounted> mounts(const std::string& root = "/", const CapacityProbe& probe = {});

/// Where the first file system of `type` ("cgroup2") in ROOT/proc/self/mountinfo is mounted.
std::optional<std::string> mountPoint(std::string_view type, const std::string& root = "/");

/// statvfs of the live path; absent when it is not a folder.
std::optional<VolumeCapacity> statCapacity(const std::string& path);

}  // namespace vorna::Volumes
