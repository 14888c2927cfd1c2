// Uptime: CLOCK_MONOTONIC in seconds.
#include "VornaCore/sampling/Uptime.h"

#include <time.h>

namespace vorna {

double systemUptime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace vorna
