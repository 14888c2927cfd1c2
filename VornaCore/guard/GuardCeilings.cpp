// GuardCeilings: the decision's memory-ceiling phase: ended limited processes, ceiling requests and lifts.
#include "VornaCore/guard/GuardPhases.h"

#include <algorithm>

namespace vorna::GuardPhases {
namespace {

constexpr double bytesPerMB = 1048576.0;
/// A process that ended at this share of its ceiling or above counts as ended by it when nothing better is known.
constexpr double nearCeiling = 0.9;

}  // namespace

void ceilings(OverloadGuard& guard, OverloadGuard::Step& step, const OverloadGuard::Readings& readings,
              const std::unordered_set<std::int32_t>& live, std::span<const ProcessSample> aiFirst,
              const std::unordered_map<std::int32_t, std::int32_t>& guestOwners) {
    // 0 stands for no general ceiling, whether it was switched off or not set.
    const std::int64_t inForce = readings.enabled ? readings.ceilingMB : 0;
    const std::int64_t previous = guard.ceilingMB;
    // An entry without a ceiling of its own was limited under the general one of the previous
    // step, which is why `previous` is saved before `guard.ceilingMB` is overwritten at the end.
    const auto currentOf = [previous](const OverloadGuard::Limited& entry) { return entry.megabytes.value_or(previous); };

    for (auto entry = guard.limited.begin(); entry != guard.limited.end();) {
        if (live.contains(entry->first)) {
            ++entry;
            continue;
        }
        const auto& gone = entry->second;
        // In doubles: a stored ceiling beyond 2^44 MB must not wrap around.
        const double ceilingBytes = static_cast<double>(std::max<std::int64_t>(currentOf(gone), 0)) * bytesPerMB;
        // Only a confirmed ceiling can be hit. A known kill decides alone, and a known "not
        // killed" rules the hit out whatever the size. With neither, the share decides: under a
        // 1000 MB ceiling a last sample of 900 MB counts, 899 MB does not.
        const bool hit = gone.confirmed == true &&
                         (gone.ceilingKill == true ||
                          (!gone.ceilingKill && static_cast<double>(gone.bytes) >= nearCeiling * ceilingBytes));
        if (hit) {
            // The largest double below 2^64 keeps the conversion defined for any stored ceiling.
            const auto ceilingWhole = static_cast<std::uint64_t>(std::min(ceilingBytes, 18446744073709549568.0));
            // The last sample may be older than the final growth, so a known kill reports at least
            // the ceiling: a 700 MB sample under 1000 MB is told as 1000 MB.
            const std::uint64_t bytes = gone.ceilingKill ? std::max(gone.bytes, ceilingWhole) : gone.bytes;
            step.events.push_back(gone.guest ? OverloadGuard::Event::guestCeilingHit(gone.name, bytes, *gone.guest)
                                             : OverloadGuard::Event::ceilingHit(gone.name, bytes));
        }
        entry = guard.limited.erase(entry);
    }

    for (const auto& process : aiFirst) {
        const auto owner = guestOwners.find(process.pid);
        const bool isGuest = owner != guestOwners.end();
        const bool ownGuestCeiling = isGuest && readings.guestCeilingMB > 0;
        // A guest process takes the guest ceiling when one is set and the general one otherwise:
        // with 2048 for guests and 4096 in general, a guest gets 2048 and any other process 4096.
        const std::int64_t target = ownGuestCeiling ? readings.guestCeilingMB : inForce;
        OverloadGuard::Limited fresh{.name = process.name,
                                     .bytes = process.memoryBytes,
                                     .megabytes = target,
                                     .guest = isGuest ? std::optional(owner->second) : std::nullopt};
        const auto held = guard.limited.find(process.pid);
        if (held != guard.limited.end()) {
            if (target == 0) {
                step.unlimit.push_back(process.pid);
                guard.limited.erase(held);
                continue;
            }
            // An unchanged ceiling is not requested again. The entry takes the new name and size,
            // but what is known of its confirmation and kill must be carried over, or a later end
            // could not be judged.
            if (target == currentOf(held->second)) {
                fresh.confirmed = held->second.confirmed;
                fresh.ceilingKill = held->second.ceilingKill;
                held->second = std::move(fresh);
                continue;
            }
        } else if (target == 0) {
            continue;
        }
        (ownGuestCeiling ? step.guestLimit : step.limit).push_back(process.pid);
        // A new or changed ceiling replaces the entry without `confirmed` or `ceilingKill`, since
        // those spoke of the former ceiling.
        guard.limited.insert_or_assign(process.pid, std::move(fresh));
    }

    // With no ceiling left, limited processes that `aiFirst` does not list must be released as
    // well; the loop above did not reach them.
    if (inForce == 0 && readings.guestCeilingMB <= 0) {
        for (const auto& [pid, entry] : guard.limited) {
            if (std::find(step.unlimit.begin(), step.unlimit.end(), pid) == step.unlimit.end()) step.unlimit.push_back(pid);
        }
        guard.limited.clear();
    }

    // `limited` is walked in hash order, so sorting makes the step's lists independent of it.
    std::sort(step.limit.begin(), step.limit.end());
    std::sort(step.unlimit.begin(), step.unlimit.end());
    std::sort(step.guestLimit.begin(), step.guestLimit.end());
    const std::int64_t guestCeiling = readings.guestCeilingMB > 0 ? readings.guestCeilingMB : inForce;
    // The guard keeps the ceiling that guests are really under, the general one included, while
    // the step carries the guest setting as it was read.
    guard.guestCeilingMB = guestCeiling > 0 ? std::optional(guestCeiling) : std::nullopt;
    step.guestCeilingMB = readings.guestCeilingMB;
    guard.ceilingMB = inForce;
    step.ceilingMB = inForce;
}

}  // namespace vorna::GuardPhases
