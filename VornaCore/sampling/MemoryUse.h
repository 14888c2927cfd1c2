// MemoryUse: the memory split, swap and memory pressure from /proc/meminfo and PSI.
#pragma once

#include "VornaCore/sampling/SystemMetrics.h"

#include <string>

namespace vorna::MemoryUse {

/// ROOT/proc/meminfo and ROOT/proc/pressure/memory as metrics; `swapOutsPerSecond` is left 0 for the
/// caller, who has the interval. Unreadable meminfo gives zeros and "normal".
///
/// Pressure: "critical" when every runnable task stalled on memory 10 % of the last ten seconds (PSI
/// "full avg10"), "warning" when some did ("some avg10"); without PSI, "critical" below 3 % and "warning"
/// below 10 % of memory available.
SystemMetrics::Memory read(const std::string& root = "/");

}  // namespace vorna::MemoryUse
