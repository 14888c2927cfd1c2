// UPSShutdown: the UPS battery levels at which the machine shuts itself down.
#pragma once

#include "VornaCore/power/PowerOptions.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vorna {

/// An absent level is switched off or not reported.
struct UPSShutdown {
    std::optional<std::int64_t> percent;       ///< shut down at or below this battery percent
    std::optional<std::int64_t> minutesLeft;   ///< shut down at or below this many minutes of runtime
    std::optional<std::int64_t> afterMinutes;  ///< shut down after this many minutes on battery

    /// The levels in a UPS's variables ("battery.charge.low" 20, "battery.runtime.low" 300 in seconds,
    /// rounded up to whole minutes so the machine never shuts down later than asked). Values must be
    /// decimal integers of at least 1. Absent when the variables set no level.
    static std::optional<UPSShutdown> parse(const std::map<std::string, std::string, std::less<>>& variables);

    /// The levels of the first UPS that upsd serves, as the poller keeps them (taken from an answer at most
    /// once per 300 s); absent when none is set or upsd has not answered within the last 10 s.
    static std::optional<UPSShutdown> current(const PowerOptions& options = {});

    /// The present levels under "percent", "minutesLeft" and "afterMinutes".
    nlohmann::json toJson() const;
    /// Absent when a present key holds something other than an integer.
    static std::optional<UPSShutdown> fromJson(const nlohmann::json& json);

    bool operator==(const UPSShutdown&) const = default;
};

}  // namespace vorna
