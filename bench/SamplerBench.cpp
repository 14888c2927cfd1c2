// SamplerBench: one steady-state sample of the live machine, alone and with 1,000 idle child processes, and its
// parts: the process table, the metrics, classification and ranking, private memory, the verdicts and sensors.
#include "VornaCore/assessment/Advisor.h"
#include "VornaCore/assessment/Health.h"
#include "VornaCore/assessment/ZombieReport.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/Classifier.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/sampler/AppGroups.h"
#include "VornaCore/sampler/PrivateMemory.h"
#include "VornaCore/sampler/ProcessSamples.h"
#include "VornaCore/sampler/Sampler.h"
#include "VornaCore/sampling/Sensors.h"
#include "VornaCore/sampling/SystemMetrics.h"
#include "VornaCore/sampling/SystemReading.h"
#include "VornaCore/store/GuestJobs.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "bench/BenchFolder.h"
#include "bench/IdleChildren.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace vorna;

/// The host app samples every two seconds; private-memory reuse and rates are timed on that cadence.
constexpr double cadence = 2;

bench::IdleChildren& samplerChildren() {
    static bench::IdleChildren spawned;
    return spawned;
}

/// The live machine with the children asked for, a table of its own and an uptime that moves on by `cadence`
/// at every sample. The clocks of the table and of the app identities move with it, so that the children age as
/// the samples go by: the warm samples leave them settled, as long-running idle processes are.
struct Machine {
    const bench::BenchFolder scratch;  // a store and defaults folder of its own, so nothing lands in the user's
    std::unique_ptr<ProcessTable> table;
    double uptime = systemUptime();
    const double bootedAt = Date::now().secondsSince1970 - uptime;
    Sampler::Sources sources;

    explicit Machine(benchmark::State& state) {
        samplerChildren().resize(static_cast<std::size_t>(state.range(0)));
        ProcessTable::raiseOpenFileLimit();  // as the engine service does
        ProcessTable::Options options;
        options.store = scratch.path;
        options.clock = [this] { return Date::fromSince1970(bootedAt + uptime); };
        table = std::make_unique<ProcessTable>(std::move(options));
        sources.table = table.get();
        sources.system.uptime = [this] { return uptime; };
        sources.store = scratch.path;
        sources.defaultsFolder = scratch.path;
        sources.classifier.table = table.get();
        sources.classifier.identity = std::make_shared<AppIdentity>(
            AppIdentity::systemRoots(), [this] { return Date::fromSince1970(bootedAt + uptime); });
    }

    /// A sampler past its first samples, with a full private-memory cache cycle behind it.
    std::unique_ptr<Sampler> warmSampler(double budget) {
        auto sampler = std::make_unique<Sampler>(VornaConfig::builtIn(), budget, sources);
        for (int warm = 0; warm < 20; ++warm) tick(*sampler);
        return sampler;
    }

    VornaSnapshot tick(Sampler& sampler) {
        uptime += cadence;
        return sampler.sample();
    }

    std::map<std::int32_t, ProcessReading> readTable(std::vector<ProcFs::Stat>& stats) {
        uptime += cadence;
        return table->read(2.0, stats);
    }
};

void processCount(benchmark::State& state, std::size_t count) {
    state.counters["processes"] = static_cast<double>(count);
}

/// The resident memory of the processes whose private memory every sample measures, in MiB: those walks cost what
/// these processes map, and they are the machine's largest, whoever runs them. A figure that moves with it comes
/// from the machine's state, not from the sampler.
void targetsResident(benchmark::State& state, const Sampler& sampler) {
    const auto& samples = sampler.lastSamples();
    const auto targets = ProcessSamples::privateTargets(ProcessSamples::memoryTop(samples), {});
    double bytes = 0;
    for (const ProcessSample& one : samples) {
        if (std::find(targets.begin(), targets.end(), one.pid) != targets.end()) {
            bytes += static_cast<double>(one.realBytes.value_or(0));
        }
    }
    state.counters["targets_resident_mib"] = bytes / (1 << 20);
}

void sample(benchmark::State& state) {
    Machine machine(state);
    const auto sampler = machine.warmSampler(static_cast<double>(state.range(1)) / 1000);
    for (auto _ : state) benchmark::DoNotOptimize(machine.tick(*sampler));
    processCount(state, sampler->lastReadings().size());
    targetsResident(state, *sampler);
}

/// The sample without its private-memory walks, which cost what the machine's largest processes map and are bounded
/// by their own budget rule (see privateMemory): the rest of the sample, comparable between machines.
void sampleWithoutPrivateMemory(benchmark::State& state) {
    Machine machine(state);
    machine.sources.privateBytes = [](std::int32_t) { return std::optional<std::uint64_t>(); };
    const auto sampler = machine.warmSampler(0);
    for (auto _ : state) benchmark::DoNotOptimize(machine.tick(*sampler));
    processCount(state, sampler->lastReadings().size());
}

/// The table's read as the sampler makes it, handing over the stat lines for the zombie report.
void table(benchmark::State& state) {
    Machine machine(state);
    std::vector<ProcFs::Stat> stats;
    (void)machine.readTable(stats);
    std::size_t count = 0;
    for (auto _ : state) {
        const auto readings = machine.readTable(stats);
        count = readings.size();
        benchmark::DoNotOptimize(readings);
    }
    processCount(state, count);
}

void metrics(benchmark::State& state) {
    Machine machine(state);
    SystemReading earlier = SystemReading::now();
    for (auto _ : state) {
        const SystemReading now = SystemReading::now();
        benchmark::DoNotOptimize(SystemMetrics::between(earlier, now));
        earlier = now;
    }
}

