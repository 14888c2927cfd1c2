// Advisor: collects the reasons, orders them, and derives job counts, build threads, heavy lists and advice.
#include "VornaCore/assessment/Advisor.h"

#include "VornaCore/assessment/AdvisorReasons.h"
#include "VornaCore/base/FigureText.h"

#include <algorithm>
#include <cmath>

namespace vorna {

namespace {

using AdvisorReasons::Reason;

constexpr double gibibyte = 1073741824.0;
/// The memory one heavy job is counted to need: 2.5 GiB.
constexpr double memoryPerJob = 2684354560.0;
// Also the point where `memoryText` changes from MB to GB.
constexpr std::uint64_t heavyAppBytes = 1073741824;
constexpr std::uint64_t heavyTaskBytes = 536870912;
// On the scale where one fully used core is 100, the one `impact` divides by, so this is a quarter
// of a core and not of the machine.
constexpr double heavyPercent = 25;
// The kept limits bound the lists in the record, the named limits only how many of the entries an
// advice sentence spells out.
constexpr std::size_t keptCandidates = 8;
constexpr std::size_t keptTasks = 10;
constexpr std::size_t namedCandidates = 5;
constexpr std::size_t namedHung = 6;
// Equal to the highest threshold in `AdvisorReasons::bootDisk`, so this advice appears exactly
// when that check gives a reason. The two must be changed together.
constexpr double diskAdviceGiB = 30;

// Joins at most `first` items; a shorter list is joined whole and an empty one gives an empty
// string.
std::string join(const std::vector<std::string>& items, std::size_t first) {
    std::string text;
    for (std::size_t index = 0; index < std::min(first, items.size()); ++index) {
        if (index > 0) text += ", ";
        text += items[index];
    }
    return text;
}

// Megabytes are cut by the integer division, gigabytes get one decimal: 536870912 bytes give "512
// MB", 1610612736 give "1.5 GB".
std::string memoryText(std::uint64_t bytes) {
    if (bytes < heavyAppBytes) return std::to_string(bytes / 1048576) + " MB";
    return FigureText::oneDecimal(static_cast<double>(bytes) / gibibyte) + " GB";
}

std::string candidateText(const AppGroup& app) {
    return app.name + " (" + FigureText::oneDecimal(app.cpuPercent) + "% CPU, " + memoryText(app.memoryBytes) + ")";
}

// Only the `ok` text names the build threads, and the two highest levels give no number at all, so
// their wording does not depend on `jobs`.
std::string levelAdvice(LoadLevel level, std::int64_t jobs, std::int64_t threads) {
    switch (level) {
    case LoadLevel::ok:
        return "Capacity available: up to " + std::to_string(jobs) + " heavy job(s) in parallel, " +
               std::to_string(threads) + " build thread(s).";
    case LoadLevel::busy:
        return "Machine is busy: run at most " + std::to_string(jobs) +
               " heavy job(s) at a time; prefer sequential builds/tests.";
    case LoadLevel::overloaded:
        return "Machine is overloaded: do not start parallel builds, simulators or sub-agents; finish or stop "
               "running work first, or call wait_for_capacity.";
    case LoadLevel::critical:
        return "Machine is critically loaded: start nothing heavy. Stop your own stale/runaway processes "
               "(kill_ai_process) and wait (wait_for_capacity).";
    }
    return {};
}

std::vector<AppGroup> quitCandidates(const std::vector<AppGroup>& apps, const VornaConfig& config) {
    std::vector<AppGroup> candidates;
    for (const auto& app : apps) {
        // Stops at the limit in the order given, without sorting, so the caller's order decides
        // which heavy apps are kept when there are more than eight.
        if (candidates.size() == keptCandidates) break;
        if (app.category != ProcessCategory::userApp) continue;
        const auto& never = config.neverSuggest;
        // An app without a bundle ID cannot match the `neverSuggest` list and goes on to the load
        // test.
        if (app.bundleID && std::find(never.begin(), never.end(), *app.bundleID) != never.end()) continue;
        // One of the two bars is enough: an app at 3% CPU with 2 GiB is a candidate.
        if (app.cpuPercent >= heavyPercent || app.memoryBytes >= heavyAppBytes) candidates.push_back(app);
    }
    return candidates;
}

// Same scheme as `quitCandidates`, with half the memory bar and up to ten entries, but without
// filtering by category: the caller must pass AI tasks only.
std::vector<ProcessSample> heavyTasks(const std::vector<ProcessSample>& aiTasks) {
    std::vector<ProcessSample> heavy;
    for (const auto& task : aiTasks) {
        if (heavy.size() == keptTasks) break;
        if (task.cpuPercent >= heavyPercent || task.memoryBytes >= heavyTaskBytes) heavy.push_back(task);
    }
    return heavy;
}

}  // namespace

namespace Advisor {

Assessment assess(const SystemMetrics& metrics, const std::vector<AppGroup>& apps,
                  const std::vector<ProcessSample>& aiTasks, const std::vector<std::string>& hung,
                  const VornaConfig& config, std::int64_t slotCeiling, std::int64_t runningJobs) {
    const auto& cpu = metrics.cpu;
    const auto& memory = metrics.memory;
    const std::int64_t cores = cpu.logicalCores;
    // A total of 0 is replaced by 1 so that the used fraction below never divides by zero.
    const double total = memory.totalBytes == 0 ? 1.0 : static_cast<double>(memory.totalBytes);
    // No boot volume counts as a full disk: the machine cannot show it has room.
    const auto boot = metrics.bootVolume();
    // The 0.0 falls under the 5 GiB limit of `bootDisk`, so a missing boot volume makes the level
    // critical and the job count 0.
    const double freeGiB = boot ? static_cast<double>(boot->freeBytes) / gibibyte : 0.0;
    const double available = static_cast<double>(memory.availableBytes);
    // What heavy jobs may still use without swapping. The kernel's MemAvailable counts the page cache it can
    // drop already, so nothing of the cache is added to it; without it the headroom above the used memory,
    // which leaves the cache out of the used part, stands for it.
    const double freeMemory = static_cast<double>(memory.memAvailableBytes.value_or(memory.availableBytes));
    const bool simulatorHung = std::any_of(hung.begin(), hung.end(), AdvisorReasons::isSimulatorProcess);

    std::vector<Reason> reasons;
    // The order of the checks matters: it decides which reason comes first among those of equal
    // level.
    for (const auto& reason : {
             AdvisorReasons::processor(cpu.usage, cpu.loadAverage1m, cores),
             AdvisorReasons::memory(memory.pressure, static_cast<double>(memory.usedBytes) / total, available),
             AdvisorReasons::swapping(memory.swapOutsPerSecond),
             AdvisorReasons::heat(metrics.thermalState),
             AdvisorReasons::waiting(cpu.loadAverage1m, cpu.usage, cores),
             AdvisorReasons::hung(hung.size(), simulatorHung),
             AdvisorReasons::bootDisk(freeGiB),
         }) {
        if (reason) reasons.push_back(*reason);
    }
    // Worst level first, with equal levels left in the order of the checks. The line after the
    // sort relies on this, as it takes the level of the front reason: a busy processor with
    // overloaded swapping gives overloaded, and the swapping is listed first.
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const Reason& a, const Reason& b) { return a.level > b.level; });
    const LoadLevel level = reasons.empty() ? LoadLevel::ok : reasons.front().level;

