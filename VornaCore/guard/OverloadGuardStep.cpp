// OverloadGuard's decision: the phases of one sample, the slowing state machine and the release order.
#include "VornaCore/guard/GuardPhases.h"

#include "VornaCore/store/GuestJobs.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace vorna {
namespace {

using GuardPhases::sorted;

// Unbroken heat needed to start slowing, and also to call off a release that was not forced.
constexpr double hotBeforeSlowing = 6;
constexpr double calmBeforeRelease = 60;
constexpr double slowingBeforeForcedRelease = 900;
// Runs from the start of a forced release. Until it ends no new slowing begins and heat cannot
// stop the release; with 30 between trees, that leaves room for at most 20 trees.
constexpr double holdOff = 600;
constexpr double betweenReleaseTicks = 30;
// Compared with the sum over all demoted processes: two of them with one ready thread each are
// enough.
constexpr std::int64_t readyThreadsThatKeepBusy = 2;

/// What the turn holders' simulator devices add to the decision.
struct TurnDevices {
    std::unordered_set<std::int32_t> processes;  ///< every process of those devices' trees
    std::unordered_set<std::int32_t> roots;      ///< their launchd_sim processes
};

// Builds both of the guard's maps anew for each sample, so holders that have ended drop out. The
// devices noted for a holder last time are carried into this search, and the result is the union
// over all holders.
TurnDevices rebuildTurnDevices(OverloadGuard& guard, const OverloadGuard::Readings& readings,
                               const std::unordered_set<std::int32_t>& turnHolders) {
    TurnDevices turn;
    std::set<std::string> booted;
    for (const auto& sample : readings.tasks) {
        // A device counts as booted while some process in the sample yields its UDID.
        if (auto udid = OverloadGuard::simulatorUDID(sample)) booted.insert(std::move(*udid));
    }
    std::map<std::int32_t, std::vector<std::string>> udids;
    std::map<std::int32_t, std::vector<std::int32_t>> devices;
    for (const std::int32_t holder : sorted(turnHolders)) {
        const auto tree = OverloadGuard::treePids({holder}, readings.tasks);
        std::vector<ProcessSample> users;
        for (const auto& sample : readings.tasks) {
            if (tree.contains(sample.pid)) users.push_back(sample);
        }
        std::set<std::string> known;
        if (guard.turnUDIDs) {
            if (const auto before = guard.turnUDIDs->find(holder); before != guard.turnUDIDs->end()) {
                for (const auto& udid : before->second) {
                    // Remembered devices that are no longer booted are forgotten here.
                    if (booted.contains(udid)) known.insert(udid);
                }
            }
        }
        const auto found = OverloadGuard::devicesInUse(readings.tasks, users, known, readings.deviceNames);
        // A holder without devices gets no entry in either map.
        if (found.devices.empty()) continue;
        udids[holder] = std::vector<std::string>(found.devices.begin(), found.devices.end());
        auto& roots = devices[holder];
        for (const auto& [root, name] : found.names) {
            roots.push_back(root);
            turn.roots.insert(root);
        }
        for (const auto& sample : found.samples) turn.processes.insert(sample.pid);
    }
    // An empty map is stored as none. For turnDevices this matters to worthKeeping, which tests
    // only whether a value is present and would otherwise keep the file.
    guard.turnUDIDs = udids.empty() ? std::nullopt : std::optional(std::move(udids));
    guard.turnDevices = devices.empty() ? std::nullopt : std::optional(std::move(devices));
    return turn;
}

/// The start ticks of the process each pid of the Step's lists means, and those of every process the record
/// still names: as `known` (the record's, for processes still the ones it meant) holds them, else as read now.
void keepTicks(OverloadGuard& guard, OverloadGuard::Step& step, const OverloadGuard::StartTicks& known,
               const OverloadGuard::Readings& readings) {
    // The record's ticks come first; step has already removed from `known` the pids that changed
    // hands. A pid found in neither place gets no ticks and stays in its list, but apply will pass
    // over it.
    const auto ticksOf = [&](std::int32_t pid) -> std::optional<std::uint64_t> {
        if (const auto found = known.find(pid); found != known.end()) return found->second;
        if (!readings.startTicks) return std::nullopt;
        if (const auto found = readings.startTicks->find(pid); found != readings.startTicks->end()) return found->second;
        return std::nullopt;
    };
    for (const auto* list : {&step.demote, &step.restore, &step.pause, &step.resume, &step.limit, &step.unlimit,
                             &step.guestLimit}) {
        for (const std::int32_t pid : *list) {
            if (const auto ticks = ticksOf(pid)) step.startTicks.insert_or_assign(pid, *ticks);
        }
    }
    // Collected afresh from the pids the record names at this moment, so it must run after the
    // last change to the record. Each return of step has this call just before it.
    OverloadGuard::StartTicks kept;
    for (const std::int32_t pid : guard.namedPids()) {
        if (const auto ticks = ticksOf(pid)) kept.emplace(pid, *ticks);
    }
    guard.startTicks = kept.empty() ? std::nullopt : std::optional(std::move(kept));
}

}  // namespace

