// UPSShutdown: the UPS battery levels at which the machine shuts itself down, and the cache that keeps them.
#pragma once

#include "VornaCore/power/PowerOptions.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorna {

/// An absent level is switched off or not reported.
struct UPSShutdown {
    std::optional<std::int64_t> percent;       ///< shut down at or below this battery percent
    std::optional<std::int64_t> minutesLeft;   ///< shut down at or below this many minutes of runtime
    std::optional<std::int64_t> afterMinutes;  ///< shut down after this many minutes on battery

    /// The levels in NUT's variables ("battery.charge.low: 20", "battery.runtime.low: 300" in seconds,
    /// rounded up to whole minutes so the machine never shuts down later than asked). Values must be
    /// decimal integers of at least 1. Absent when the text sets no level.
    static std::optional<UPSShutdown> parse(std::string_view report);

    /// The levels of the first UPS that upsd serves, through the shared 300-second cache; absent when
    /// none is set or the UPS cannot be read in time.
    static std::optional<UPSShutdown> current(const PowerOptions& options = {});

    /// The present levels under "percent", "minutesLeft" and "afterMinutes".
    nlohmann::json toJson() const;
    /// Absent when a present key holds something other than an integer.
    static std::optional<UPSShutdown> fromJson(const nlohmann::json& json);

    bool operator==(const UPSShutdown&) const = default;
};

/// The last levels read and the uptime at which they were read. The read runs under the lock, so
/// concurrent callers wait for one run and share its result; a failed read is kept like any other.
class UPSLevelCache {
public:
    /// Seconds of uptime for which a read is reused.
    static constexpr double lifetime = 300;

    /// The cached levels when younger than `lifetime` at `uptime`, else those `read` gives, kept.
    std::optional<UPSShutdown> levels(double uptime, const std::function<std::optional<UPSShutdown>()>& read);

    /// The cache that callers share unless they bring their own.
    static UPSLevelCache& shared();

private:
    std::mutex mutex_;
    std::optional<std::pair<double, std::optional<UPSShutdown>>> entry_;
};

}  // namespace vorna
