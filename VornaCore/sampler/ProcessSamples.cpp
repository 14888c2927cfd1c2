// ProcessSamples: building samples from two readings, the lineage, the four rankings and the selection.
#include "VornaCore/sampler/ProcessSamples.h"

#include "VornaCore/assessment/Advisor.h"
#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/Classifier.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/sampling/SystemMetrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>

namespace vorna::ProcessSamples {
namespace {

constexpr double nanosPerSecond = 1'000'000'000.0;

// Works by shifting one decimal digit above the point before rounding, so 12.34 becomes 123.4,
// then 123, then 12.3.
double roundedToTenth(double value) { return std::round(value * 10) / 10; }

/// The increase of a cumulative counter; 0 when it went down.
std::uint64_t increase(std::uint64_t previous, std::uint64_t current) {
    // The counters are unsigned, so subtracting without this check would wrap a falling counter to
    // a huge increase.
    return current >= previous ? current - previous : 0;
}

/// The owning bundle's name: an ".app" folder's name without ".app", a desktop app's name from its entry,
/// else the file name without its extension.
std::string appNameOf(const std::string& bundle, const AppIdentity& identity) {
    // Only bundles without the ".app" ending are looked up; when the lookup finds no app, the code
    // falls through to the file name, as for an ".app" folder.
    if (!bundle.ends_with(".app")) {
        if (auto app = identity.appAt(bundle)) return std::move(app->name);
    }
    std::string_view name = bundle;
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // Only the last extension goes, so "/opt/Foo.app" gives "Foo" and "a.b.c" gives "a.b". The
    // `dot > 0` test keeps a name such as ".tool" whole instead of making it empty.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

/// Stable and descending by `score`; computes each score once.
template <typename Score>
std::vector<std::size_t> orderBy(std::size_t count, Score score) {
    // The result holds positions, not items: `order[0]` is the index of the highest score. Callers
    // must index their own list with it.
    std::vector<double> scores(count);
    for (std::size_t index = 0; index < count; ++index) scores[index] = score(index);
    std::vector<std::size_t> order(count);
    for (std::size_t index = 0; index < count; ++index) order[index] = index;
    // The strict comparison leaves equal scores in input order. A score must not be NaN, which
    // would break the ordering the sort relies on.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    return order;
}

}  // namespace

Rates rates(const ProcessReading& current, const Readings& previous, double interval) {
    Rates result;
    // Written as a negation so that a NaN interval is rejected as well as zero and negative ones;
    // the divisions below rely on it.
    if (!(interval > 0)) return result;
    const auto found = previous.find(current.pid);
    if (found == previous.end() || found->second.startTime != current.startTime) return result;
    const ProcessReading& before = found->second;
    if (current.cpuNanos && before.cpuNanos) {
        const double nanos = static_cast<double>(increase(*before.cpuNanos, *current.cpuNanos));
        // An increase of 1,500,000,000 ns over 2 s gives 75. A process running on several
        // processors at once can exceed 100.
        result.cpuPercent = roundedToTenth(nanos / (nanosPerSecond * interval) * 100);
    }
    if (current.diskReadBytes && before.diskReadBytes && current.diskWriteBytes && before.diskWriteBytes) {
        result.diskReadPerSec = static_cast<double>(increase(*before.diskReadBytes, *current.diskReadBytes)) / interval;
        result.diskWritePerSec =
            static_cast<double>(increase(*before.diskWriteBytes, *current.diskWriteBytes)) / interval;
    }
    return result;
}

Built build(const Readings& readings, const Readings& previous, double interval, const Lineage& lineage,
            const Classifier& classifier, const ClassifierContext& context) {
    const std::shared_ptr<AppIdentity> identity = context.identity ? context.identity : AppIdentity::shared();
    Built built;
    built.samples.reserve(readings.size());
    // `readings` is a map, so the samples come out in ascending pid order, which later decides
    // ties in the stable rankings.
    for (const auto& [pid, reading] : readings) {
        std::string key = ProcessTable::key(reading);
        std::optional<std::int32_t> remembered;
        // The key contains the start time as well as the pid, so a process that reuses a pid does
        // not inherit the agent of its predecessor.
        if (const auto found = lineage.find(key); found != lineage.end()) remembered = found->second;
        const Classifier::Result kind = classifier.classify(reading, remembered);
        // The new lineage starts empty and is filled only from the current readings, so entries of
        // ended processes drop out by themselves. The key is copied here because it is moved
        // further down.
        if (kind.category == ProcessCategory::aiTask && kind.agentPid) built.lineage[key] = *kind.agentPid;

        const Rates rate = rates(reading, previous, interval);
        ProcessSample sample;
        sample.pid = reading.pid;
        sample.ppid = reading.ppid;
        sample.name = reading.name;
        sample.path = reading.path;
        sample.arguments = reading.arguments;
        sample.cpuPercent = rate.cpuPercent;
        // A missing footprint counts as 0, which puts the process at the end of the memory
        // ranking.
        sample.memoryBytes = reading.footprintBytes.value_or(0);
        sample.category = kind.category;
        if (const auto bundle = Classifier::owningBundle(reading, readings, context)) {
            sample.appName = appNameOf(*bundle, *identity);
        }
        sample.realBytes = reading.residentBytes;
        sample.diskReadPerSec = rate.diskReadPerSec;
        sample.diskWritePerSec = rate.diskWritePerSec;
        sample.agentPid = kind.agentPid;
        sample.orphaned = kind.orphaned;
        sample.readyThreads = reading.readyThreads;
        // The sample is copied here before the next line moves it away; swapping the two lines
        // would store a moved-from sample. This is also the last use of `key`.
        if (interval > 0) built.keyedSamples.emplace_back(std::move(key), sample);
        built.samples.push_back(std::move(sample));
    }
    return built;
}

std::unordered_set<std::int32_t> hungPids(const std::map<std::string, std::string>& hungMarks) {
    std::unordered_set<std::int32_t> pids;
    for (const auto& [key, name] : hungMarks) {
        // Without a ":" `find` returns `npos`, and the whole key is taken as the number.
        const std::string_view text = std::string_view(key).substr(0, key.find(':'));
        std::int32_t pid = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
        // The number must fill the whole text: "12:345" gives 12, while "12a:345", ":345" and a
        // value beyond 32 bits are skipped.
        if (error == std::errc() && end == text.data() + text.size()) pids.insert(pid);
    }
    return pids;
}

std::vector<std::int32_t> memoryTop(const std::vector<ProcessSample>& samples) {
    const auto order =
        orderBy(samples.size(), [&](std::size_t index) { return static_cast<double>(samples[index].memoryBytes); });
    std::vector<std::int32_t> pids;
    for (std::size_t rank = 0; rank < order.size() && rank < memoryTopCount; ++rank) {
        pids.push_back(samples[order[rank]].pid);
    }
    return pids;
}

std::vector<std::int32_t> privateTargets(const std::vector<std::int32_t>& memoryTop,
                                         const std::unordered_set<std::int32_t>& hung) {
    std::vector<std::int32_t> targets;
    // The limit counts ranks, not accepted pids: with three hung pids among the first ten, seven
    // targets remain.
    for (std::size_t rank = 0; rank < memoryTop.size() && rank < privateTargetCount; ++rank) {
        if (!hung.contains(memoryTop[rank])) targets.push_back(memoryTop[rank]);
    }
    return targets;
}

std::vector<ProcessSample> byImpact(std::vector<ProcessSample> samples, const SystemMetrics& metrics) {
    // `orderBy` computes every score before it returns, so no score is read from a sample that has
    // already been moved.
    const auto order = orderBy(samples.size(), [&](std::size_t index) {
        return Advisor::impact(samples[index].cpuPercent, samples[index].memoryBytes, metrics);
    });
    std::vector<ProcessSample> ordered;
    ordered.reserve(samples.size());
    // Moving is possible because `order` names each index exactly once.
    for (const std::size_t index : order) ordered.push_back(std::move(samples[index]));
    return ordered;
}

std::vector<ProcessSample> Selection::snapshotAITasks() const {
    // The cap at the list's size keeps the end iterator in range when there are fewer AI tasks
    // than the limit.
    const std::size_t count = std::min(aiTasks.size(), snapshotAITaskCount);
    return {aiTasks.begin(), aiTasks.begin() + static_cast<std::ptrdiff_t>(count)};
}

Selection select(const std::vector<ProcessSample>& byImpact, const std::vector<std::int32_t>& memoryTop) {
    // The three top lists are merged as a set of pids, so a process in several of them is selected
    // once.
    std::unordered_set<std::int32_t> chosen(memoryTop.begin(), memoryTop.end());

    // There is no lower limit on the processor share. When all shares are 0, as on a first sample,
    // ties keep the input order and the first samples by impact are chosen.
    const auto processorOrder =
        orderBy(byImpact.size(), [&](std::size_t index) { return byImpact[index].cpuPercent; });
    for (std::size_t rank = 0; rank < processorOrder.size() && rank < processorTopCount; ++rank) {
        chosen.insert(byImpact[processorOrder[rank]].pid);
    }

    // Idle processes are left out before ranking, so they cannot fill up the disk list when few
    // processes use the disk.
    std::vector<std::size_t> busyDisks;
    for (std::size_t index = 0; index < byImpact.size(); ++index) {
        if (byImpact[index].diskIO() > 0) busyDisks.push_back(index);
    }
    const auto diskOrder =
        orderBy(busyDisks.size(), [&](std::size_t index) { return byImpact[busyDisks[index]].diskIO(); });
    for (std::size_t rank = 0; rank < diskOrder.size() && rank < diskTopCount; ++rank) {
        // Two levels of positions: `diskOrder` points into `busyDisks`, which points into
        // `byImpact`. With `busyDisks` {2, 5, 7} and a first rank of 1, the sample is
        // `byImpact[5]`.
        chosen.insert(byImpact[busyDisks[diskOrder[rank]]].pid);
    }

    Selection selection;
    // Walking the input instead of the set gives both lists the impact order. AI tasks are
    // collected whether or not their pid was chosen, so a sample can appear in both lists.
    for (const ProcessSample& sample : byImpact) {
        if (chosen.contains(sample.pid)) selection.processes.push_back(sample);
        if (sample.category == ProcessCategory::aiTask) selection.aiTasks.push_back(sample);
    }
    return selection;
}

}  // namespace vorna::ProcessSamples
