// Uptime: the system's uptime clock, on which rates and cache ages are measured, and the clock that counts sleep.
#pragma once

#include <functional>

namespace vorna {

/// Seconds since boot, not counting suspend (CLOCK_MONOTONIC): a rate across a sleep must not count the
/// sleep, and wall-clock changes must never age a cache. Components take one so tests can drive it.
using UptimeClock = std::function<double()>;

/// The live uptime clock.
double systemUptime();

/// Seconds since boot counting suspend (CLOCK_BOOTTIME): its lead over `systemUptime` grows by each sleep,
/// which is how a periodic caller tells that the machine slept between two runs.
double bootClock();

}  // namespace vorna
