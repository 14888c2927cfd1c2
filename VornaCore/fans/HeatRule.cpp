// HeatRule: the hot/cool decision.
#include "VornaCore/fans/HeatRule.h"

#include "VornaCore/fans/FanSettings.h"

namespace vorna {

bool HeatRule::active(bool was, std::optional<double> celsius, double from) {
    // Without a reading the hot state is lost too: fed back as `was`, it needs `from` again.
    if (!celsius) return false;
    if (was) return *celsius > from - FanSettings::hysteresis;
    return *celsius >= from;
}

}  // namespace vorna
