// NetGuardEngine: probe results into link health, and health into failovers, returns and "everything down".
#include "VornaCore/netguard/NetGuardEngine.h"

#include <algorithm>
#include <limits>

namespace vorna {
namespace {

/// Counts grow by one per probe; a configured limit near the top of the range must not make them overflow.
std::int64_t incremented(std::int64_t count) {
    return count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
}

// The pointers point into `config.links`, so they hold only until that configuration is replaced
// or changed. The order of the list is kept, and the callers read it as the order of preference.
std::vector<const NetGuardLink*> enabledLinks(const NetGuardConfig& config) {
    std::vector<const NetGuardLink*> links;
    for (const auto& link : config.links) {
        if (link.enabled) links.push_back(&link);
    }
    return links;
}

// Disabled links count as listed too, so switching a link off does not lose its state.
bool listedLink(const NetGuardConfig& config, const std::string& id) {
    return std::any_of(config.links.begin(), config.links.end(), [&](const NetGuardLink& link) { return link.id == id; });
}

}  // namespace

NetGuardEngine::NetGuardEngine(NetGuardConfig config) : config_(std::move(config)) {}

// Gives a copy and adds no entry for an unknown id, so a caller that changes the state must store
// it back in `states_`.
NetGuardEngine::LinkState NetGuardEngine::stateOf(const std::string& id) const {
    const auto found = states_.find(id);
    return found == states_.end() ? LinkState{} : found->second;
}

// `active_` may name a link the new configuration lacks or disables; the next `decide` does not
// find it among the enabled links and chooses anew.
void NetGuardEngine::update(NetGuardConfig config) {
    config_ = std::move(config);
    std::erase_if(states_, [&](const auto& entry) { return !listedLink(config_, entry.first); });
    if (guardOff()) {
        active_.reset();
        everythingDown_ = false;
        // The wait before "everything down" then begins again with a later `decide` that has no
        // active link.
        startedAt_.reset();
    }
}

// Health, penalties and the active link stay, so waking alone causes no failover. The cleared
// `lastProbe` is what makes `due` list a link at once.
void NetGuardEngine::woke(double at) {
    for (const auto& link : config_.links) {
        LinkState state = stateOf(link.id);
        state.failures = 0;
        state.successes = 0;
        state.okSince.reset();
        state.lastProbe.reset();
        state.graceUntil = at + config_.grace;
        state.wakingUntil = at + config_.grace;
        states_[link.id] = state;
    }
    startedAt_ = at;
}

void NetGuardEngine::starting(double at, double window) {
    for (const auto& link : config_.links) {
        LinkState state = stateOf(link.id);
        state.wakingUntil = at + window;
        states_[link.id] = state;
    }
    // Dated so that the wait of `grace` in `decide` ends together with the window: with `at` 100,
    // a window of 90 and a grace of 30 this is 160, and 160 + 30 = 190 = 100 + 90.
    startedAt_ = at + window - config_.grace;
}

// A link without a state is skipped, as `due` lists it anyway. An interface that came back stays
// `absent` until its next probe is recorded; one that went away is recorded here without waiting
// for a probe.
void NetGuardEngine::presence(const std::string& id, bool present, double at) {
    const auto found = states_.find(id);
    if (found == states_.end()) return;
    if (present && found->second.health == NetGuardHealth::absent) {
        found->second.lastProbe.reset();
    } else if (!present && found->second.health != NetGuardHealth::absent) {
        record(id, NetGuardResult::absent, at);
    }
}

void NetGuardEngine::record(const std::string& id, NetGuardResult result, double at) {
    if (!listedLink(config_, id)) return;
    LinkState state = stateOf(id);
    const bool wasAbsent = state.health == NetGuardHealth::absent;
    // An interface that has just come back gets a grace period from its first bad probe, which
    // therefore already falls within it. The failure count left by the absence stays, so a failed
    // probe after the grace leads straight to `down`.
    if (wasAbsent && (result == NetGuardResult::failed || result == NetGuardResult::portal)) {
        state.graceUntil = at + config_.grace;
    }
    // Any result but `ok` ends the run of good probes, so a return has to earn its successes and
    // its hold from the start.
    const auto notGood = [&state](NetGuardHealth health, std::int64_t failures) {
        state.health = health;
        state.failures = failures;
        state.successes = 0;
        state.okSince.reset();
    };
    switch (result) {
    case NetGuardResult::ok:
        state.health = NetGuardHealth::ok;
        state.failures = 0;
        state.successes = incremented(state.successes);
        if (!state.okSince) state.okSince = at;
        break;
    case NetGuardResult::failed:
        if (state.graceUntil > at) {
            notGood(NetGuardHealth::unknown, state.failures);
        } else {
            // With `failuresToLeave` 3 the first and second failures give `suspect`, the third
            // `down`.
            const std::int64_t failures = incremented(state.failures);
            notGood(failures < config_.failuresToLeave ? NetGuardHealth::suspect : NetGuardHealth::down, failures);
        }
        break;
    case NetGuardResult::portal:
        if (state.graceUntil > at) {
            notGood(NetGuardHealth::unknown, state.failures);
        } else {
            // The count is raised to the limit at least: with a limit of 3 and no failures before,
            // it becomes 3, and a plain failure next gives 4 and `down`, not `suspect`.
            notGood(NetGuardHealth::portal, std::max(incremented(state.failures), config_.failuresToLeave));
        }
        break;
    case NetGuardResult::absent:
        if (state.wakingUntil > at) {
            notGood(NetGuardHealth::unknown, 0);
        } else {
            notGood(NetGuardHealth::absent, config_.failuresToLeave);
        }
        break;
    }
    state.lastProbe = at;
    states_[id] = state;
}

// Only failovers count here, not returns or manual changes. The stronger factor is tested first:
// six failovers spread over 25 minutes give tenfold even when just two lie within `flapWindow`.
// Both limits are strict, so one exactly 600 seconds old has left the shorter window.
double NetGuardEngine::returnHold(double at) const {
    const auto recent = std::count_if(failovers_.begin(), failovers_.end(),
                                      [&](double time) { return at - time < flapStable; });
    const auto veryRecent = std::count_if(failovers_.begin(), failovers_.end(),
                                          [&](double time) { return at - time < flapWindow; });
    if (veryRecent >= 5 || recent >= 6) return config_.returnHold * 10;
    if (veryRecent >= 3) return config_.returnHold * 3;
    return config_.returnHold;
}

std::vector<NetGuardEvent> NetGuardEngine::decide(double at, Date date) {
    // This must come before `enabledLinks`, whose pointers would dangle if the configuration were
    // replaced later.
    config_ = config_.current(date);
    std::vector<NetGuardEvent> events;
    const auto give = [&](NetGuardEvent::Kind kind, std::optional<std::string> from, std::optional<std::string> to,
                          std::optional<NetGuardResult> why = std::nullopt) {
        events.push_back({kind, std::move(from), std::move(to), why, date});
    };
    if (guardOff()) {
        active_.reset();
        everythingDown_ = false;
        return events;
    }
    const auto enabled = enabledLinks(config_);
    // An empty id equals no link's id, so no active link gives `enabled.end()`.
    const auto position = [&](const std::optional<std::string>& id) {
        return std::find_if(enabled.begin(), enabled.end(), [&](const NetGuardLink* link) { return link->id == id; });
    };

    // A pinned link is used whatever its health, and nothing below runs. A pin on a missing or
    // disabled link is passed over and the automatic choice goes on.
    if (config_.pinned && position(config_.pinned) != enabled.end()) {
        const std::string& pinned = *config_.pinned;
        if (active_ != pinned) {
            give(NetGuardEvent::Kind::manual, active_, pinned);
            active_ = pinned;
        }
        if (everythingDown_ && stateOf(pinned).health == NetGuardHealth::ok) {
            everythingDown_ = false;
            give(NetGuardEvent::Kind::restored, std::nullopt, pinned);
        }
        return events;
    }

    const auto activeAt = position(active_);
    const auto anyUsable = [&] {
        return std::any_of(enabled.begin(), enabled.end(),
                           [&](const NetGuardLink* link) { return usable(stateOf(link->id).health); });
    };
    if (activeAt == enabled.end()) {
        const auto first = std::find_if(enabled.begin(), enabled.end(),
                                        [&](const NetGuardLink* link) { return usable(stateOf(link->id).health); });
        // This choice gives no event. If everything was down, `restored` follows from a later
        // call, once the chosen link is `ok`.
        active_ = first == enabled.end() ? std::nullopt : std::optional<std::string>((*first)->id);
        if (!startedAt_) startedAt_ = at;
        if (!enabled.empty() && !active_ && !everythingDown_ && at - *startedAt_ >= config_.grace) {
            everythingDown_ = true;
            give(NetGuardEvent::Kind::allDown, std::nullopt, std::nullopt);
        }
        return events;
    }

    // A copy, as `active_` is reassigned below while the events still need the old id.
    const std::string current = *active_;
    const LinkState currentState = stateOf(current);
    if (!usable(currentState.health)) {
        const NetGuardLink* target = nullptr;
        const NetGuardLink* firstCandidate = nullptr;
        for (const NetGuardLink* link : enabled) {
            if (link->id == current) continue;
            const auto found = states_.find(link->id);
            if (found == states_.end() || found->second.health != NetGuardHealth::ok) continue;
            // The first good link is remembered even if penalized, and taken when no good link is
            // free of a penalty. With A penalized until 500 and B not, a failover at 400 goes to
            // B, but to A if B is not `ok`.
            if (!firstCandidate) firstCandidate = link;
            if (at >= found->second.penalizedUntil) {
                target = link;
                break;
            }
        }
        if (!target) target = firstCandidate;
        if (target) {
            const NetGuardResult why = currentState.health == NetGuardHealth::absent   ? NetGuardResult::absent
                                       : currentState.health == NetGuardHealth::portal ? NetGuardResult::portal
                                                                                       : NetGuardResult::failed;
            LinkState left = currentState;
            // Puts the link just left behind other good ones at the next failover; the automatic
            // return does not look at this.
            left.penalizedUntil = at + config_.penalty;
            states_[current] = left;
            active_ = target->id;
            // `returnHold` ignores times this old, so dropping them changes no result and keeps
            // the list short.
            std::erase_if(failovers_, [&](double time) { return !(at - time < flapStable); });
            failovers_.push_back(at);
            everythingDown_ = false;
            give(NetGuardEvent::Kind::failover, current, target->id, why);
        } else if (!everythingDown_ && !anyUsable()) {
            everythingDown_ = true;
            give(NetGuardEvent::Kind::allDown, current, std::nullopt);
        }
        return events;
    }

    if (everythingDown_ && currentState.health == NetGuardHealth::ok) {
        everythingDown_ = false;
        give(NetGuardEvent::Kind::restored, std::nullopt, current);
    }
    if (config_.autoReturn) {
        const double hold = returnHold(at);
        // Only links preferred to the active one are tried, best first. With a hold of 120 and
        // `okSince` 1000, a link with enough successes is taken from 1120 on; a threefold hold
        // makes that 1360.
        for (auto link = enabled.begin(); link != activeAt; ++link) {
            const LinkState state = stateOf((*link)->id);
            if (state.health == NetGuardHealth::ok && state.successes >= config_.successesToReturn && state.okSince &&
                at - *state.okSince >= hold) {
                active_ = (*link)->id;
                give(NetGuardEvent::Kind::back, current, (*link)->id);
                break;
            }
        }
    }
    return events;
}

std::vector<std::string> NetGuardEngine::due(double at) const {
    std::vector<std::string> ids;
    // A paused guard still probes, so only `enabled` is asked here.
    if (!config_.enabled) return ids;
    const auto enabled = enabledLinks(config_);
    const auto activeAt = std::find_if(enabled.begin(), enabled.end(),
                                       [&](const NetGuardLink* link) { return link->id == active_; });
    // Without a good active link, standby links are probed quickly too, since a failover needs one
    // that is `ok`. A pause empties `active_`, so without the test for it the whole pause would be
    // probed in a hurry.
    const bool hurry = !config_.paused && !config_.pinned &&
                       (!active_ || stateOf(*active_).health != NetGuardHealth::ok);
    for (auto link = enabled.begin(); link != enabled.end(); ++link) {
        const auto found = states_.find((*link)->id);
        if (found == states_.end() || !found->second.lastProbe) {
            ids.push_back((*link)->id);
            continue;
        }
        const LinkState& state = found->second;
        double period = config_.interval;
        if (hurry) {
            period = config_.suspectInterval;
        } else if ((*link)->id == active_) {
            period = (*link)->metered ? config_.meteredInterval : config_.interval;
        } else if (state.health == NetGuardHealth::suspect) {
            period = config_.suspectInterval;
        } else if ((*link)->metered && (activeAt == enabled.end() || link > activeAt)) {
            // Applies to metered links behind the active one, or when none is active. Those
            // preferred to it keep the plain interval, as a return depends on their good probes. A
            // period of 0 or less ends these standby probes after the first.
            period = config_.meteredStandbyInterval;
            if (period <= 0) continue;
        }
        if (at - *state.lastProbe >= period) ids.push_back((*link)->id);
    }
    return ids;
}

}  // namespace vorna
