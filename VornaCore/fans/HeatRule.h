// HeatRule: whether the machine counts as hot, with hysteresis so the fans do not flap at the threshold.
#pragma once

#include <optional>

namespace vorna::HeatRule {

/// Hot now, given the previous answer `was`, the current temperature (absent: never hot) and the threshold
/// `from`: turning hot needs celsius ≥ from; staying hot needs celsius > from − `FanSettings::hysteresis`.
bool active(bool was, std::optional<double> celsius, double from);

}  // namespace vorna::HeatRule
