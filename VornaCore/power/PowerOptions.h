// PowerOptions: where power readings come from: the sysfs root, the NUT client and the level cache.
#pragma once

#include "VornaCore/sampling/Uptime.h"

#include <string>

namespace vorna {

class UPSLevelCache;

struct PowerOptions {
    std::string root = "/";                ///< ROOT/sys/class/power_supply lists the batteries
    std::string upscPath = "/usr/bin/upsc";  ///< NUT's client; a UPS is read only where upsd answers it
    /// Seconds one run of the client may take. The sampler waits on it, so a hung upsd must not hang it.
    double toolDeadline = 2;
    UptimeClock uptime = systemUptime;     ///< ages the cached shut-down levels
    UPSLevelCache* levelCache = nullptr;   ///< null: the process's shared cache
};

}  // namespace vorna
