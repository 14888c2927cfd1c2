// SystemSources: where the machine's counters come from, so tests read fixture trees with their own clocks.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Uptime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vorna {

/// The size of the file system mounted at a path, in bytes.
struct VolumeCapacity {
    std::int64_t totalBytes = 0;
    std::int64_t availableBytes = 0;  ///< what an unprivileged user can still write

    bool operator==(const VolumeCapacity&) const = default;
};

/// Asks the file system mounted at `path` for its capacity; absent when it cannot say or `path` is no folder.
using CapacityProbe = std::function<std::optional<VolumeCapacity>(const std::string& path)>;

struct SystemSources {
    std::string root = "/";             ///< ROOT/proc and ROOT/sys are read
    UptimeClock uptime = systemUptime;  ///< when a reading was taken
    Clock now = Date::now;              ///< the wall-clock stamp of the metrics
    CapacityProbe capacity;             ///< empty: statvfs on the live mount point
};

}  // namespace vorna
