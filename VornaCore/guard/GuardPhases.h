// GuardPhases: the phases of the overload guard's decision that live in files of their own (ceilings, stopped
// trees); only `OverloadGuard::step` calls them.
#pragma once

#include "VornaCore/guard/OverloadGuard.h"

#include <algorithm>

namespace vorna::GuardPhases {

/// The memory ceilings: the sweep of ended limited processes, the requests for `aiFirst` (the AI processes
/// without own, before simulator processes join them), and the ceiling fields of the record and the Step.
void ceilings(OverloadGuard& guard, OverloadGuard::Step& step, const OverloadGuard::Readings& readings,
              const std::unordered_set<std::int32_t>& live, std::span<const ProcessSample> aiFirst,
              const std::unordered_map<std::int32_t, std::int32_t>& guestOwners);

/// Stopping and continuing trees: the spells of memory distress and safety, the trees continued, and at most
/// one tree stopped from `ai` (own processes included), named after its device when `deviceNames` holds its
/// root, sparing `turnDeviceRoots` at the first try.
void pauses(OverloadGuard& guard, OverloadGuard::Step& step, const OverloadGuard::Readings& readings,
            std::span<const ProcessSample> ai, const std::map<std::int32_t, std::string>& deviceNames,
            const std::unordered_set<std::int32_t>& turnDeviceRoots);

/// `values` in ascending order.
template <class Set>
std::vector<std::int32_t> sorted(const Set& values) {
    std::vector<std::int32_t> list(values.begin(), values.end());
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace vorna::GuardPhases