/// Classification, samples with rates and lineage, the rankings, the app groups and the snapshot's choice.
void samples(benchmark::State& state) {
    Machine machine(state);
    const auto sampler = machine.warmSampler(0);
    const auto previous = sampler->lastReadings();
    const SystemMetrics systemMetrics = SystemMetrics::between(SystemReading::now(), SystemReading::now());
    const auto guests = GuestJobs::pids(machine.scratch.path);
    std::vector<ProcFs::Stat> stats;
    for (auto _ : state) {
        state.PauseTiming();
        auto readings = machine.readTable(stats);
        state.ResumeTiming();
        const Classifier classifier(VornaConfig::builtIn(), std::move(readings), ::getpid(), guests,
                                    machine.sources.classifier);
        auto built = ProcessSamples::build(classifier.readings(), previous, cadence, {}, classifier,
                                           machine.sources.classifier);
        const auto memoryTop = ProcessSamples::memoryTop(built.samples);
        const auto ordered = ProcessSamples::byImpact(std::move(built.samples), systemMetrics);
        const auto groups = AppGroups::group(ordered, classifier.readings(), {}, machine.sources.classifier);
        benchmark::DoNotOptimize(ProcessSamples::select(ordered, memoryTop));
        benchmark::DoNotOptimize(AppGroups::choose(groups));
    }
    processCount(state, previous.size());
}

void privateMemory(benchmark::State& state) {
    Machine machine(state);
    const auto sampler = machine.warmSampler(0);
    const auto& readings = sampler->lastReadings();
    std::vector<ProcessSample> inPidOrder = sampler->lastSamples();
    std::sort(inPidOrder.begin(), inPidOrder.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    const auto targets = ProcessSamples::privateTargets(ProcessSamples::memoryTop(inPidOrder), {});
    const double budget = static_cast<double>(state.range(1)) / 1000;
    PrivateMemory memory(*machine.table);
    double now = systemUptime();
    for (int warm = 0; warm < 20; ++warm) memory.measure(inPidOrder, readings, targets, {}, now += cadence, budget);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memory.measure(inPidOrder, readings, targets, {}, now += cadence, budget));
    }
    processCount(state, readings.size());
    targetsResident(state, *sampler);
}

/// The verdicts: queue and settings, the advisor, the zombie report (from the stat lines of the table's read, as
/// the sampler makes it) and the health score.
void assessment(benchmark::State& state) {
    Machine machine(state);
    const auto sampler = machine.warmSampler(0);
    const VornaSnapshot snapshot = machine.tick(*sampler);
    std::vector<ProcessSample> aiTasks;
    for (const auto& one : sampler->lastSamples()) {
        if (one.category == ProcessCategory::aiTask) aiTasks.push_back(one);
    }
    std::vector<ProcFs::Stat> stats;
    (void)machine.readTable(stats);
    for (auto _ : state) {
        const auto running = jobsRunningHere(JobQueue::current(Date::now(), machine.scratch.path));
        const auto settings = QueueGuardSettings::current(machine.scratch.path);
        const Assessment verdict = Advisor::assess(snapshot.metrics, sampler->lastApps(), aiTasks, {},
                                                   VornaConfig::builtIn(), settings.slotCeiling, running);
        const ZombieReport zombies = ZombieReport::of(stats);
        benchmark::DoNotOptimize(verdict);
        benchmark::DoNotOptimize(Health::assess(snapshot.metrics, 0, snapshot.sensors, zombies, {}));
    }
    processCount(state, sampler->lastReadings().size());
}

void sensors(benchmark::State& state) {
    Machine machine(state);
    SensorCounters before = SensorCounters::now();
    (void)Sensors::read(before, SensorCounters::now());
    for (auto _ : state) {
        SensorCounters now = SensorCounters::now();
        benchmark::DoNotOptimize(Sensors::read(before, now));
        before = std::move(now);
    }
}

// The machine as it is, then with 1,000 more processes; the children are forked once for each group.
#define VORNA_SAMPLER_BENCH(function, ...) \
    BENCHMARK(function)->__VA_ARGS__->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()

VORNA_SAMPLER_BENCH(sample, Args({0, 0})->Args({0, 50}));
VORNA_SAMPLER_BENCH(sampleWithoutPrivateMemory, Args({0}));
VORNA_SAMPLER_BENCH(table, Args({0}));
VORNA_SAMPLER_BENCH(metrics, Args({0}));
VORNA_SAMPLER_BENCH(samples, Args({0}));
VORNA_SAMPLER_BENCH(privateMemory, Args({0, 0})->Args({0, 50}));
VORNA_SAMPLER_BENCH(assessment, Args({0}));
VORNA_SAMPLER_BENCH(sensors, Args({0}));

VORNA_SAMPLER_BENCH(sample, Args({1000, 0})->Args({1000, 50}));
VORNA_SAMPLER_BENCH(sampleWithoutPrivateMemory, Args({1000}));
VORNA_SAMPLER_BENCH(table, Args({1000}));
VORNA_SAMPLER_BENCH(metrics, Args({1000}));
VORNA_SAMPLER_BENCH(samples, Args({1000}));
VORNA_SAMPLER_BENCH(privateMemory, Args({1000, 0})->Args({1000, 50}));
VORNA_SAMPLER_BENCH(assessment, Args({1000}));
VORNA_SAMPLER_BENCH(sensors, Args({1000}));

}  // namespace
