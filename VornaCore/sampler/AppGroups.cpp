// AppGroups: adding samples up per owning bundle, finishing and ordering the groups, the snapshot's choice.
#include "VornaCore/sampler/AppGroups.h"

#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/Classifier.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace vorna::AppGroups {
namespace {

/// One processor percent weighs as much as this many bytes in the app order.
constexpr double bytesPerCPUPercent = 50'000'000;

/// The agent's command-line tool shows as the product it is.
constexpr std::string_view agentToolName = "claude";
constexpr std::string_view agentToolDisplayName = "Claude Code";

// The suffix alone decides which kind of owner a bundle string names; one without it is treated as
// a desktop app and looked up through the identity.
bool isAppFolder(const std::string& bundle) { return bundle.ends_with(".app"); }

/// A process runs one of the bundle's own executables: below "Contents/MacOS/" of an ".app" folder, or as
/// the main process of a desktop app.
bool isOwnExecutable(const ProcessSample& sample, const ProcessReading& reading, const std::string& bundle,
                     const AppIdentity& identity) {
    // The slash after the folder name is part of the prefix, so a helper elsewhere in the bundle,
    // such as below "Contents/Frameworks/", does not count.
    if (sample.path.starts_with(bundle + "/Contents/MacOS/")) return true;
    // An ".app" folder stops here with false; the identity is asked only about the other bundles.
    return !isAppFolder(bundle) && identity.isMainProcess(reading, bundle);
}

// A desktop app unknown to the identity falls through to the same lookup that ".app" folders use,
// so the result may still be empty.
std::optional<std::string> bundleIdentifier(const std::string& bundle, const AppIdentity& identity,
                                            BundleIdentifiers& identifiers) {
    if (!isAppFolder(bundle)) {
        if (auto app = identity.appAt(bundle)) return std::move(app->bundleID);
    }
    return identifiers.of(bundle);
}

// A group under construction, with the flag that decides at the end whether its private-memory sum
// may be shown.
struct Building {
    AppGroup group;
    /// Whether every member with a resident size has a private-memory result; absent before the first such.
    std::optional<bool> measured;
};

}  // namespace

