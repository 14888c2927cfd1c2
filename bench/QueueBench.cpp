// Job queue speed: one step on a 20-ticket queue, one history append onto a full week file, contending processes.
#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/base/QueueCoder.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueTurns.h"
#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

// Times three uses of the job queue in throwaway folders: a step by the last waiter, an append of
// one history record, and steps from competing processes. Both step benchmarks start from the
// queue that fillQueue writes, while the append first lays down its own 1,000 records. The times
// handed to the queue are offsets from this fixed moment, Tuesday 2023-11-14 22:13:20 UTC, so the
// ages between them are the same on each run.
constexpr Date queueBenchNow{1700000000};

using bench::BenchFolder;

// Two slots match the two running tickets of fillQueue, so both are taken before a waiter steps.
const Assessment benchSlots{.recommendedParallelJobs = 2, .admissionSlots = 2};

/// 20 tickets: two running, 18 waiting behind them, all of this process.
void fillQueue(const fs::path& store) {
    JobQueue::update(
        [](std::vector<QueueTicket>& tickets) {
            for (int i = 0; i < 20; ++i) {
                // For i = 0 and 1 the ticket runs and has a start time; T-102 to T-119 wait
                // without one. Creation times rise by a second per ticket, so the ids follow the
                // order of arrival.
                tickets.push_back(QueueTicket{
                    .id = "T-" + std::to_string(100 + i), .holder = ::getpid(), .label = "cargo build",
                    .folder = "/home/a/src/app", .state = i < 2 ? QueueTicket::State::running : QueueTicket::State::waiting,
                    .created = queueBenchNow + i, .started = i < 2 ? std::optional(queueBenchNow + i) : std::nullopt,
                    .seen = queueBenchNow + 30, .runsCommand = true});
            }
        },
        store);
}

void BM_StepOnTwentyTickets(benchmark::State& state) {
    BenchFolder folder;
    fillQueue(folder.path);
    for (auto _ : state) {
        // T-119 is the newest ticket: 17 other waiters and both running jobs were created before
        // it.
        benchmark::DoNotOptimize(JobQueue::step("T-119", benchSlots, std::nullopt, queueBenchNow + 60, {}, folder.path));
    }
}
BENCHMARK(BM_StepOnTwentyTickets)->Unit(benchmark::kMicrosecond);

void BM_AppendOntoFullWeek(benchmark::State& state) {
    BenchFolder folder;
    std::vector<QueueRecord> week;
    for (int i = 0; i < 1000; ++i) {
        // Each record waited 10 s and ran for 90 s. The oldest, i = 999, was created 1,099 s
        // before the fixed moment, so all of them fall on one UTC day.
        week.push_back(QueueRecord{.id = "R-" + std::to_string(i), .label = "xcodebuild test", .folder = "/Users/a/app",
                                   .created = queueBenchNow - 100 - i, .started = queueBenchNow - 90 - i, .ended = queueBenchNow - i,
                                   .result = QueueRecord::Result::done, .status = 0,
                                   .waitedFor = std::vector<std::string>{"settling", "running"},
                                   .startLoad = JobLoad{40, 55, 20, "busy", "normal", 512, 0, 0}});
    }
    const JobQueue::Store store(folder.path, {}, [] { return queueBenchNow; });
    JobQueue::appendHistory(week, store);
    const std::vector<QueueRecord> one = {week.front()};
    for (auto _ : state) JobQueue::appendHistory(one, store);
}
BENCHMARK(BM_AppendOntoFullWeek)->Unit(benchmark::kMillisecond);

/// 8 processes each step their own waiting ticket 200 times on one queue; the rate is all steps together.
void BM_EightProcessesContending(benchmark::State& state) {
    constexpr int processes = 8;
    constexpr int steps = 200;
    for (auto _ : state) {
        BenchFolder folder;
        fillQueue(folder.path);
        const auto started = std::chrono::steady_clock::now();
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            const pid_t child = ::fork();
            if (child == 0) {
                // getpid runs after the fork here, so each ticket is held by its own child and not
                // by the parent.
                const auto id = *JobQueue::join({.holder = ::getpid(), .label = "bench"}, queueBenchNow, folder.path);
                for (int s = 0; s < steps; ++s) JobQueue::step(id, benchSlots, std::nullopt, queueBenchNow + 1, {}, folder.path);
                ::_exit(0);
            }
            children.push_back(child);
        }
        for (const pid_t child : children) ::waitpid(child, nullptr, 0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // The measured time spans the forks, joins and steps up to the last exit, but not the
        // filling of the queue. With 8 × 200 = 1,600 steps, 0.8 s would give 2,000 steps per
        // second.
        state.SetIterationTime(took.count());
        state.counters["steps_per_second"] = processes * steps / took.count();
    }
}
BENCHMARK(BM_EightProcessesContending)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