// Changes the record and returns what is to be done, without signalling any process; carrying it
// out is left to apply and the caller. The phases depend on their order: ended pids are pruned
// before anything is counted or given back, and protection follows release and pausing, so it
// works on what they leave.
OverloadGuard::Step OverloadGuard::step(const Readings& readings) {
    Step result;
    const Date now = readings.now;
    const auto& tasks = readings.tasks;

    // 1. Live pids and AI processes. A pid the record names with other start ticks than the sample's now names
    // another process: the one the record meant has ended, and its pid is not live for the record.
    StartTicks known = startTicks.value_or(StartTicks{});
    std::unordered_set<std::int32_t> live;
    live.reserve(tasks.size());
    // If the record has pid 412 with ticks 900 and the sample reads 1500, 412 leaves `known` and
    // is not live, so phase 7 drops it. The new process stays in `tasks` and may be demoted in
    // this same step under its own ticks. Where either side has no ticks, the pid is taken as the
    // same process.
    for (const auto& sample : tasks) {
        const auto recorded = known.find(sample.pid);
        if (readings.startTicks && recorded != known.end()) {
            const auto read = readings.startTicks->find(sample.pid);
            if (read != readings.startTicks->end() && read->second != recorded->second) {
                known.erase(recorded);
                continue;
            }
        }
        live.insert(sample.pid);
    }
    std::vector<ProcessSample> ai = aiTasks(tasks);
    // Taken before the simulator devices join `ai` below, so the ceilings phase receives the AI
    // processes without them.
    const std::vector<ProcessSample> aiFirst = withoutOwnProcesses(ai);

    // 2. Turn holders: the queue's running turns that are not guest jobs.
    const auto guests = readings.guests ? *readings.guests : GuestJobs::pids(readings.store);
    std::unordered_set<std::int32_t> turnHolders;
    for (const std::int32_t pid : readings.running) {
        if (!guests.contains(pid)) turnHolders.insert(pid);
    }

    // 3. and 4. Simulator devices of the turn holders and of the AI processes.
    const bool watchDevices = readings.simulators && readings.enabled;
    TurnDevices turn;
    if (watchDevices && !turnHolders.empty()) {
        turn = rebuildTurnDevices(*this, readings, turnHolders);
    } else {
        turnUDIDs.reset();
        turnDevices.reset();
    }
    std::map<std::int32_t, std::string> deviceRootNames;
    if (watchDevices) {
        auto found = devicesInUse(tasks, ai, aiDevices, readings.deviceNames);
        aiDevices = std::move(found.devices);
        std::unordered_set<std::int32_t> aiPidsSoFar;
        for (const auto& sample : ai) aiPidsSoFar.insert(sample.pid);
        for (auto& sample : found.samples) {
            // A device process may already be in `ai`; the insert result keeps it from being
            // listed twice.
            if (aiPidsSoFar.insert(sample.pid).second) ai.push_back(std::move(sample));
        }
        deviceRootNames = std::move(found.names);
    } else {
        aiDevices.clear();
    }

    // 5. AI processes without own.
    const std::vector<ProcessSample> aiWithoutOwn = withoutOwnProcesses(ai);
    std::unordered_set<std::int32_t> aiPids;
    for (const auto& sample : aiWithoutOwn) aiPids.insert(sample.pid);

    // 6. Ceilings.
    GuardPhases::ceilings(*this, result, readings, live, aiFirst, guestOwners(guests, tasks));

    // 7. Pruning.
    std::erase_if(demoted, [&live](std::int32_t pid) { return !live.contains(pid); });
    // Ended pids leave their trees first, so that the next line can drop the trees this has
    // emptied.
    for (auto& tree : paused) std::erase_if(tree.pids, [&live](std::int32_t pid) { return !live.contains(pid); });
    std::erase_if(paused, [](const Paused& tree) { return tree.pids.empty(); });
    std::erase_if(cooldowns, [now](const auto& entry) { return !(entry.second > now); });

    // 8. Switched off: give everything back and forget all but the ceilings.
    if (!readings.enabled) {
        // Pruning came first, so only pids still live go into these lists.
        result.restore = sorted(demoted);
        for (const auto& tree : paused) result.resume.insert(result.resume.end(), tree.pids.begin(), tree.pids.end());
        if (slowing) result.events.push_back(Event::restored(static_cast<std::int64_t>(demoted.size())));
        for (const auto& tree : paused) result.events.push_back(Event::resumed(tree, false));
        // The lists and events are already filled from the old record, which can now be replaced.
        // Whatever is not copied here, including spells, hold-off, cooldowns and remembered
        // devices, returns to its default.
        OverloadGuard fresh;
        fresh.limited = std::move(limited);
        fresh.ceilingMB = ceilingMB;
        fresh.guestCeilingMB = guestCeilingMB;
        *this = std::move(fresh);
        // `known` was copied from the record before it was replaced, so the pids being given back
        // still get their ticks.
        keepTicks(*this, result, known, readings);
        return result;
    }

    // 9. Spells of heat and calm.
    const bool hot = readings.level >= LoadLevel::overloaded;
    if (hot) {
        // Only the first hot sample sets the time; later ones leave it, so the spell keeps its
        // length.
        if (!hotSince) hotSince = now;
        calmSince.reset();
    } else {
        hotSince.reset();
        if (!calmSince) calmSince = now;
    }
    if (demotedAt) std::erase_if(*demotedAt, [this](const auto& entry) { return !demoted.contains(entry.first); });
    // Cleared before phases 10 and 13, which read the mere presence of a hold-off as still in
    // force.
    if (holdOffUntil && *holdOffUntil <= now) holdOffUntil.reset();

    // 10. Start of slowing.
    bool slowingNow = slowing;
    // Heat first seen at 100 starts slowing at a sample taken at 106 or later, unless a hold-off
    // is running.
    if (!slowing && !holdOffUntil && hotSince && now - *hotSince >= hotBeforeSlowing) {
        slowing = true;
        slowingSince = now;
        slowingNow = true;
    }

    // 11. Demoted processes that still have work ready keep the calm spell from running.
    if (slowingNow && readings.level != LoadLevel::ok) {
        const auto byPid = index(tasks);
        std::int64_t ready = 0;
        for (const std::int32_t pid : demoted) {
            // The callback, when given, takes the place of the count in the sample; a process with
            // neither adds 0.
            if (readings.readyThreads) {
                ready += readings.readyThreads(pid);
            } else if (const auto found = byPid.find(pid); found != byPid.end()) {
                ready += found->second->readyThreads.value_or(0);
            }
        }
        // The next sample without heat starts the calm spell again from zero.
        if (ready >= readyThreadsThatKeepBusy) calmSince.reset();
    }

    // 12. Start of the release: forced after long slowing, else after a long calm.
    if (slowingNow && paused.empty() && !releasingSince) {
        // Slowing that began at 0 is given back from 900 even under heat, with the hold-off
        // lasting until 1500. Clearing lastRelease lets the first tree go in this same step.
        if (slowingSince && now - *slowingSince >= slowingBeforeForcedRelease) {
            releasingSince = now;
            lastRelease.reset();
            holdOffUntil = now + holdOff;
        } else if (calmSince && now - *calmSince >= calmBeforeRelease) {
            // No hold-off is set here, and that is how phase 13 tells this release from a forced
            // one.
            releasingSince = now;
            lastRelease.reset();
        }
    }

    // 13. Renewed heat calls off a release that was not forced.
    if (releasingSince && !holdOffUntil && hotSince && now - *hotSince >= hotBeforeSlowing) {
        // Slowing itself goes on, and with no release running phase 17 demotes the trees already
        // given back again. The count is cleared so that the next release starts its own.
        releasingSince.reset();
        releasedCount.reset();
    }

    // 14. Protected: the turn holders' trees and their simulator devices.
    auto protectedPids = treePids(turnHolders, tasks);
    protectedPids.insert(turn.processes.begin(), turn.processes.end());

    // 15. Release.
    if (releasingSince) {
        // Phase 17 demotes nothing during a release, so children that appeared meanwhile are added
        // here to be restored with their parents. Passes repeat until nothing changes, since a
        // grandchild may be listed before its parent: with 10 demoted and the order 12 (child of
        // 11), 11 (child of 10), the first pass adds 11 and the second 12.
        for (bool changed = true; changed;) {
            changed = false;
            for (const auto& sample : aiWithoutOwn) {
                if (demoted.contains(sample.pid) || protectedPids.contains(sample.pid) || !demoted.contains(sample.ppid)) {
                    continue;
                }
                demoted.insert(sample.pid);
                if (demotedAt) {
                    // The child takes its parent's time, so it does not make the tree look newly
                    // demoted to treeToRelease.
                    if (const auto parent = demotedAt->find(sample.ppid); parent != demotedAt->end()) {
                        (*demotedAt)[sample.pid] = parent->second;
                    }
                }
                changed = true;
            }
        }
        // One tree per interval; with lastRelease empty the first goes at once.
        if (paused.empty() && (!lastRelease || now - *lastRelease >= betweenReleaseTicks)) {
            lastRelease = now;
            const auto tree = treeToRelease(ai, demoted, demotedAt);
            if (!tree.empty()) {
                result.restore = sorted(tree);
                for (const std::int32_t pid : tree) demoted.erase(pid);
                // Saturating: the count may come from a damaged file.
                const auto given = static_cast<std::int64_t>(tree.size());
                // With a stored count one below the maximum and 3 given back, the sum stops at the
                // maximum instead of overflowing.
                const std::int64_t before = releasedCount.value_or(0);
                releasedCount = before > std::numeric_limits<std::int64_t>::max() - given
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : before + given;
            }
            // Also reached when the remaining demoted processes ended by themselves. holdOffUntil
            // is left alone, so after a forced release new slowing still has to wait.
            if (demoted.empty()) {
                result.events.push_back(Event::restored(releasedCount.value_or(0)));
                slowing = false;
                slowingSince.reset();
                releasingSince.reset();
                lastRelease.reset();
                releasedCount.reset();
            }
        }
    }

    // 16. Stopping and continuing trees.
    GuardPhases::pauses(*this, result, readings, ai, deviceRootNames, turn.roots);

    // 17. Protection and demotion.
    std::set<std::int32_t> unprotected;
    // Despite its name, `unprotected` gathers protected pids that were demoted until now and need
    // restoring.
    for (const std::int32_t pid : protectedPids) {
        if (demoted.erase(pid) > 0) unprotected.insert(pid);
    }
    std::set<std::int32_t> newlyProtected;
    // Each protected pid gets one restore when it enters protection during slowing, even if this
    // record did not demote it; `boosted` remembers it so that later samples do not repeat the
    // call.
    if (slowingNow || slowing) {
        for (const std::int32_t pid : protectedPids) {
            if ((!boosted || !boosted->contains(pid)) && !unprotected.contains(pid)) newlyProtected.insert(pid);
        }
    }
    if (!unprotected.empty() || !newlyProtected.empty()) {
        // The set joins these with the tree released in phase 15, without duplicates and in
        // ascending order.
        std::set<std::int32_t> restore(result.restore.begin(), result.restore.end());
        restore.insert(unprotected.begin(), unprotected.end());
        restore.insert(newlyProtected.begin(), newlyProtected.end());
        result.restore.assign(restore.begin(), restore.end());
    }
    if (!slowing) {
        boosted.reset();
        keepTicks(*this, result, known, readings);
        return result;
    }
    // Replaced rather than added to, so a pid that leaves protection and comes back is restored
    // again.
    boosted = protectedPids.empty() ? std::nullopt
                                    : std::optional(std::set<std::int32_t>(protectedPids.begin(), protectedPids.end()));
    if (!releasingSince) {
        std::set<std::int32_t> newDemotions;
        for (const std::int32_t pid : aiPids) {
            if (!demoted.contains(pid) && !protectedPids.contains(pid)) newDemotions.insert(pid);
        }
        // Tested before the new pids are added: only the first demotion into an empty set is
        // announced, not later arrivals, and the event goes ahead of those already collected.
        if (demoted.empty() && !newDemotions.empty()) {
            result.events.insert(result.events.begin(), Event::slowed(static_cast<std::int64_t>(newDemotions.size())));
        }
        result.demote.assign(newDemotions.begin(), newDemotions.end());
        // A record that held demoted pids without times gets them only for the new ones;
        // treeToRelease copes with the gaps.
        if (!newDemotions.empty() && !demotedAt) demotedAt.emplace();
        for (const std::int32_t pid : newDemotions) {
            demoted.insert(pid);
            (*demotedAt)[pid] = now;
        }
    }
    keepTicks(*this, result, known, readings);
    return result;
}

