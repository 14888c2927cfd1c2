// Uptime: the system's uptime clock, on which rates and cache ages are measured.
#pragma once

#include <functional>

namespace vorna {

/// Seconds since boot, not counting suspend (CLOCK_MONOTONIC): a rate across a sleep must not count the
/// sleep, and wall-clock changes must never age a cache. Components take one so tests can drive it.
using UptimeClock = std::function<double()>;

/// The live uptime clock.
double systemUptime();

}  // namespace vorna
