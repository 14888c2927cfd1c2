// SystemReading: one raw reading of the machine's cumulative processor ticks and swap-outs, in memory only.
#pragma once

#include "VornaCore/sampling/SystemSources.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vorna {

/// Ticks are the kernel's USER_HZ units from /proc/stat: busy = user + nice + system + irq + softirq +
/// steal (guest time is already inside user), total = busy + idle + iowait.
struct SystemReading {
    struct CoreTicks {
        std::uint64_t busy = 0;
        std::uint64_t total = 0;

        bool operator==(const CoreTicks&) const = default;
    };

    double time = 0;                 ///< uptime in seconds, read after the ticks
    std::uint64_t busyTicks = 0;     ///< all processors; 0 with `totalTicks` when /proc/stat is unreadable
    std::uint64_t totalTicks = 0;
    std::uint64_t userTicks = 0;     ///< user + nice
    std::uint64_t systemTicks = 0;   ///< system + irq + softirq
    /// Per online processor: the efficiency processors of a hybrid machine first, then the others, each
    /// group by processor number. Empty when the per-processor lines are unreadable.
    std::vector<CoreTicks> cores;
    /// Pages swapped out since boot; absent when /proc/vmstat is unreadable, so that the next good
    /// reading is not taken for a burst of every page swapped out since boot.
    std::optional<std::uint64_t> swapOuts;

    /// One reading of ROOT/proc/stat and ROOT/proc/vmstat.
    static SystemReading now(const SystemSources& sources = {});

    bool operator==(const SystemReading&) const = default;
};

}  // namespace vorna
