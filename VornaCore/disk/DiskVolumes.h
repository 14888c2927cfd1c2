// DiskUsage volumes: the volumes a person stores data on, as the disk views list them, and the volume that
// holds a path.
#pragma once

#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/sampling/SystemSources.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::DiskUsage {

/// The local, writable volumes of `Volumes::mounted` (ROOT/proc, /sys and /dev; `probe` asks the capacity,
/// statvfs when empty) without the system's hidden ones (below /boot, /efi, /proc, /sys, /dev, /snap, /var/lib,
/// /var/snap, and /run except /run/media); "/" always stays. `format` is the file-system type as mountinfo
/// names it, `isInternal` holds when every disk under the mount's block devices is neither removable, nor on a
/// USB bus, nor a loop device (unknown: whether it is the startup volume). The startup volume comes first, the
/// others by name in `Text::compare` order. Read afresh on every call; empty when nothing can be read.
std::vector<Volume> volumes(const std::string& root = "/", const CapacityProbe& probe = {});

/// The volume of `volumes` that holds `path`: the non-startup volume with the longest mount point at or above
/// it (the earlier one on a tie), else the first startup volume, else none.
std::optional<Volume> volume(std::string_view path, const std::vector<Volume>& volumes);

/// The volume that holds the home folder (on Linux often a file system of its own).
std::optional<Volume> homeVolume(std::string_view home, const std::vector<Volume>& volumes);

}  // namespace vorna::DiskUsage
