// QueueGuardSettings: the owner's settings of the queue guard, read from the host app's defaults suite.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

class Defaults;

/// A plain value. Each field has its own key in the suite; a missing key, or a value of another kind (an
/// integer field holding text or a fraction, a Boolean field holding a number), gives the field's default.
struct QueueGuardSettings {
    static constexpr std::string_view suite = "com.okrat.VelmoVorna";

    static constexpr std::string_view silentKey = "queueSilentMinutes";
    static constexpr std::string_view limitKey = "queueLimitMinutes";
    static constexpr std::string_view stopSilentKey = "queueStopSilentMinutes";
    static constexpr std::string_view simulatorCheckKey = "queueSimulatorCheck";
    static constexpr std::string_view simulatorJobsKey = "queueSimulatorJobs";
    static constexpr std::string_view slotsKey = "queueSlots";
    static constexpr std::string_view afterJobKey = "queueShutDownSimulators";
    static constexpr std::string_view idleKey = "queueShutDownIdleSimulators";

    static constexpr std::int64_t defaultSilent = 10;
    static constexpr std::int64_t defaultLimit = 0;
    static constexpr std::int64_t defaultStopSilent = 30;
    static constexpr std::int64_t defaultSlots = 2;

    /// The choices a settings screen offers, in this order; a stored value outside them is still taken.
    static constexpr std::array<std::int64_t, 4> silentChoices = {5, 10, 20, 30};
    static constexpr std::array<std::int64_t, 4> limitChoices = {30, 60, 120, 240};
    static constexpr std::array<std::int64_t, 4> stopSilentChoices = {10, 20, 30, 60};
    static constexpr std::array<std::int64_t, 3> simulatorJobsChoices = {1, 2, 3};
    static constexpr std::array<std::int64_t, 4> slotChoices = {1, 2, 3, 4};

    /// The longest duration `parseDuration` accepts: 30 days, in seconds.
    static constexpr double maxLimit = 2592000;

    /// The values as given (not clamped); the plain form names the two minute values and leaves every other
    /// field at its default.
    QueueGuardSettings(std::int64_t silent = defaultSilent, std::int64_t limit = defaultLimit,
                       std::int64_t stopSilent = defaultStopSilent, bool checkSimulators = true,
                       std::int64_t simulatorJobCount = 0, std::int64_t slots = defaultSlots, bool afterJob = true,
                       bool idle = true)
        : silentMinutes(silent), limitMinutes(limit), stopSilentMinutes(stopSilent), simulatorCheck(checkSimulators),
          simulatorJobs(simulatorJobCount), slotCeiling(slots), shutDownAfterJob(afterJob),
          shutDownIdleSimulators(idle) {}

    std::int64_t silentMinutes;  ///< a running job counts as silent after this long
    std::int64_t limitMinutes;  ///< time limit per job; 0 for none
    std::int64_t stopSilentMinutes;  ///< a job silent this long is stopped
    bool simulatorCheck;  ///< the simulator service's health is tested
    std::int64_t simulatorJobs;  ///< simulator jobs at once; 0 when none is chosen
    std::int64_t slotCeiling;  ///< the most heavy jobs the queue runs at once; at least 1
    bool shutDownAfterJob;  ///< simulators are shut down after a job
    bool shutDownIdleSimulators;  ///< idle simulators are shut down

    /// The settings in `defaults` (the store opened on `suite`); the defaults of the fields without a store.
    /// Minute counts below 0 read as 0 and a slot ceiling below 1 as 1.
    static QueueGuardSettings load(const Defaults* defaults);

    /// The settings of the suite in the defaults folder `folder`.
    static QueueGuardSettings current(const std::filesystem::path& folder);
    /// The settings of the suite in the user's defaults folder.
    static QueueGuardSettings current();

    /// Seconds from a typed duration: "none", "off", "no" or "0" for 0; a plain number of seconds from 0 to
    /// `maxLimit`; or number-and-unit pairs without spaces ("1h30m", "1.5h"; units s, m, h, d, any case) adding
    /// up to more than 0 and at most `maxLimit`. Spaces and tabs around the text are ignored; anything else
    /// gives nothing.
    static std::optional<double> parseDuration(std::string_view text);

    /// Seconds as short text: whole hours as "2 h", whole minutes as "90 min", anything else as "61 s" (after
    /// rounding halves away from zero). The empty text for a value that is not finite; values beyond the
    /// 64-bit range are clamped to it.
    static std::string spoken(double seconds);

    bool operator==(const QueueGuardSettings&) const = default;
};

}  // namespace vorna
