// PowerSupplies: the batteries and UPSes the kernel lists below ROOT/sys/class/power_supply.
#pragma once

#include "VornaCore/power/PowerReading.h"

#include <string>
#include <vector>

namespace vorna::PowerSupplies {

/// One description per system battery or UPS, in name order. A battery whose scope is "Device" powers a
/// peripheral (a mouse, a headset) and is left out. On battery means: no adapter online, or, where no
/// adapter is listed, the battery discharging.
std::vector<PowerReading::Description> read(const std::string& root = "/");

}  // namespace vorna::PowerSupplies
