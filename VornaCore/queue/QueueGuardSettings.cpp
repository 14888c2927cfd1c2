// QueueGuardSettings: reading and clamping the suite's keys.
#include "VornaCore/queue/QueueGuardSettings.h"

#include "VornaCore/base/Defaults.h"

#include <algorithm>
#include <string>

namespace vorna {

// Turns stored preferences into settings whose numbers respect a lower bound. `load` begins with
// the defaults of a fresh object, returns them untouched when given no store, and otherwise fills
// the fields from it; both forms of `current` end in `load`. Nothing is written back.
QueueGuardSettings QueueGuardSettings::load(const Defaults* defaults) {
    QueueGuardSettings settings;
    if (!defaults) return settings;
    // Defaults gives an integer only for a whole number, never for text, a Boolean or a fraction.
    const auto atLeast = [defaults](std::string_view key, std::int64_t fallback, std::int64_t lowest) {
        // The fallback replaces a missing value, then the bound applies: a stored -5 silent
        // minutes becomes 0, and a slot ceiling of 0 becomes 1.
        return std::max(defaults->integer(key).value_or(fallback), lowest);
    };
    settings.silentMinutes = atLeast(silentKey, defaultSilent, 0);
    settings.limitMinutes = atLeast(limitKey, defaultLimit, 0);
    settings.stopSilentMinutes = atLeast(stopSilentKey, defaultStopSilent, 0);
    // On unless a stored Boolean says otherwise, as for the two shutdown switches below.
    settings.simulatorCheck = defaults->boolean(simulatorCheckKey).value_or(true);
    settings.simulatorJobs = atLeast(simulatorJobsKey, 0, 0);
    settings.slotCeiling = atLeast(slotsKey, defaultSlots, 1);
    settings.shutDownAfterJob = defaults->boolean(afterJobKey).value_or(true);
    settings.shutDownIdleSimulators = defaults->boolean(idleKey).value_or(true);
    return settings;
}

QueueGuardSettings QueueGuardSettings::current(const std::filesystem::path& folder) {
    const Defaults defaults(std::string(suite), folder);
    return load(&defaults);
}

QueueGuardSettings QueueGuardSettings::current() { return current(Defaults::defaultFolder()); }

}  // namespace vorna
