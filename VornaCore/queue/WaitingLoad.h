// WaitingLoad: the machine's snapshot for the steps of waiting holders, shared so that waiting costs little.
#pragma once

#include "VornaCore/base/Date.h"

#include <filesystem>
#include <functional>

namespace vorna {

struct VornaSnapshot;

namespace WaitingLoad {

/// A "status.json" at most this many seconds old (and not stamped ahead of the clock beyond the status files'
/// skew) stands for the machine's load.
inline constexpr double freshFor = 10;

/// Takes one measurement of the machine: the sampler's, given by the program that waits; tests give their own.
using Measure = std::function<VornaSnapshot()>;

/// The snapshot a waiting step decides on: "status.json" while it is fresh, as the engine keeps it. Without
/// it the waiters of all processes share one measurement per `freshFor`: under the lock on "status.lock"
/// (waited for) the file is read again, and only when it is still not fresh is the machine measured and the
/// snapshot saved as "status.json" for the others. A store where nothing can be saved still gives the
/// measurement.
VornaSnapshot current(const std::filesystem::path& store, const Clock& now, const Measure& measure);

}  // namespace WaitingLoad
}  // namespace vorna
