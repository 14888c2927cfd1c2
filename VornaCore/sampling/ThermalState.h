// ThermalState: the machine's thermal state from its thermal zones, and whether low-power mode is on.
#pragma once

#include <string>

namespace vorna::ThermalState {

/// The worst state over ROOT/sys/class/thermal's enabled zones, each zone's temperature against its own
/// trip points: "critical" at a hot or critical trip, "serious" at a passive trip (the kernel throttles),
/// "fair" at the zone's highest active trip (every fan stage running), else "nominal". "unknown" when no
/// zone reports a temperature.
std::string read(const std::string& root = "/");

/// Whether the firmware's platform profile is "low-power" (set by power-profiles-daemon's power saver).
bool lowPowerMode(const std::string& root = "/");

}  // namespace vorna::ThermalState