// Picks the tree that was demoted last, judged by the earliest time among its members. With root
// 200 holding times 50 and 90, and root 300 holding 70, the keys are 50 and 70, so the tree of 300
// goes first.
std::unordered_set<std::int32_t> OverloadGuard::treeToRelease(std::span<const ProcessSample> ai,
                                                              const std::set<std::int32_t>& demoted,
                                                              const std::optional<std::map<std::int32_t, Date>>& demotedAt) {
    const auto byPid = index(ai);
    std::map<std::int32_t, std::unordered_set<std::int32_t>> groups;
    for (const std::int32_t pid : demoted) groups[rootPid(pid, byPid)].insert(pid);
    std::optional<std::tuple<Date, std::int32_t>> best;
    for (const auto& [root, pids] : groups) {
        std::optional<Date> earliest;
        if (demotedAt) {
            for (const std::int32_t pid : pids) {
                if (const auto at = demotedAt->find(pid); at != demotedAt->end()) {
                    earliest = earliest ? std::min(*earliest, at->second) : at->second;
                }
            }
        }
        // A tree without any known time counts as the oldest and is released last. Equal times are
        // settled by the higher root pid.
        const std::tuple<Date, std::int32_t> key{earliest.value_or(Date::distantPast()), root};
        if (!best || key > *best) best = key;
    }
    // Empty only when nothing is demoted; otherwise the chosen root is a key of `groups`, so the
    // lookup below finds it.
    if (!best) return {};
    return groups.at(std::get<1>(*best));
}

}  // namespace vorna
