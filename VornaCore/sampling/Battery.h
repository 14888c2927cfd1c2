// Battery: the machine's own battery and the power flowing in from its adapter, from the kernel's power supplies.
#pragma once

#include "VornaCore/sampling/SensorReport.h"

#include <optional>
#include <string>

namespace vorna::Sensors {

// The supplies are the folders of ROOT/sys/class/power_supply in name order. The machine's battery is the
// first of type "Battery" that is present and whose scope is not "Device" (a wireless mouse's or a
// headset's battery is not the machine's); an adapter is any other supply except a UPS whose scope is not
// "Device". Both reads keep no state and may run on any thread.

/// The machine's battery: charge from "capacity" (else energy or charge now against full), charging from
/// "status", on adapter power when an adapter is online (where none says, when not discharging), minutes left from the
/// driver's estimate or from energy (or charge) over the drain while discharging, cycles, health as full against design
/// capacity, temperature, and the online adapter's rated watts (maximum voltage × maximum current). Absent when the
/// machine has no battery.
std::optional<SensorReport::Battery> battery(const std::string& root = "/");

/// Watts flowing in from the adapters that report their input: 0 when adapters are listed and none is
/// online; absent without a battery, when no adapter reports its input, and for an input below 0 or of
/// 500 W or more.
std::optional<double> chargerWatts(const std::string& root = "/");

}  // namespace vorna::Sensors
