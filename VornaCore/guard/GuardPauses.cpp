// GuardPauses: stopping the biggest AI tree under memory distress, continuing stopped trees, the owner's continue.
#include "VornaCore/guard/GuardPhases.h"

#include <algorithm>

namespace vorna {
namespace {

constexpr double distressSwapOuts = 1000;
// Between 200 and 1000 swap-outs the machine is neither in distress nor safe, and both clocks are
// reset.
constexpr double safeSwapOuts = 200;
constexpr double distressBeforeStop = 15;
constexpr double betweenStops = 30;
constexpr double safeBeforeContinue = 30;
constexpr double cooldown = 600;
constexpr std::uint64_t smallestTree = 1073741824;

}  // namespace

void GuardPhases::pauses(OverloadGuard& guard, OverloadGuard::Step& step, const OverloadGuard::Readings& readings,
                         std::span<const ProcessSample> ai, const std::map<std::int32_t, std::string>& deviceNames,
                         const std::unordered_set<std::int32_t>& turnDeviceRoots) {
    const Date now = readings.now;
    const bool critical = readings.pressure == "critical";
    if (critical || readings.swapOuts > distressSwapOuts) {
        // Set only at the first distressed reading, so it measures an unbroken stretch; one calmer
        // reading starts the count anew.
        if (!guard.deadlySince) guard.deadlySince = now;
    } else {
        guard.deadlySince.reset();
    }
    if (!critical && readings.swapOuts < safeSwapOuts) {
        if (!guard.safeSince) guard.safeSince = now;
    } else {
        guard.safeSince.reset();
    }

    std::vector<OverloadGuard::Paused> stillPaused;
    for (auto& tree : guard.paused) {
        const double held = now - tree.since;
        // A tree is continued after the longest pause even if distress lasts, so that none stays
        // stopped without end.
        const bool timeUp = held >= OverloadGuard::longestPause;
        const bool safeLongEnough = guard.safeSince && now - *guard.safeSince >= safeBeforeContinue;
        if (!timeUp && !safeLongEnough) {
            stillPaused.push_back(std::move(tree));
            continue;
        }
        // When both reasons hold, safety counts: only a tree continued in spite of missing safety
        // gets a cooldown, which keeps the code below from stopping it again at once.
        const bool byTime = timeUp && !safeLongEnough;
        step.resume.insert(step.resume.end(), tree.pids.begin(), tree.pids.end());
        if (byTime) guard.cooldowns[tree.root] = now + cooldown;
        step.events.push_back(OverloadGuard::Event::resumed(std::move(tree), byTime));
    }
    guard.paused = std::move(stillPaused);

    // Distress must have lasted 15 s before a stop. The continuing above comes first, so it
    // happens even when no stop is due.
    if (!guard.deadlySince || now - *guard.deadlySince < distressBeforeStop) return;
    // One tree is stopped at a time, and the 30 s in between let its effect show before the next
    // one is chosen.
    if (guard.lastPause && now - *guard.lastPause < betweenStops) return;
    std::unordered_set<std::int32_t> excluded;
    for (const auto& tree : guard.paused) excluded.insert(tree.root);
    // The end time is not compared here: a root stays excluded for as long as its entry is in the
    // map.
    for (const auto& [root, until] : guard.cooldowns) excluded.insert(root);
    auto candidate = [&] {
        auto withTurns = excluded;
        withTurns.insert(turnDeviceRoots.begin(), turnDeviceRoots.end());
        // The first search spares the trees in `turnDeviceRoots`. Only when it finds nothing large
        // enough does the second one consider them, still without the paused and cooling ones.
        auto first = OverloadGuard::treeToPause(ai, withTurns);
        return first || turnDeviceRoots.empty() ? first : OverloadGuard::treeToPause(ai, excluded);
    }();
    if (!candidate) return;
    if (const auto device = deviceNames.find(candidate->root); device != deviceNames.end()) {
        candidate->name = device->second;
    }
    OverloadGuard::Paused tree{candidate->root, std::move(candidate->name), std::move(candidate->pids), candidate->bytes,
                               now};
    // The step and the guard take copies here, because the event below moves the tree away.
    step.pause = tree.pids;
    guard.paused.push_back(tree);
    step.events.push_back(OverloadGuard::Event::paused(std::move(tree)));
    guard.lastPause = now;
    // A stop also begins the slowing; if that is already running, its start time is kept.
    if (!guard.slowing) {
        guard.slowing = true;
        guard.slowingSince = now;
    }
}

std::optional<OverloadGuard::Candidate> OverloadGuard::treeToPause(std::span<const ProcessSample> ai,
                                                                   const std::unordered_set<std::int32_t>& excluded) {
    const auto byPid = index(ai);
    struct Group {
        std::vector<const ProcessSample*> members;
        std::uint64_t total = 0;
    };
    std::unordered_map<std::int32_t, Group> groups;
    std::unordered_set<std::int32_t> seen;
    const auto candidates = withoutOwnProcesses(ai);
    for (const auto& sample : candidates) {
        // A pid sampled twice would add its memory twice and could make a tree look bigger than it
        // is.
        if (!seen.insert(sample.pid).second) continue;
        // Roots are looked up among all samples, while only the processes left by
        // `withoutOwnProcesses` become members.
        const std::int32_t root = rootPid(sample.pid, byPid);
        if (excluded.contains(root)) continue;
        auto& group = groups[root];
        group.members.push_back(byPid.at(sample.pid));
        group.total += sample.memoryBytes;
    }
    const Group* biggest = nullptr;
    std::int32_t biggestRoot = 0;
    for (const auto& [root, group] : groups) {
        // Equal totals go to the lower root pid, so the choice does not depend on the map's hash
        // order.
        if (!biggest || group.total > biggest->total || (group.total == biggest->total && root < biggestRoot)) {
            biggest = &group;
            biggestRoot = root;
        }
    }
    // Stopping a small tree would bring little relief: below 2^30 bytes in total, even the biggest
    // is left running.
    if (!biggest || biggest->total < smallestTree) return std::nullopt;
    Candidate candidate{.root = biggestRoot, .bytes = biggest->total};
    const ProcessSample* heaviest = nullptr;
    for (const auto* member : biggest->members) {
        if (!heaviest || member->memoryBytes > heaviest->memoryBytes) heaviest = member;
        candidate.pids.push_back(member->pid);
    }
    // Not null: a group is created only together with its first member. Among equally heavy
    // members the first one seen gives the name.
    candidate.name = heaviest->name;
    std::sort(candidate.pids.begin(), candidate.pids.end());
    return candidate;
}

OverloadGuard::Step OverloadGuard::resumeByOwner(std::int32_t root, Date now) {
    Step step;
    const auto found = std::find_if(paused.begin(), paused.end(), [root](const Paused& tree) { return tree.root == root; });
    // An unknown root, such as a tree already continued, gives an empty step and leaves the guard
    // as it was.
    if (found == paused.end()) return step;
    Paused tree = std::move(*found);
    paused.erase(found);
    // The cooldown keeps `pauses` from choosing the tree the owner has just continued, even if
    // distress goes on.
    cooldowns[root] = now + cooldown;
    step.resume = tree.pids;
    if (startTicks) {
        for (const std::int32_t pid : tree.pids) {
            // The ticks are copied into the step before the pruning below, which would otherwise
            // remove them.
            if (const auto ticks = startTicks->find(pid); ticks != startTicks->end()) step.startTicks.insert(*ticks);
        }
        // Asked after the tree was erased, so its pids lose their ticks unless another list still
        // names them.
        const auto named = namedPids();
        std::erase_if(*startTicks, [&named](const auto& entry) { return !named.contains(entry.first); });
        if (startTicks->empty()) startTicks.reset();
    }
    step.events.push_back(Event::resumed(std::move(tree), false));
    return step;
}

}  // namespace vorna
