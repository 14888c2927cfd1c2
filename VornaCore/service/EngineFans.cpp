// EngineService's fans: the owner's choices resolved each tick, a call only for a fan whose target changed,
// heartbeats while a fan is manual, the choice at launch and the return to automatic after a sleep.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/fans/FanChoices.h"
#include "VornaCore/fans/FanPreset.h"
#include "VornaCore/fans/FanSettings.h"
#include "VornaCore/fans/HeatRule.h"
#include "VornaCore/helper/FanHelperIDs.h"
#include "VornaCore/sampling/FanInfo.h"
#include "VornaCore/sampling/SensorReport.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorna {

void EngineService::start() {
    if (started_) return;
    started_ = true;
    const auto suite = this->suite();
    // Not restored: the fans stay with the system, and the stored choices wait until the owner changes them.
    if (!FanSettings::load(*suite).restoreAtLaunch) heldChoices_ = FanChoices::toJson(FanChoices::load(*suite)).dump();
    startNetGuard();
}

void EngineService::setFan(int fan, std::optional<double> rpm) {
    const auto reply = rpm ? options_.setFan(fan, "manual", *rpm) : options_.setFan(fan, "auto", 0);
    if (!reply.ok) {
        sayOnce("fan-helper", "fans: " + reply.message);
        return;
    }
    clear("fan-helper");
    fanStates_[fan] = rpm;
    say("fans: fan " + std::to_string(fan) + (rpm ? " at " + std::to_string(static_cast<long long>(*rpm)) + " rpm"
                                                   : std::string(" automatic")));
}

void EngineService::fans(const VornaSnapshot& snapshot, Defaults& suite, double uptime, double boot) {
    const auto settings = FanSettings::load(suite);
    auto choices = FanChoices::load(suite);
    const std::vector<FanInfo> noFans;
    const auto& fans = snapshot.sensors ? snapshot.sensors->fans : noFans;
    for (const auto& fan : fans) knownFans_.insert(fan.id);

    // A sleep: the lead of the clock that counts it grew. A lead that shrank (a clock that went back) is no
    // sleep, and the largest lead seen stays the base, so the clock's return is none either.
    const double lead = boot - uptime;
    const bool slept = lastBootLead_ && lead - *lastBootLead_ > sleepGap;
    if (!lastBootLead_ || lead > *lastBootLead_) lastBootLead_ = lead;
    if (slept && settings.autoAfterSleep) {
        say("fans: the machine slept; every fan goes back to automatic");
        for (const int fan : knownFans_) setFan(fan, std::nullopt);
        if (!choices.empty()) {
            if (const auto cleared = FanChoices::save(suite, {}); !cleared) {
                sayOnce("fan-choices", "fans: choices not cleared: " + cleared.error().message);
            }
        }
        heldChoices_.reset();
        choices.clear();
    }
    // The owner acted when the stored choices changed, or when a fan this service left automatic turned manual
    // (`fans set` of the very choice that was stored sets the fan without changing them).
    const bool setByOwner = std::any_of(fans.begin(), fans.end(), [this](const FanInfo& fan) {
        const auto state = fanStates_.find(fan.id);
        return fan.manual && state != fanStates_.end() && !state->second;
    });
    if (heldChoices_) {
        if (!setByOwner && FanChoices::toJson(choices).dump() == *heldChoices_) {
            choices.clear();
        } else {
            heldChoices_.reset();
        }
    }

    const auto celsius = snapshot.sensors ? (snapshot.sensors->cpuMaxCelsius ? snapshot.sensors->cpuMaxCelsius
                                                                              : snapshot.sensors->cpuCelsius)
                                          : std::nullopt;
    hot_ = HeatRule::active(hot_, celsius, settings.hotCelsius);
    for (const auto& fan : fans) {
        // A fan first seen under the system's control counts as automatic; one first seen manual is unknown
        // (held by someone else), so a choice takes it over and no choice leaves it be.
        if (!fanStates_.contains(fan.id) && !fan.manual) fanStates_[fan.id] = std::nullopt;
        const auto state = fanStates_.find(fan.id);
        const auto choice = choices.find(fan.id);
        std::optional<double> target;
        if (const auto* preset = choice == choices.end() ? nullptr : std::get_if<FanPreset>(&choice->second)) {
            target = FanTarget::of(settings.effective(*preset, hot_), fan.minRPM, fan.maxRPM, settings.boostPercent);
        } else if (choice != choices.end()) {
            target = std::get<double>(choice->second);
        } else if (state == fanStates_.end() || (!startedFans_ && heldChoices_)) {
            // No choice and not held by this service: left to whoever holds it, except at a start that gives
            // every fan back to the system.
            if (startedFans_ || !fan.manual) continue;
        }
        if (state != fanStates_.end() && state->second == target) continue;
        setFan(fan.id, target);
    }
    startedFans_ = true;

    const bool manual = std::any_of(fanStates_.begin(), fanStates_.end(), [](const auto& state) { return state.second.has_value(); });
    if (!manual) {
        lastHeartbeat_.reset();
    } else if (!lastHeartbeat_ || uptime - *lastHeartbeat_ >= FanHelperIDs::heartbeatEvery || uptime < *lastHeartbeat_) {
        lastHeartbeat_ = uptime;
        if (const auto beat = options_.heartbeat(); !beat) {
            sayOnce("fan-helper", "fans: " + beat.error().message);
        }
    }
}

}  // namespace vorna
