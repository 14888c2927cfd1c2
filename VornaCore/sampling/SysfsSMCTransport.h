// SysfsSMC: controller fan keys answered from the kernel's fan attributes (applesmc or hwmon chips), read-only.
#pragma once

#include "VornaCore/sampling/SMCTransport.h"

#include <memory>
#include <string>

namespace vorna::SysfsSMC {

// Both transports answer "#KEY", "FNum" and, for fan i counted from 0, "FiAc", "FiMn", "FiMx", "FiTg" (type
// "flt ") and "FiMd" (type "ui8 ", 1 in manual mode) for the attributes that exist when the transport is made;
// values are read afresh on every exchange. Fan control needs root, so writes are refused here: it goes
// through the privileged helper. At most ten fans are served, since fan 10's keys would not fit in four
// characters.

/// The fans of the applesmc driver below `root` (fanN_input, _min, _max, _output as the target, _manual);
/// absent when the driver is not loaded.
std::unique_ptr<SMCTransport> appleSMC(const std::string& root = "/");

/// The fans of the hwmon chips below `root` in chip order (fanN_input, _min, _max, _target; the mode from
/// pwmN_enable, where 1 is manual); absent when no chip reports a fan.
std::unique_ptr<SMCTransport> hwmon(const std::string& root = "/");

}  // namespace vorna::SysfsSMC