    // The tightest limit wins: 8 performance cores, 10 free cores (5 jobs), 10 GiB of free memory
    // (4 jobs) and a ceiling of 6 give 4. The core count and the ceiling are raised to at least 1,
    // so only the measured free cores and memory can bring the result to 0.
    std::int64_t jobs = std::min({
        std::max<std::int64_t>(1, cpu.performanceCores),
        FigureText::cut(cpu.freeCores * 0.5),
        FigureText::cut(freeMemory / memoryPerJob),
        std::max<std::int64_t>(1, slotCeiling),
    });
    jobs = std::max<std::int64_t>(jobs, 0);
    // Busy efficiency cores mean background work already fills the machine's spare capacity.
    if (const auto efficiency = cpu.efficiencyUsage(); efficiency && *efficiency >= 0.85) {
        // Applied before the level is considered, and skipped when no efficiency core usage is
        // known.
        jobs = std::min<std::int64_t>(jobs, 1);
    }
    // Stays 1 at the critical level, where the calculation below is skipped.
    std::int64_t threads = 1;
    // The level has the last word. `ok` and `busy` raise the count to at least 1, even if the
    // memory left room for none; `overloaded` allows one at most and keeps a 0; `critical` always
    // gives 0.
    switch (level) {
    case LoadLevel::critical: jobs = 0; break;
    case LoadLevel::overloaded: jobs = std::min<std::int64_t>(jobs, 1); break;
    case LoadLevel::ok:
    case LoadLevel::busy: jobs = std::max<std::int64_t>(jobs, 1); break;
    }
    if (level != LoadLevel::critical) {
        // The running queue jobs share the cores, so each build gets its part of them.
        const std::int64_t share = cores / std::max<std::int64_t>(1, runningJobs);
        // With 12 cores and 3 running jobs the share is 4; 10 free cores leave it at 4, 2 free
        // cores lower it to 2. The outer maximum keeps the result at 1 or more, even when the core
        // count or the free cores are 0.
        threads = std::max<std::int64_t>(
            1, std::min({std::max<std::int64_t>(share, 1), cores, FigureText::nearest(cpu.freeCores)}));
    }

