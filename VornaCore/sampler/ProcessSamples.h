// ProcessSamples: process samples with rates against the previous reading, AI-task lineage, rankings and selection.
#pragma once

#include "VornaCore/process/ProcessReading.h"
#include "VornaCore/process/ProcessSample.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorna {

class Classifier;
struct ClassifierContext;
struct SystemMetrics;

/// The per-process steps of one sample. Readings are always walked in pid order (the order of the map), so
/// every stable ranking breaks ties the same way on every run. All sorts are stable and descending.
namespace ProcessSamples {

using Readings = std::map<std::int32_t, ProcessReading>;
/// Process key ("PID:START") to the agent that started the AI task: the content of "lineage.json".
using Lineage = std::map<std::string, std::int32_t>;

/// How many pids each top list keeps, and how many AI tasks a snapshot carries.
constexpr std::size_t memoryTopCount = 15;
constexpr std::size_t processorTopCount = 15;
constexpr std::size_t diskTopCount = 10;
constexpr std::size_t privateTargetCount = 10;
constexpr std::size_t snapshotAITaskCount = 40;

/// The rates of one process over the interval.
struct Rates {
    /// Share of one processor in percent, rounded to one decimal (halves away from zero).
    double cpuPercent = 0;
    /// Bytes per second; both present or both absent.
    std::optional<double> diskReadPerSec;
    std::optional<double> diskWritePerSec;

    bool operator==(const Rates&) const = default;
};

/// The rates of `current` against the reading of the same pid in `previous`. Only a previous reading of the
/// same process instance (same start time) is a rate base: a reused pid, a first sample (`interval` not above 0)
/// or a missing counter gives processor 0 and no disk rates (processor 0 alone when only `cpuNanos` is missing;
/// no disk rates when any of the four disk counters is missing). A counter that went down gives 0, never a
/// negative rate.
Rates rates(const ProcessReading& current, const Readings& previous, double interval);

/// What one pass over a reading of the process table gives.
struct Built {
    /// One sample per reading, in pid order; `privateBytes` and `bundleID` absent.
    std::vector<ProcessSample> samples;
    /// The new lineage: every AI task with a known agent, and nothing else.
    Lineage lineage;
    /// (process key, sample) of every sample, for the long-CPU watch; empty when `interval` is not above 0.
    std::vector<std::pair<std::string, ProcessSample>> keyedSamples;
};

/// Classifies every reading (with the agent `lineage` remembers for its process key) and builds its sample
/// with rates against `previous`. `appName` is the name of the owning app: an ".app" folder's name without
/// its extension, or a desktop app's name from its entry. `context` must be the one `classifier` was built
/// with, so that owning bundles are found the same way.
Built build(const Readings& readings, const Readings& previous, double interval, const Lineage& lineage,
            const Classifier& classifier, const ClassifierContext& context);

/// The pids of the process table's hung marks: the decimal before the first ":" of each process key; keys
/// that do not start with a 32-bit integer are skipped.
std::unordered_set<std::int32_t> hungPids(const std::map<std::string, std::string>& hungMarks);

/// The pids of the first `memoryTopCount` samples by `memoryBytes`.
std::vector<std::int32_t> memoryTop(const std::vector<ProcessSample>& samples);

/// The private-memory targets: the first `privateTargetCount` pids of `memoryTop` that are not hung.
std::vector<std::int32_t> privateTargets(const std::vector<std::int32_t>& memoryTop,
                                         const std::unordered_set<std::int32_t>& hung);

/// `samples` ordered by `Advisor::impact` of their processor share and memory: the order of the sampler's
/// samples, the snapshot's processes and its AI tasks.
std::vector<ProcessSample> byImpact(std::vector<ProcessSample> samples, const SystemMetrics& metrics);

/// What a snapshot carries of the impact-ordered samples.
struct Selection {
    /// The samples in the memory, processor or disk top list, once each, in impact order (at most 40).
    std::vector<ProcessSample> processes;
    /// Every AI task in impact order: the load advisor weighs them all.
    std::vector<ProcessSample> aiTasks;

    /// The first `snapshotAITaskCount` AI tasks: the snapshot's share.
    std::vector<ProcessSample> snapshotAITasks() const;
};

/// The processor top list is the first `processorTopCount` by `cpuPercent`; the disk top list the first
/// `diskTopCount` by read plus write rate among those whose sum is above 0. `memoryTop` is the memory top list
/// of the same samples.
Selection select(const std::vector<ProcessSample>& byImpact, const std::vector<std::int32_t>& memoryTop);

}  // namespace ProcessSamples
}  // namespace vorna
