// PowerRule: the outage and battery transitions, the delivery step with its retries, outcomes and the JSON form.
#include "VornaCore/power/PowerRule.h"

#include "VornaCore/power/PowerReading.h"

#include <algorithm>
#include <ctime>

namespace vorna {

namespace {

using Kind = PowerEvent::Kind;

/// An event of the reading with the fields every raised event shares.
PowerEvent eventOf(Kind kind, const PowerReading& reading, Date since, std::int64_t lowest, Date now) {
    // The fields `until` and `offSince` are not set here; `upsTransitions` adds them to the event
    // that ends an outage.
    PowerEvent event;
    event.kind = kind;
    event.percent = reading.percent;
    event.minutesLeft = reading.minutesLeft;
    if (reading.shutdown) event.shutdownPercent = reading.shutdown->percent;
    event.charging = reading.charging;
    event.since = since;
    event.lowest = lowest;
    event.at = now;
    return event;
}

Error badRuleKey(std::string_view key) {
    return Error{"power rule: \"" + std::string(key) + "\" is missing or not valid"};
}

}  // namespace

double PowerRule::clock() {
    timespec now{};
    // This clock does not jump when the system time is set, so waits measured with it stay right
    // across a time change. Its values mean something only as differences within one boot.
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// This forgets the outage but not the event in `waiting`, which may still have to go out. `lowest`
// returns to 100 so that the next outage's minimum starts from the top.
void PowerRule::endOutage() {
    onSince.reset();
    onClock_.reset();
    lowest = 100;
    lost = low = down = told = false;
    lastOnBattery.reset();
}

std::optional<PowerEvent> PowerRule::update(const std::optional<PowerReading>& reading, Date now,
                                            std::optional<double> clockValue) {
    // Only differences of `t` are used. One rule must therefore get its values from the same
    // source on every call, since a monotonic value and a date in seconds have different origins.
    const double t = clockValue.value_or(now.since2001());
    const bool isUps = reading && reading->kind == PowerReading::Kind::ups;

    // Presence: a battery reading while an outage is followed means the UPS left the list of sources.
    if (reading && (isUps || !onSince)) {
        // This concerns an outage not yet announced whose UPS vanished and is now back. After a
        // gap longer than `blinkGap`, or with no earlier UPS reading in this object, the count
        // starts afresh, so the unseen time does not help to reach `lostAfter`. A shorter gap
        // keeps the running count.
        if (!lost && onSince && absentSince_ && (!lastRead_ || t - *lastRead_ > blinkGap)) {
            onSince.reset();
            onClock_.reset();
            lowest = 100;
        }
        absentSince_.reset();
    } else {
        if (!absentSince_) absentSince_ = t;
        // An announced outage is dropped once its UPS has been gone for `absentAfter`. No end
        // event is raised, since nothing shows that mains came back, and an outage event still
        // waiting goes with it.
        if (lost && t - *absentSince_ >= absentAfter) {
            endOutage();
            if (waiting && PowerEvent::isOutage(waiting->kind)) waiting.reset();
        }
    }

    if (reading) {
        std::optional<PowerEvent> raised;
        if (isUps) {
            lastRead_ = t;
            raised = upsTransitions(*reading, now, t);
        } else {
            raised = batteryTransitions(*reading, now);
        }
        // There is one waiting slot, so a newer event replaces an older one that was not
        // delivered. Clearing the retry state lets `deliver` hand the new event out without
        // waiting for the old one's next try.
        if (raised) {
            waiting = std::move(raised);
            waitingSince = now;
            lastTry.reset();
            tryClock_.reset();
            tries.reset();
            reached.reset();
        }
    }

    // A waiting `lost` goes out with the latest charge.
    if (waiting && waiting->kind == Kind::lost && isUps && reading->onBattery && onSince && waiting->since == *onSince) {
        waiting->percent = reading->percent;
        waiting->minutesLeft = reading->minutesLeft;
        waiting->lowest = std::min(reading->percent, lowest);
    }
    // This runs even without a reading, so retries go on while no power source can be read.
    return deliver(now, t);
}

std::optional<PowerEvent> PowerRule::upsTransitions(const PowerReading& reading, Date now, double t) {
    // A UPS that calls for the shut-down takes the machine down even on mains (a forced shut-down).
    if (!reading.onBattery && !reading.shutdownFlag) {
        std::optional<PowerEvent> end;
        // An outage that ended before it was announced ends silently. Otherwise `told` chooses the
        // kind: `back` when the start reached somebody, `wasOut` when it did not.
        if (lost && onSince) {
            end = eventOf(told ? Kind::back : Kind::wasOut, reading, *onSince, std::min(reading.percent, lowest), now);
            end->until = now;
            // A long gap since the last reading on battery means nothing was recorded in between,
            // so the event carries the time of that reading. The event must be complete before
            // `endOutage` clears the fields it is built from.
            if (lastOnBattery && now - *lastOnBattery > offAfter) end->offSince = lastOnBattery;
        }
        endOutage();
        return end;
    }

    if (!onSince) onClock_ = t;
    const Date start = onSince.value_or(now);
    onSince = start;
    // The clock mark is absent when the outage was restored from JSON; the duration then comes
    // from the dates, so time already spent on battery still counts after a restart.
    const double onBatteryFor = onClock_ ? t - *onClock_ : now - start;
    lastOnBattery = now;
    lowest = std::min(lowest, reading.percent);
    const bool isLow =
        reading.percent <= lowPercent || (reading.minutesLeft && *reading.minutesLeft <= lowMinutes);
    bool levelReached = reading.shutdownFlag;
    if (const auto& levels = reading.shutdown) {
        // Each level is optional and one match is enough; an absent level or an unknown remaining
        // time never matches. With `afterMinutes` at 10, the last test holds from 600 s on
        // battery.
        levelReached = levelReached || (levels->percent && reading.percent <= *levels->percent) ||
                       (levels->minutesLeft && reading.minutesLeft && *reading.minutesLeft <= *levels->minutesLeft) ||
                       (levels->afterMinutes && onBatteryFor >= static_cast<double>(*levels->afterMinutes) * 60);
    }

    // Even a reached level waits until the outage is announced or has lasted `lostAfter`, so a
    // short flicker raises no shut-down. Setting all three flags keeps `lost` and `low` from
    // following in the same outage, and `down` keeps this event from repeating.
    if (levelReached && !down && (lost || onBatteryFor >= lostAfter)) {
        lost = low = down = true;
        return eventOf(Kind::shutdown, reading, start, lowest, now);
    }
    if (!lost) {
        if (onBatteryFor < lostAfter) return std::nullopt;
        lost = true;
        // An outage that is already low when announced raises only `lost`, which carries the
        // charge; a separate `low` comes only if the charge falls later.
        low = isLow;
        return eventOf(Kind::lost, reading, start, lowest, now);
    }
    if (isLow && !low) {
        low = true;
        return eventOf(Kind::low, reading, start, lowest, now);
    }
    return std::nullopt;
}

std::optional<PowerEvent> PowerRule::batteryTransitions(const PowerReading& reading, Date now) {
    if (reading.onBattery && reading.percent < batteryRearmPercent) {
        // Between the low limit and the rearm limit nothing changes, so a charge that wavers
        // around the low limit raises one event and not a series.
        if (reading.percent > batteryLowPercent || batteryTold) return std::nullopt;
        batteryTold = true;
        return eventOf(Kind::batteryLow, reading, now, reading.percent, now);
    }
    // The battery is off duty or charged enough: the next fall may be told again, and a warning
    // that has not gone out is dropped because it no longer holds.
    batteryTold = false;
    if (waiting && waiting->kind == Kind::batteryLow) waiting.reset();
    return std::nullopt;
}

std::optional<PowerEvent> PowerRule::deliver(Date now, double t) {
    if (!waiting) return std::nullopt;
    if (waitingSince && now - *waitingSince > giveUpAfter) {
        waiting.reset();
        return std::nullopt;
    }
    // The answer to an outage's start decides between `back` and `wasOut`, so its end waits for it.
    if (flying_ && PowerEvent::isEnd(waiting->kind)) return std::nullopt;
    if (lastTry) {
        // After a restore from JSON only the date of the last try is known, so the wait is
        // measured by dates until the next try sets the clock mark.
        const double elapsed = tryClock_ ? t - *tryClock_ : now - *lastTry;
        const std::int64_t handedOut = tries.value_or(1);
        // After the first hand-out the wait is `retrySchedule[0]`, after the second
        // `retrySchedule[1]`. The clamp repeats the last wait once the schedule is used up, until
        // `giveUpAfter` ends the tries.
        const auto step = static_cast<std::size_t>(
            std::clamp<std::int64_t>(handedOut - 1, 0, static_cast<std::int64_t>(retrySchedule.size()) - 1));
        if (retrySchedule[step] > elapsed) return std::nullopt;
    }
    lastTry = now;
    tryClock_ = t;
    tries = tries.value_or(0) + 1;
    // The event stays in `waiting` after it is handed out; `result` removes it on success. Until
    // then this mark holds back the outage's end event.
    if (PowerEvent::isOutage(waiting->kind)) flying_ = waiting->since;
    return waiting;
}

void PowerRule::result(const PowerEvent& event, const std::set<std::string>& reachedNow, bool missed) {
    if (PowerEvent::isOutage(event.kind)) {
        flying_.reset();
        // One recipient reached is enough to count the outage as told, even if others were missed.
        // The start time is compared because a late result may belong to an earlier outage than
        // the current one.
        if (!missed || !reachedNow.empty()) {
            if (onSince && event.since == *onSince) {
                told = true;
            } else if (waiting && waiting->kind == Kind::wasOut && waiting->since == event.since) {
                // The owner did hear of the outage after all: its end goes out as `back`, at once.
                waiting->kind = Kind::back;
                lastTry.reset();
                tryClock_.reset();
                tries.reset();
            }
        }
    }
    // The event is recognised by kind and start, not by full equality, since `update` may have
    // refreshed its charge while the delivery was running. A result for an event that was replaced
    // meanwhile leaves the new one alone.
    if (waiting && waiting->kind == event.kind && waiting->since == event.since) {
        if (missed) {
            // The names add up over the tries, and the set keeps a repeated one single.
            if (!reached) reached.emplace();
            reached->insert(reachedNow.begin(), reachedNow.end());
        } else {
            waiting.reset();
        }
    }
}

nlohmann::json PowerRule::toJson(Json::DateForm form) const {
    // The clock marks and `flying_` are not stored: clock values are useless after a reboot, and a
    // restored rule measures by the stored dates instead.
    nlohmann::json json{{"lowest", lowest}, {"lost", lost}, {"low", low}, {"down", down},
                        {"batteryTold", batteryTold}, {"told", told}};
    Json::put(json, "onSince", onSince, form);
    if (waiting) json["waiting"] = waiting->toJson(form);
    Json::put(json, "waitingSince", waitingSince, form);
    Json::put(json, "lastTry", lastTry, form);
    Json::put(json, "tries", tries);
    if (reached) json["reached"] = std::vector<std::string>(reached->begin(), reached->end());
    Json::put(json, "lastOnBattery", lastOnBattery, form);
    return json;
}

Result<PowerRule> PowerRule::fromJson(const nlohmann::json& json, Json::DateForm form) {
    if (!json.is_object()) return Error{"power rule: not an object"};
    PowerRule rule;
    const auto lowest = Json::get<std::int64_t>(json, "lowest");
    if (!lowest) return badRuleKey("lowest");
    rule.lowest = *lowest;
    // The flags are required, unlike the dates and the retry state below, so a missing one fails
    // the read under its own key instead of passing as false.
    const std::pair<const char*, bool PowerRule::*> flags[] = {{"lost", &PowerRule::lost},
                                                                {"low", &PowerRule::low},
                                                                {"down", &PowerRule::down},
                                                                {"batteryTold", &PowerRule::batteryTold},
                                                                {"told", &PowerRule::told}};
    for (const auto& [key, field] : flags) {
        const auto value = Json::get<bool>(json, key);
        if (!value) return badRuleKey(key);
        rule.*field = *value;
    }
    if (const auto found = json.find("waiting"); found != json.end() && !found->is_null()) {
        auto event = PowerEvent::fromJson(*found, form);
        if (!event) return Error{"power rule: \"waiting\": " + event.error().message};
        rule.waiting = std::move(*event);
    }
    std::optional<std::vector<std::string>> reached;
    if (!Json::readOptionalDate(json, "onSince", form, rule.onSince)) return badRuleKey("onSince");
    if (!Json::readOptionalDate(json, "waitingSince", form, rule.waitingSince)) return badRuleKey("waitingSince");
    if (!Json::readOptionalDate(json, "lastTry", form, rule.lastTry)) return badRuleKey("lastTry");
    if (!Json::readOptional(json, "tries", rule.tries)) return badRuleKey("tries");
    if (!Json::readOptional(json, "reached", reached)) return badRuleKey("reached");
    if (!Json::readOptionalDate(json, "lastOnBattery", form, rule.lastOnBattery)) return badRuleKey("lastOnBattery");
    // An empty list gives an empty set, while a missing key leaves `reached` absent, so both
    // states survive a round trip.
    if (reached) rule.reached.emplace(reached->begin(), reached->end());
    return rule;
}

}  // namespace vorna
