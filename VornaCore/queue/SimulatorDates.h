// SimulatorDates: the "distant past" that the simulator files carry in a record that was never checked or updated.
#pragma once

#include "VornaCore/base/Date.h"

namespace vorna {

/// 1 January of year 1 as the other platform's date type counts it: −62135769600 s since 1970, two days
/// before `Date::distantPast()`. Files written by either side hold this exact number, so it stays as it is.
inline constexpr Date simulatorDistantPast{-62135769600.0};

}  // namespace vorna
