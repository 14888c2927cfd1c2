// PowerOptions: where power readings come from: the sysfs root and the poller of upsd.
#pragma once

#include <string>

namespace vorna {

class UPSPoller;

struct PowerOptions {
    std::string root = "/";      ///< ROOT/sys/class/power_supply lists the batteries
    UPSPoller* ups = nullptr;    ///< null: the process's shared poller of the configured upsd
};

/// The options' poller, or the shared one.
UPSPoller& upsPoller(const PowerOptions& options);

}  // namespace vorna
