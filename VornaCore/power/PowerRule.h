// PowerRule: when power readings raise power events, and the one event waiting for delivery with its retries.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/power/PowerEvent.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace vorna {

struct PowerReading;

/// The caller keeps one rule, calls `update` with every power reading, sends the event it returns and reports
/// the outcome with `delivered`, `failed` or `result`. An event handed out without an outcome is offered again
/// by the retry schedule. Pure: dates and clock values come from the caller.
///
/// "Clock" values are seconds of `clock()`, so spans inside one process do not follow wall-clock changes. The
/// clock fields live in memory only: they are never written, start absent after decoding, and whatever uses
/// them falls back to the wall-clock dates.
class PowerRule {
public:
    static constexpr double lostAfter = 30.0;      ///< on battery this long before an outage is declared
    static constexpr std::int64_t lowPercent = 30;  ///< the UPS is low at or below this percent
    static constexpr std::int64_t lowMinutes = 10;  ///< ... or at or below this many minutes left
    static constexpr std::int64_t batteryLowPercent = 20;    ///< the internal battery is low at or below this
    static constexpr std::int64_t batteryRearmPercent = 25;  ///< its warning re-arms at or above this, or on mains
    static constexpr double retryAfter = 60.0;     ///< the first wait of the retry schedule
    static constexpr double giveUpAfter = 86400.0;  ///< a waiting event is dropped after this long
    static constexpr double absentAfter = 600.0;   ///< a declared outage is forgotten when the UPS is unseen this long
    static constexpr double offAfter = 120.0;      ///< a longer gap in on-battery readings marks the machine as off
    static constexpr double blinkGap = 15.0;       ///< the longest gap in UPS readings an undeclared outage survives
    /// Waits after the 1st, 2nd, ... hand-out of one event; every later wait is the last.
    static constexpr std::array<double, 8> retrySchedule{retryAfter, 60, 60, 120, 300, 300, 600, 900};

    std::optional<Date> onSince;       ///< start of the current UPS outage, declared or not
    std::int64_t lowest = 100;         ///< lowest UPS percent of the current outage
    bool lost = false;                 ///< the outage was declared (`lost` or `shutdown` raised)
    bool low = false;                  ///< low battery was covered for the outage
    bool down = false;                 ///< `shutdown` was raised for the outage
    bool batteryTold = false;          ///< `batteryLow` was raised and not yet re-armed
    bool told = false;                 ///< an outage event of the current outage reached the owner
    std::optional<PowerEvent> waiting;  ///< the event waiting for delivery; never more than one
    std::optional<Date> waitingSince;  ///< when `waiting` was queued
    std::optional<Date> lastOnBattery;  ///< the last reading time at which the UPS was on battery
    std::optional<Date> lastTry;       ///< when `waiting` was last handed out
    std::optional<std::int64_t> tries;  ///< how many times `waiting` was handed out
    std::optional<std::set<std::string>> reached;  ///< recipients already reached for `waiting`

    /// The raw monotonic clock (CLOCK_MONOTONIC_RAW) in seconds, for `update`'s `clock`.
    static double clock();

    /// Moves the rule by one reading (none when no power source answered) and returns the event to send now.
    /// Without `clock`, `now` in seconds since 2001-01-01 UTC is used as the clock value.
    std::optional<PowerEvent> update(const std::optional<PowerReading>& reading, Date now,
                                     std::optional<double> clock = std::nullopt);
    /// The outcome of sending `event` as it was handed out: the recipients it reached and whether one was missed.
    void result(const PowerEvent& event, const std::set<std::string>& reachedNow, bool missed);
    void delivered(const PowerEvent& event) { result(event, {}, false); }
    void failed(const PowerEvent& event) { result(event, {}, true); }

    // The in-memory fields, for those who watch the rule.
    std::optional<double> absentSince() const { return absentSince_; }  ///< clock since no UPS reading came
    std::optional<Date> flying() const { return flying_; }  ///< `since` of an outage event handed out, unanswered
    std::optional<double> lastRead() const { return lastRead_; }  ///< clock of the last UPS reading
    std::optional<double> onClock() const { return onClock_; }    ///< clock at which the outage began
    std::optional<double> tryClock() const { return tryClock_; }  ///< clock of the last hand-out

    /// Absent optionals are left out, "reached" sorted, the in-memory fields never written.
    nlohmann::json toJson(Json::DateForm form = Json::DateForm::iso8601) const;
    /// Fails when "lowest", "lost", "low", "down", "batteryTold" or "told" is missing, or a value has the wrong
    /// type (also inside "waiting"); other keys are ignored.
    static Result<PowerRule> fromJson(const nlohmann::json& json, Json::DateForm form = Json::DateForm::iso8601);

    bool operator==(const PowerRule&) const = default;

private:
    std::optional<double> absentSince_;
    std::optional<Date> flying_;
    std::optional<double> lastRead_;
    std::optional<double> onClock_;
    std::optional<double> tryClock_;

    void endOutage();
    std::optional<PowerEvent> upsTransitions(const PowerReading& reading, Date now, double t);
    std::optional<PowerEvent> batteryTransitions(const PowerReading& reading, Date now);
    std::optional<PowerEvent> deliver(Date now, double t);
};

}  // namespace vorna
