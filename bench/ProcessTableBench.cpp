// ProcessTableBench: full reads of the process table with 1,000 idle child processes of several threads each.
#include "VornaCore/process/ProcessTable.h"
#include "bench/BenchFolder.h"
#include "bench/IdleChildren.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <memory>

namespace {

using namespace vorna;

constexpr int childCount = 1000;

bench::IdleChildren& children() {
    // Threads per child, in turn: idle desktop helpers and agents mostly have a handful, some a few more.
    static bench::IdleChildren spawned(childCount, {.threads = {1, 2, 4, 3, 8, 1, 5, 4}});
    return spawned;
}

double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void report(benchmark::State& state, double cpu, std::size_t processes, std::size_t detailed) {
    const auto reads = static_cast<double>(state.iterations());
    state.counters["children"] = static_cast<double>(children().size());
    state.counters["processes"] = static_cast<double>(processes) / reads;
    state.counters["detailed"] = static_cast<double>(detailed) / reads;
    state.counters["cpu_us_per_process"] = processes ? cpu * 1e6 / static_cast<double>(processes) : 0;
}

std::size_t detailedCount(const std::map<std::int32_t, ProcessReading>& readings) {
    std::size_t count = 0;
    for (const auto& [pid, reading] : readings) count += reading.cpuNanos.has_value();
    return count;
}

// The steady state of a sampler: every process instance already seen, so only the figures are read, or reused
// for processes idle since their previous complete read. The table's clock moves on by the argument's seconds at
// every read: 2 is the sampler's cadence, 60 makes every read a complete one.
void warmFullRead(benchmark::State& state) {
    children();  // before any thread of the table exists, so the children fork from a single thread
    const bench::BenchFolder store;  // marks never land in the real store
    auto seconds = std::make_shared<std::atomic<double>>(Date::now().secondsSince1970);
    ProcessTable::Options options;
    options.store = store.path;
    options.clock = [seconds] { return Date::fromSince1970(seconds->load()); };
    ProcessTable table(options);
    (void)table.read(2.0);
    double cpu = 0;
    std::size_t processes = 0, detailed = 0;
    for (auto _ : state) {
        seconds->store(seconds->load() + static_cast<double>(state.range(0)));
        const double before = cpuSeconds();
        auto readings = table.read(2.0);
        cpu += cpuSeconds() - before;
        processes += readings.size();
        detailed += detailedCount(readings);
        benchmark::DoNotOptimize(readings);
    }
    report(state, cpu, processes, detailed);
}
BENCHMARK(warmFullRead)->Arg(2)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh table: command lines, executables and app scopes are read for every process as well.
void coldFullRead(benchmark::State& state) {
    children();
    const bench::BenchFolder store;  // marks never land in the real store
    ProcessTable::Options options;
    options.store = store.path;
    double cpu = 0;
    std::size_t processes = 0, detailed = 0;
    for (auto _ : state) {
        ProcessTable table(options);
        const double before = cpuSeconds();
        auto readings = table.read(2.0);
        cpu += cpuSeconds() - before;
        processes += readings.size();
        detailed += detailedCount(readings);
        benchmark::DoNotOptimize(readings);
    }
    report(state, cpu, processes, detailed);
}
BENCHMARK(coldFullRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
