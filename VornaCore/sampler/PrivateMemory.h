// PrivateMemory: private memory of the largest processes every sample, of apps within a budget, reused 30 s.
#pragma once

#include "VornaCore/process/ProcessReading.h"
#include "VornaCore/process/ProcessSample.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorna {

class ProcessTable;

/// Measuring private memory walks a process's memory map, which is slow for large processes and can block on
/// a hung one; so the sampler measures its largest processes (the targets) on every sample, other user apps
/// and agents only while the budget lasts, and reuses each measurement for 30 seconds. Holds the cache from
/// one sample to the next; one sampler uses it from one thread at a time.
class PrivateMemory {
public:
    /// The private resident bytes of one process; absent when they cannot be read.
    using Measure = std::function<std::optional<std::uint64_t>(std::int32_t pid)>;
    /// A monotonic clock in seconds, for the budget.
    using Clock = std::function<double()>;

    /// One measurement and the system uptime of the sample that took it.
    struct Entry {
        std::optional<std::uint64_t> bytes;
        double at = 0;

        bool operator==(const Entry&) const = default;
    };
    /// Keyed by process key ("PID:START"), so a reused pid never inherits a measurement.
    using Cache = std::unordered_map<std::string, Entry>;
    /// Pid to the measurement of every candidate that has one; the value is absent when it gave nothing.
    using Result = std::map<std::int32_t, std::optional<std::uint64_t>>;

    /// How long a measurement of a process that is not a target is reused, in seconds.
    static constexpr double reuseFor = 30;

    /// Measures with `table.privateBytes` (on the table's details queue, given up after its deadline), which
    /// must outlive this object; times the budget on the steady clock.
    explicit PrivateMemory(const ProcessTable& table);
    /// For tests: any measurement and clock; an empty clock means the steady clock.
    PrivateMemory(Measure measure, Clock clock);

    /// One sample's measurements. Candidates, in the order of `samples`: those with `realBytes` and not in
    /// `hung` that are `targets`, or (with a `budget` above 0) AI agents and user apps. Targets are measured
    /// every time; the others only when their measurement is missing or older than `reuseFor` at `now`
    /// (system uptime in seconds), never-measured ones first, then the larger resident size, as long as less
    /// than `budget` seconds have passed (the check comes before each, so the last may run past the budget).
    /// A failed measurement is kept like any other. Entries of processes that are no longer candidates are
    /// forgotten.
    Result measure(const std::vector<ProcessSample>& samples, const std::map<std::int32_t, ProcessReading>& readings,
                   const std::vector<std::int32_t>& targets, const std::unordered_set<std::int32_t>& hung,
                   double now, double budget);

    /// The measurements kept for the next sample.
    const Cache& cache() const { return cache_; }

    /// Sets `privateBytes` of every sample whose pid is in `result` (an absent value stays absent).
    static void fill(std::vector<ProcessSample>& samples, const Result& result);
    /// The pids with a measurement: the measured set of the app grouping.
    static std::unordered_set<std::int32_t> measuredPids(const Result& result);

private:
    Measure measure_;
    Clock clock_;
    Cache cache_;
};

}  // namespace vorna