    Assessment assessment{
        .level = level,
        .recommendedParallelJobs = jobs,
        .recommendedBuildThreads = threads,
        .quitCandidates = quitCandidates(apps, config),
        .heavyAITasks = heavyTasks(aiTasks),
        .hungProcesses = hung,
        .freeCores = std::isfinite(cpu.freeCores) ? std::optional(cpu.freeCores) : std::nullopt,
        .freeMemoryBytes = freeMemory,
    };
    std::vector<std::string> hebrew;
    std::vector<std::string> shortEnglish;
    // The texts are moved out, so `reasons` must not be read for them after this loop. The level
    // was taken from it earlier.
    for (auto& reason : reasons) {
        assessment.reasons.push_back(std::move(reason.english));
        assessment.reasonsRu.push_back(std::move(reason.russian));
        hebrew.push_back(std::move(reason.hebrew));
        shortEnglish.push_back(std::move(reason.shortEnglish));
    }
    assessment.reasonsHe = std::move(hebrew);
    assessment.reasonsEn = std::move(shortEnglish);

    auto& advice = assessment.advice;
    // The advice for the level always comes first; the entries after it depend on their own
    // conditions.
    advice.push_back(levelAdvice(level, jobs, threads));
    // At the `ok` level the candidates stay in the record but are not mentioned in the advice.
    if (level >= LoadLevel::busy && !assessment.quitCandidates.empty()) {
        std::vector<std::string> named;
        for (const auto& app : assessment.quitCandidates) named.push_back(candidateText(app));
        advice.push_back("Heavy apps of the owner (not AI): " + join(named, namedCandidates) +
                         ". You may propose quitting them with suggest_quit_apps; never kill them yourself.");
    }
    if (freeGiB < diskAdviceGiB) {
        advice.push_back(
            "Disk is low: tell the owner; avoid large downloads/builds; call disk_usage (grew_recently: what took "
            "the space lately; advice: what can safely go) and cleanup_preview, then ask with suggest_cleanup; "
            "never delete files yourself.");
    }
    // A single hung simulator process is enough for this advice, while the matching reason needs
    // three hung processes. The general text below is used only when none of them is the
    // simulator's, so at most one of the two is given.
    if (simulatorHung) {
        advice.push_back(
            "The iOS Simulator looks hung (its processes are stuck in the kernel), which slows the whole machine: "
            "do not boot simulators or run UI tests; ask the owner to quit Simulator or run `xcrun simctl shutdown "
            "all` (if that hangs too, a restart fixes it).");
    } else if (hung.size() >= 3) {
        advice.push_back("Processes hung in the kernel: " + join(hung, namedHung) +
                         ". Usually a stuck disk image or network volume; avoid touching it.");
    }
    if (metrics.lowPowerMode) advice.push_back("The power-saver platform profile is on: CPU is slower than usual.");
    return assessment;
}

// Adds two fractions, so the result can exceed 1. On 8 cores with 16 GiB, 200% CPU and 4 GiB give
// 0.25 + 0.25 = 0.5.
double impact(double cpuPercent, std::uint64_t memoryBytes, const SystemMetrics& metrics) {
    const std::int64_t cores = metrics.cpu.logicalCores;
    const double processor = cores > 0 ? cpuPercent / (100.0 * static_cast<double>(cores)) : cpuPercent / 100.0;
    const double total = metrics.memory.totalBytes == 0 ? 1.0 : static_cast<double>(metrics.memory.totalBytes);
    return processor + static_cast<double>(memoryBytes) / total;
}

}  // namespace Advisor

}  // namespace vorna
