// NotchTimer: a countdown (plain, focus or rest) with the instant it ends, and its JSON form.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorna::Json {
enum class DateForm;
}

namespace vorna {

/// Pure value: every question takes the current moment as `now`.
struct NotchTimer {
    enum class Kind { plain, focus, rest };

    Kind kind = Kind::plain;
    Date ends;        ///< when the timer runs out
    int minutes = 0;  ///< the length it was started with

    /// A timer that ends `minutes` minutes after `now`.
    static NotchTimer started(Kind kind, int minutes, Date now);

    /// "plain", "focus" or "rest".
    static std::string_view text(Kind kind);
    /// The kind whose text is exactly `text` (case-sensitive); absent for any other.
    static std::optional<Kind> kindFromText(std::string_view text);

    /// Seconds until the end; negative once it has run out.
    double left(Date now) const;
    bool over(Date now) const;
    /// Whole minutes left, rounded up; never below 0.
    std::int64_t minutesLeft(Date now) const;
    /// What follows when this timer is over: a focus period is followed by a 5-minute rest from `now`;
    /// plain timers and rests by nothing.
    std::optional<NotchTimer> next(Date now) const;

    /// {"kind": text, "ends": the date in `form`, "minutes": integer}.
    nlohmann::json toJson(Json::DateForm form) const;
    /// The timer in that form; absent when a key is missing, a value has the wrong type or the kind is
    /// unknown. Other keys are ignored.
    static std::optional<NotchTimer> fromJson(const nlohmann::json& json, Json::DateForm form);

    bool operator==(const NotchTimer&) const = default;
};

}  // namespace vorna
