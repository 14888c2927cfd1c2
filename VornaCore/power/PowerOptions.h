// PowerOptions: where power readings come from: the sysfs root, the NUT client and the cache of its answers.
#pragma once

#include "VornaCore/sampling/Uptime.h"

#include <string>

namespace vorna {

class UPSCache;

struct PowerOptions {
    std::string root = "/";                ///< ROOT/sys/class/power_supply lists the batteries
    std::string upscPath = "/usr/bin/upsc";  ///< NUT's client; a UPS is read only where upsd answers it
    /// Seconds one run of the client may take; it runs in the background, so this only ends a hung one.
    double toolDeadline = 2;
    UptimeClock uptime = systemUptime;     ///< ages the cached answer of upsd
    UPSCache* upsCache = nullptr;          ///< null: the process's shared cache
};

}  // namespace vorna
