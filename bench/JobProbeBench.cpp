// JobProbeBench: the parent table from /proc beside one `ps -axo pid=,ppid=` run, and one sample of a job's
// 50-process tree, each with 1,000 idle processes more on the machine.
#include "VornaCore/queue/JobProbe.h"
#include "VornaCore/queue/JobProcesses.h"
#include "bench/BenchFolder.h"
#include "bench/IdleChildren.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using namespace vorna;

constexpr std::size_t idleCount = 1000;
constexpr int treeSize = 50;

/// The machine's extra load and the job: 1,000 idle processes, and one child rooting a tree of 50.
struct ProbedMachine {
    bench::IdleChildren idle{idleCount};
    bench::IdleChildren job{1, {.descendants = treeSize - 1}};

    std::int32_t root() const { return job.pids().empty() ? 0 : job.pids().front(); }
    /// Waits (at most 10 s) until the whole tree has started.
    bool ready() const {
        for (int tries = 0; tries < 1000; ++tries) {
            if (JobQueue::processTree(root(), JobQueue::parentTable()).size() >= treeSize) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

ProbedMachine& machine() {
    static ProbedMachine forked;
    return forked;
}

void parentTableFromProc(benchmark::State& state) {
    machine();
    std::size_t processes = 0;
    for (auto _ : state) {
        const auto table = JobQueue::parentTable();
        processes = table.size();
        benchmark::DoNotOptimize(table);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(parentTableFromProc)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the table costs when read through procps instead: a fork and exec, and padded text to parse.
void psParentTable(benchmark::State& state) {
    machine();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto output = JobQueue::ps({"-axo", "pid=,ppid="}, 10);
        bytes = output ? output->size() : 0;
        benchmark::DoNotOptimize(output);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(psParentTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void sampleFiftyProcessTree(benchmark::State& state) {
    if (!machine().ready()) {
        state.SkipWithError("the job's tree did not start");
        return;
    }
    // An empty store: no "guard.json" and no guest jobs, so the paused set is read and found empty.
    const bench::BenchFolder store;
    std::size_t tree = 0;
    for (auto _ : state) {
        const auto [sample, pids] = JobProbe::sample(machine().root(), {}, std::nullopt, store.path);
        tree = pids.size();
        benchmark::DoNotOptimize(sample);
    }
    state.counters["tree"] = static_cast<double>(tree);
}
BENCHMARK(sampleFiftyProcessTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
