// AppGroups: the processes of apps and agents added up per owning app, their order, and the snapshot's choice.
#pragma once

#include "VornaCore/process/AppGroup.h"
#include "VornaCore/process/ProcessReading.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/sampling/BundleIdentifiers.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

namespace vorna {

struct ClassifierContext;

namespace AppGroups {

/// How many groups lead the snapshot's choice, and how many more each measure may add.
constexpr std::size_t leadingCount = 20;
constexpr std::size_t perMeasureCount = 8;

/// Every AI agent and user app sample with a reading and an owning bundle, added up per bundle, in app order:
/// processor percent × 50,000,000 + memory bytes, larger first, ties in order of first appearance in
/// `byImpact`. A group is an agent when any member is. Its `mainPid` is the smallest pid of the bundle's own
/// executables (below "Contents/MacOS/" of an ".app" folder, or a desktop app's main process); its `bundleID`
/// the ".app" bundle's identifier or the desktop id; its `privateBytes` present only when every member with
/// a resident size is in `measured`. A group named "claude" is named "Claude Code". `context` is the one the
/// sample's classifier was built with, so that owning bundles and desktop apps are found the same way.
std::vector<AppGroup> group(const std::vector<ProcessSample>& byImpact,
                            const std::map<std::int32_t, ProcessReading>& readings,
                            const std::unordered_set<std::int32_t>& measured, const ClassifierContext& context,
                            BundleIdentifiers& identifiers = BundleIdentifiers::shared());

/// The groups a snapshot carries, in app order: the first `leadingCount`, and for each of processor, memory,
/// resident, private memory and disk rate the `perMeasureCount` largest with that measure above 0 (at most 60).
std::vector<AppGroup> choose(const std::vector<AppGroup>& groups);

}  // namespace AppGroups
}  // namespace vorna
