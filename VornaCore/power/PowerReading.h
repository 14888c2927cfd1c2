// PowerReading: one reading of the machine's main power source, a UPS or the internal battery.
#pragma once

#include "VornaCore/power/PowerOptions.h"
#include "VornaCore/power/UPSShutdown.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct PowerReading {
    /// Stored by its case name.
    enum class Kind { ups, battery };

    /// One power source as the system describes it; absent facts take the defaults of `from`.
    struct Description {
        std::optional<Kind> kind;                     ///< absent: neither a UPS nor the internal battery
        std::optional<bool> isPresent;                ///< absent counts as present
        std::optional<std::int64_t> currentCapacity;  ///< default 0
        std::optional<std::int64_t> maxCapacity;      ///< default 100
        std::string name;                             ///< empty when the source has none
        std::optional<bool> onBattery;                ///< the source runs from its own battery
        std::optional<bool> isCharging;
        std::optional<std::int64_t> minutesToEmpty;
        /// The UPS itself calls for the shut-down: a forced shut-down (NUT's "FSD"), or a low battery ("LB") while
        /// on battery.
        std::optional<bool> shutdownFlag;

        bool operator==(const Description&) const = default;
    };

    Kind kind = Kind::battery;
    std::string name;                         ///< empty when the source has none
    std::int64_t percent = 0;                 ///< not clamped: a battery may report more than 100
    bool onBattery = false;
    bool charging = false;
    std::optional<std::int64_t> minutesLeft;  ///< only while on battery and above 0
    std::optional<UPSShutdown> shutdown;      ///< only on UPS readings from `current`
    /// The UPS itself calls for the shut-down (a forced shut-down, or a low battery while on battery, on which
    /// NUT's upsmon shuts down): the outage's shut-down level counts as reached whatever the levels say.
    bool shutdownFlag = false;

    /// The reading of one source; absent when it is not a main source or not present.
    static std::optional<PowerReading> from(const Description& description);
    /// The first UPS among the sources, else the first battery; absent when none gives a reading.
    static std::optional<PowerReading> main(const std::vector<Description>& descriptions);

    /// The main live source among ROOT/sys/class/power_supply (system batteries and UPSes, never a
    /// device's own battery such as a mouse's) and the first UPS of upsd's last answer to the poller, when it
    /// is younger than 10 s (never waits for upsd). A UPS reading carries the poller's cached shut-down levels.
    static std::optional<PowerReading> current(const PowerOptions& options = {});
    /// `current` when it is a UPS.
    static std::optional<PowerReading> ups(const PowerOptions& options = {});
    /// Whether the main live source is a UPS running on battery; reads upsd's last answer as `current` does,
    /// and never the shut-down levels.
    static bool upsOnBattery(const PowerOptions& options = {});

    /// "kind", "name", "percent", "onBattery", "charging", "minutesLeft" and "shutdown" when present, and
    /// "shutdownFlag" when true.
    nlohmann::json toJson() const;
    /// Absent when a required key is missing, "kind" is not "ups" or "battery", or a value has the wrong type; a
    /// missing "shutdownFlag" reads as false.
    static std::optional<PowerReading> fromJson(const nlohmann::json& json);

    bool operator==(const PowerReading&) const = default;
};

}  // namespace vorna
