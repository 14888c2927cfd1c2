// Sampler: turns two successive readings of the machine into one `VornaSnapshot`.
#pragma once

#include "VornaCore/assessment/LongCPUWatch.h"
#include "VornaCore/assessment/SlotSmoother.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/process/Classifier.h"
#include "VornaCore/process/ProcessReading.h"
#include "VornaCore/sampler/PrivateMemory.h"
#include "VornaCore/sampling/Sensors.h"
#include "VornaCore/sampling/SystemReading.h"
#include "VornaCore/sampling/SystemSources.h"
#include "VornaCore/store/VornaConfig.h"
#include "VornaCore/store/VornaStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorna {

class BundleIdentifiers;
class ProcessTable;

/// Where a sampler reads the machine. The defaults are the live machine and this program's store.
struct SamplerSources {
    /// The process table; none: `ProcessTable::shared()`. It reads the processes, gives the hung marks,
    /// measures private memory and serves the classifier's lookups, unless the functions below replace it.
    ProcessTable* table = nullptr;
    /// Replaces the table's full read, given its deadline in seconds.
    std::function<std::map<std::int32_t, ProcessReading>(double deadline)> readProcesses;
    /// Replaces the table's hung marks: process key to process name.
    std::function<std::map<std::string, std::string>()> hungMarks;
    /// Replaces the table's private-memory measurement.
    PrivateMemory::Measure privateBytes;
    /// Processor ticks, memory and volumes below `system.root` (which also holds the zombies' /proc), the
    /// uptime clock that times rates and cache ages, and the wall clock of dates.
    SystemSources system;
    /// The sensors; none: `Sensors::Context::live()`.
    Sensors::Context* sensors = nullptr;
    /// The store folder: "lineage.json", "queue.json" and "guest-jobs.json".
    std::filesystem::path store = VornaStore::directory();
    /// The folder of the defaults files holding the queue guard's settings; absent: the user's.
    std::optional<std::filesystem::path> defaultsFolder;
    /// How processes are classified and their apps found; its `table` defaults to the one above.
    ClassifierContext classifier;
    /// The classifying program, whose ancestors are agents or their infrastructure; absent: this one.
    std::optional<std::int32_t> selfPid;
    /// The bundle identifiers' cache; none: `BundleIdentifiers::shared()`.
    BundleIdentifiers* bundleIdentifiers = nullptr;
};

/// A caller that samples periodically keeps one sampler and calls `sample()` at its own pace; rates are taken
/// against the previous call. The sampler has no timer, thread or lock of its own: one sampler is sampled from
/// one thread at a time, and its properties are read by that thread. It saves nothing but "lineage.json";
/// keeping the snapshot is the caller's business.
class Sampler {
public:
    using Sources = SamplerSources;

    /// `privateBudget`: seconds per sample for private-memory measurements beyond the always-measured largest
    /// processes. Anything `sources` points to must outlive the sampler.
    Sampler(VornaConfig config, double privateBudget, Sources sources = {});

    /// One measurement. Never fails: a source that cannot be read gives an empty or absent value. The first
    /// call has no previous reading, so its processes show 0 % processor and no disk rates, no long-running
    /// processes are reported and the admission slots are not smoothed. The snapshot always has `sensors`,
    /// `health`, `zombies` and `longCPU` and never `extras`.
    VornaSnapshot sample();

    /// A sample over `seconds` from a fresh sampler without private-memory budget: one sample, a pause of
    /// `seconds` (at least 0.1; a number that is not finite counts as 0.1), a second sample, which is returned.
    static VornaSnapshot measure(double seconds, const VornaConfig& config, Sources sources = {});

    const VornaConfig& config() const { return config_; }
    /// Applies from the next sample on.
    void setConfig(VornaConfig config) { config_ = std::move(config); }
    double privateBudget() const { return privateBudget_; }
    /// Applies from the next sample on.
    void setPrivateBudget(double seconds) { privateBudget_ = seconds; }

    /// Every process sample of the last call, in impact order.
    const std::vector<ProcessSample>& lastSamples() const { return lastSamples_; }
    /// Every app group of the last call, in app order.
    const std::vector<AppGroup>& lastApps() const { return lastApps_; }
    /// The process readings of the last call.
    const std::map<std::int32_t, ProcessReading>& lastReadings() const { return lastReadings_; }

private:
    ProcessTable& table() const;

    /// First: the private-memory measurement is made from it.
    Sources sources_;
    std::optional<SystemReading> lastSystem_;
    double lastTime_ = 0;
    VornaConfig config_;
    std::vector<ProcessSample> lastSamples_;
    std::vector<AppGroup> lastApps_;
    /// Also the rate base of the next call.
    std::map<std::int32_t, ProcessReading> lastReadings_;
    std::optional<SensorCounters> lastCounters_;
    LongCPUWatch longCPUWatch_;
    PrivateMemory privateMemory_;
    double privateBudget_ = 0;
    SlotSmoother slots_;
};

}  // namespace vorna
