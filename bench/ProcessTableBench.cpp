// ProcessTableBench: full reads of the process table with 1,000 idle child processes of several threads each.
#include "VornaCore/process/ProcessTable.h"
#include "bench/BenchFolder.h"
#include "bench/IdleChildren.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <vector>

extern char** environ;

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

/// Processor time spent in the kernel by every thread of this program, in seconds.
double systemSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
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

/// A table past its first read, over a store of its own so marks never land in the real one, whose clock moves on
/// by the given seconds at each read.
struct WarmTable {
    const bench::BenchFolder store;
    std::shared_ptr<std::atomic<double>> seconds = std::make_shared<std::atomic<double>>(Date::now().secondsSince1970);
    std::unique_ptr<ProcessTable> table;
    /// Processor time of the reads so far, the table's workers included, and the part of it spent in the kernel.
    double cpu = 0;
    double system = 0;

    WarmTable() {
        children();  // before any thread of the table exists, so the children fork from a single thread
        ProcessTable::raiseOpenFileLimit();  // as the engine service does
        ProcessTable::Options options;
        options.store = store.path;
        options.clock = [clock = seconds] { return Date::fromSince1970(clock->load()); };
        table = std::make_unique<ProcessTable>(std::move(options));
        (void)table->read(2.0);
    }

    std::map<std::int32_t, ProcessReading> read(double after) {
        seconds->store(seconds->load() + after);
        const double before = cpuSeconds();
        const double systemBefore = systemSeconds();
        auto readings = table->read(2.0);
        cpu += cpuSeconds() - before;
        system += systemSeconds() - systemBefore;
        return readings;
    }
};

// The steady state of a sampler: every process instance already seen, so only the figures are read, or reused
// for processes idle since their previous complete read. The table's clock moves on by the argument's seconds at
// every read: 2 is the sampler's cadence, 60 makes every read a complete one.
void warmFullRead(benchmark::State& state) {
    WarmTable warm;
    std::size_t processes = 0, detailed = 0;
    for (auto _ : state) {
        auto readings = warm.read(static_cast<double>(state.range(0)));
        processes += readings.size();
        detailed += detailedCount(readings);
        benchmark::DoNotOptimize(readings);
    }
    report(state, warm.cpu, processes, detailed);
    state.counters["system_us_per_process"] = processes ? warm.system * 1e6 / static_cast<double>(processes) : 0;
}
BENCHMARK(warmFullRead)->Arg(2)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The processor time, user and system, that `arguments` (a program on PATH and its arguments) took to run to
/// its end with its output thrown away; 0 when it could not be started.
double toolCpuSeconds(std::vector<const char*> arguments) {
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, const_cast<char* const*>(arguments.data()),
                                      environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return 0;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return 0;
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The sampler's warm read beside one frame of top and a ps listing with command lines, each in turn on the same
// processes, so that the machine's noise falls alike on all three. Processor time, not wall time: the machine
// need not be quiet.
void warmReadBesideTopAndPs(benchmark::State& state) {
    WarmTable warm;
    double topCpu = 0, psCpu = 0;
    std::size_t processes = 0;
    for (auto _ : state) {
        auto readings = warm.read(2);
        processes += readings.size();
        benchmark::DoNotOptimize(readings);
        topCpu += toolCpuSeconds({"top", "-b", "-n1"});
        psCpu += toolCpuSeconds({"ps", "-eo", "pid,ppid,user,stat,rss,vsz,time,comm,args"});
    }
    const double tableCpu = warm.cpu;
    const double count = static_cast<double>(processes);
    state.counters["children"] = static_cast<double>(children().size());
    state.counters["processes"] = count / static_cast<double>(state.iterations());
    state.counters["table_us_per_process"] = tableCpu * 1e6 / count;
    state.counters["top_us_per_process"] = topCpu * 1e6 / count;
    state.counters["ps_us_per_process"] = psCpu * 1e6 / count;
    state.counters["top_over_table"] = topCpu / tableCpu;
    state.counters["ps_over_table"] = psCpu / tableCpu;
}
BENCHMARK(warmReadBesideTopAndPs)->Unit(benchmark::kMillisecond)->UseRealTime();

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
