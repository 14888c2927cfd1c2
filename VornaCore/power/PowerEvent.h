// PowerEvent: one message for the owner about the machine's power, and its JSON form.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Result.h"

#include <cstdint>
#include <optional>

namespace vorna {

struct PowerEvent {
    /// Stored by its case name. The first three are the outage kinds, `back` and `wasOut` the end kinds.
    enum class Kind { lost, low, shutdown, back, wasOut, batteryLow };

    Kind kind = Kind::lost;
    std::int64_t percent = 0;                     ///< charge of the reading that raised the event
    std::optional<std::int64_t> minutesLeft;      ///< runtime left in that reading
    std::optional<std::int64_t> shutdownPercent;  ///< the UPS's shut-down percent known then
    bool charging = false;
    Date since;                                   ///< start of the outage; the raising time for `batteryLow`
    std::optional<Date> until;                    ///< end of the outage (end kinds only)
    std::int64_t lowest = 0;                      ///< lowest UPS percent of the outage so far
    std::optional<Date> at;                       ///< when the event was raised
    /// End kinds only: the last time the UPS was seen on battery, when that lies over 120 s before the end,
    /// so the machine was off or not reading from then on.
    std::optional<Date> offSince;

    static bool isOutage(Kind kind) { return kind == Kind::lost || kind == Kind::low || kind == Kind::shutdown; }
    static bool isEnd(Kind kind) { return kind == Kind::back || kind == Kind::wasOut; }

    /// Absent optionals are left out; dates in the caller's form.
    nlohmann::json toJson(Json::DateForm form = Json::DateForm::iso8601) const;
    /// Fails when "kind", "percent", "charging", "since" or "lowest" is missing, a value has the wrong type,
    /// or the kind is unknown; other keys are ignored.
    static Result<PowerEvent> fromJson(const nlohmann::json& json, Json::DateForm form = Json::DateForm::iso8601);

    bool operator==(const PowerEvent&) const = default;
};

}  // namespace vorna
