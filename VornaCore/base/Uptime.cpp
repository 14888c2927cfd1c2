// Uptime: CLOCK_MONOTONIC and CLOCK_BOOTTIME in seconds.
#include "VornaCore/base/Uptime.h"

#include <time.h>

namespace vorna {

namespace {

double secondsOf(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

double systemUptime() { return secondsOf(CLOCK_MONOTONIC); }

double bootClock() { return secondsOf(CLOCK_BOOTTIME); }

}  // namespace vorna