// Works in two passes: the first adds each sample to its bundle's entry, the second finishes what
// depends on complete sums (rounding, identifier, private memory) before the groups are sorted.
std::vector<AppGroup> group(const std::vector<ProcessSample>& byImpact,
                            const std::map<std::int32_t, ProcessReading>& readings,
                            const std::unordered_set<std::int32_t>& measured, const ClassifierContext& context,
                            BundleIdentifiers& identifiers) {
    const std::shared_ptr<AppIdentity> identity = context.identity ? context.identity : AppIdentity::shared();
    std::vector<Building> building;
    // Holds positions in `building`, not pointers, because the vector may move its entries as it
    // grows.
    std::unordered_map<std::string, std::size_t> byBundle;

    for (const ProcessSample& sample : byImpact) {
        if (sample.category != ProcessCategory::aiAgent && sample.category != ProcessCategory::userApp) continue;
        const auto reading = readings.find(sample.pid);
        if (reading == readings.end()) continue;
        auto bundle = Classifier::owningBundle(reading->second, readings, context);
        if (!bundle) continue;

        // The size before the append is the index the new entry will get, so the append below must
        // follow directly. For a bundle already seen, the stored index stays.
        auto [slot, added] = byBundle.try_emplace(*bundle, building.size());
        if (added) {
            AppGroup fresh;
            // The first sample in `byImpact` order names the group; without an app name the bundle
            // string stands in.
            fresh.name = sample.appName.value_or(*bundle);
            fresh.bundlePath = *bundle;
            fresh.category = sample.category;
            building.push_back({std::move(fresh), std::nullopt});
        }
        Building& entry = building[slot->second];
        AppGroup& group = entry.group;
        group.processCount += 1;
        group.cpuPercent += sample.cpuPercent;
        group.memoryBytes += sample.memoryBytes;
        // Sums start at the first member with a value, so a group without any stays absent instead
        // of showing 0. Private bytes count only for members with a resident size, the same ones
        // the flag covers: one such member outside `measured` turns it false for good.
        if (sample.realBytes) {
            group.realBytes = group.realBytes.value_or(0) + *sample.realBytes;
            entry.measured = entry.measured.value_or(true) && measured.contains(sample.pid);
            if (sample.privateBytes) group.privateBytes = group.privateBytes.value_or(0) + *sample.privateBytes;
        }
        if (sample.diskReadPerSec || sample.diskWritePerSec) {
            group.diskPerSec = group.diskPerSec.value_or(0) + sample.diskIO();
        }
        // 0 means no main process yet. Pids 900, 412 and 700, all own executables, leave 412; the
        // cheap pid comparison spares the executable check for larger ones.
        if ((group.mainPid == 0 || group.mainPid > sample.pid) &&
            isOwnExecutable(sample, reading->second, *bundle, *identity)) {
            group.mainPid = sample.pid;
        }
        if (sample.category == ProcessCategory::aiAgent) group.category = ProcessCategory::aiAgent;
    }

    std::vector<AppGroup> groups;
    groups.reserve(building.size());
    for (Building& entry : building) {
        AppGroup& group = entry.group;
        // Rounds the finished sum to one decimal, 12.34 becoming 12.3, and the order below is
        // computed from this rounded value.
        group.cpuPercent = std::round(group.cpuPercent * 10) / 10;
        group.bundleID = bundleIdentifier(group.bundlePath, *identity, identifiers);
        if (group.name == agentToolName) group.name = agentToolDisplayName;
        // A sum that lacks some members would understate the group, so it is dropped; a group with
        // no resident size at all counts as unmeasured.
        if (!entry.measured.value_or(false)) group.privateBytes.reset();
        groups.push_back(std::move(group));
    }
    // With 2% and 300 MB a group scores 400 million, behind one with 1% and 380 MB at 430 million.
    const auto score = [](const AppGroup& group) {
        return group.cpuPercent * bytesPerCPUPercent + static_cast<double>(group.memoryBytes);
    };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const AppGroup& a, const AppGroup& b) { return score(a) > score(b); });
    return groups;
}

// Collects bundle paths in a set first and copies the groups last, so a group picked by several
// measures appears once.
std::vector<AppGroup> choose(const std::vector<AppGroup>& groups) {
    std::unordered_set<std::string> chosen;
    // Takes the leaders by position, which relies on the input already being in app order.
    for (std::size_t index = 0; index < groups.size() && index < leadingCount; ++index) {
        chosen.insert(groups[index].bundlePath);
    }
    using Measure = std::function<std::optional<double>(const AppGroup&)>;
    const auto bytes = [](const std::optional<std::uint64_t>& value) -> std::optional<double> {
        if (!value) return std::nullopt;
        return static_cast<double>(*value);
    };
    const Measure measures[] = {
        [](const AppGroup& group) { return std::optional<double>(group.cpuPercent); },
        [](const AppGroup& group) { return std::optional<double>(static_cast<double>(group.memoryBytes)); },
        [&](const AppGroup& group) { return bytes(group.realBytes); },
        [&](const AppGroup& group) { return bytes(group.privateBytes); },
        [](const AppGroup& group) { return group.diskPerSec; },
    };
    for (const Measure& measure : measures) {
        std::vector<std::pair<double, const AppGroup*>> ranked;
        for (const AppGroup& group : groups) {
            // Absent and zero values are left out, so idle groups never fill a measure's places.
            if (const auto value = measure(group); value && *value > 0) ranked.emplace_back(*value, &group);
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Groups already chosen use up places too: when the top eight of a measure are all
        // leaders, it adds nothing.
        for (std::size_t rank = 0; rank < ranked.size() && rank < perMeasureCount; ++rank) {
            chosen.insert(ranked[rank].second->bundlePath);
        }
    }
    std::vector<AppGroup> result;
    // Walking the input again restores app order, which the unordered set does not keep.
    for (const AppGroup& group : groups) {
        if (chosen.contains(group.bundlePath)) result.push_back(group);
    }
    return result;
}

}  // namespace vorna::AppGroups
