// Sampler: the ordered steps of one sample, and the one-shot measurement over a pause.
#include "VornaCore/sampler/Sampler.h"

#include "VornaCore/assessment/Advisor.h"
#include "VornaCore/assessment/Health.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/ZombieReport.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/sampler/AppGroups.h"
#include "VornaCore/sampler/ProcessSamples.h"
#include "VornaCore/sampling/BundleIdentifiers.h"
#include "VornaCore/sampling/SystemMetrics.h"
#include "VornaCore/store/GuestJobs.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace vorna {

namespace {

/// Every reader of the process table waits this long for the processes' details.
constexpr double tableDeadline = 2;
/// The shortest pause between the two samples of a measurement.
constexpr double shortestPause = 0.1;

PrivateMemory makePrivateMemory(const Sampler::Sources& sources, ProcessTable& table) {
    if (sources.privateBytes) return PrivateMemory(sources.privateBytes, {});
    return PrivateMemory(table);
}

/// The pause `measure` makes for a requested number of seconds.
double pauseFor(double seconds) {
    // An infinite request would sleep for ever; like a request that is not a number it gets the shortest pause.
    if (!std::isfinite(seconds)) return shortestPause;
    // Beyond this the conversion to the clock's nanoseconds would overflow; no caller means such a pause.
    constexpr double longest = 1e9;
    return std::clamp(seconds, shortestPause, longest);
}

}  // namespace

Sampler::Sampler(VornaConfig config, double privateBudget, Sources sources)
    : sources_(std::move(sources)),
      config_(std::move(config)),
      privateMemory_(makePrivateMemory(sources_, table())),
      privateBudget_(privateBudget) {
    if (!sources_.classifier.table) sources_.classifier.table = &table();
}

ProcessTable& Sampler::table() const { return sources_.table ? *sources_.table : ProcessTable::shared(); }

VornaSnapshot Sampler::sample() {
    const Sources& sources = sources_;
    const double now = sources.system.uptime();
    const SystemReading current = SystemReading::now(sources.system);
    // The table's own pass over /proc also serves the zombie report when both look at the same one.
    std::vector<ProcFs::Stat> stats;
    const bool zombiesFromTable = !sources.readProcesses && table().root() == sources.system.root;
    std::map<std::int32_t, ProcessReading> processes = sources.readProcesses ? sources.readProcesses(tableDeadline)
                                                       : zombiesFromTable ? table().read(tableDeadline, stats)
                                                                          : table().read(tableDeadline);
    const SystemMetrics metrics = SystemMetrics::between(lastSystem_.value_or(current), current, sources.system);
    const double interval = lastSystem_ ? now - lastTime_ : 0;
    const VornaStore::Lineage lineage = VornaStore::loadLineage(sources.store);
    Classifier classifier(config_, std::move(processes),
                          sources.selfPid.value_or(static_cast<std::int32_t>(::getpid())),
                          GuestJobs::pids(sources.store), sources.classifier);
    const std::map<std::int32_t, ProcessReading>& readings = classifier.readings();

    ProcessSamples::Built built =
        ProcessSamples::build(readings, lastReadings_, interval, lineage, classifier, sources.classifier);
    if (built.lineage != lineage) {
        // A lineage that cannot be saved is simply computed again from the next sample's reading.
        (void)VornaStore::saveLineage(built.lineage, sources.store);
    }
    lastSystem_ = current;
    lastTime_ = now;

    const auto hungMarks = sources.hungMarks ? sources.hungMarks() : table().hung();
    const auto memoryTop = ProcessSamples::memoryTop(built.samples);
    const auto hungPids = ProcessSamples::hungPids(hungMarks);
    const auto privateBytes = privateMemory_.measure(built.samples, readings,
                                                     ProcessSamples::privateTargets(memoryTop, hungPids), hungPids,
                                                     now, privateBudget_);
    PrivateMemory::fill(built.samples, privateBytes);

    lastSamples_ = ProcessSamples::byImpact(std::move(built.samples), metrics);
    lastApps_ = AppGroups::group(lastSamples_, readings, PrivateMemory::measuredPids(privateBytes), sources.classifier,
                                 sources.bundleIdentifiers ? *sources.bundleIdentifiers : BundleIdentifiers::shared());
    ProcessSamples::Selection selection = ProcessSamples::select(lastSamples_, memoryTop);
    // The last use of the readings: they become the next sample's rate base without a copy.
    lastReadings_ = std::move(classifier).takeReadings();

    const std::int64_t runningJobs = jobsRunningHere(JobQueue::current(sources.system.now(), sources.store));
    std::vector<std::string> hung;
    hung.reserve(hungMarks.size());
    for (const auto& [key, name] : hungMarks) hung.push_back(name);
    std::sort(hung.begin(), hung.end());
    const QueueGuardSettings settings = sources.defaultsFolder ? QueueGuardSettings::current(*sources.defaultsFolder)
                                                               : QueueGuardSettings::current();
    Assessment assessment = Advisor::assess(metrics, lastApps_, selection.aiTasks, hung, config_,
                                            settings.slotCeiling, runningJobs);
    if (interval > 0) assessment.admissionSlots = slots_.add(assessment.recommendedParallelJobs, now);

    Sensors::Context& sensorContext = sources.sensors ? *sources.sensors : Sensors::Context::live();
    SensorCounters counters = SensorCounters::now(sensorContext);
    SensorReport sensors = Sensors::read(lastCounters_, counters, sensorContext);
    lastCounters_ = std::move(counters);

    std::vector<LongCPUProcess> longCPU;
    if (interval > 0) longCPU = longCPUWatch_.update(built.keyedSamples, sources.system.now());
    ZombieReport zombies = zombiesFromTable ? ZombieReport::of(stats) : ZombieReport::read(sources.system.root);
    Health health = Health::assess(metrics, static_cast<int>(assessment.hungProcesses.size()), sensors, zombies,
                                   longCPU);

    return VornaSnapshot{
        .metrics = metrics,
        .assessment = std::move(assessment),
        .processes = std::move(selection.processes),
        .apps = AppGroups::choose(lastApps_),
        .aiTasks = selection.snapshotAITasks(),
        .sensors = std::move(sensors),
        .health = std::move(health),
        .zombies = std::move(zombies),
        .longCPU = std::move(longCPU),
    };
}

VornaSnapshot Sampler::measure(double seconds, const VornaConfig& config, Sources sources) {
    Sampler sampler(config, 0, std::move(sources));
    (void)sampler.sample();
    std::this_thread::sleep_for(std::chrono::duration<double>(pauseFor(seconds)));
    return sampler.sample();
}

}  // namespace vorna
