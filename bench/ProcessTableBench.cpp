// ProcessTableBench: full reads of the process table with 1,000 idle child processes of several threads each.
#include "VornaCore/process/ProcessTable.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace vorna;

constexpr int childCount = 1000;
// Threads per child, in turn: idle desktop helpers and agents mostly have a handful, some a few more.
constexpr int threadCounts[] = {1, 2, 4, 3, 8, 1, 5, 4};

/// Each child blocks reading a pipe whose writing end only this program holds: it ends when killed, and on its
/// own should this program die first, so no child outlives a crashed run.
class IdleChildren {
public:
    IdleChildren() {
        int ends[2];
        if (::pipe(ends) != 0) return;
        for (int index = 0; index < childCount; ++index) {
            const pid_t pid = ::fork();
            if (pid == 0) runChild(ends, threadCounts[index % std::size(threadCounts)]);
            if (pid > 0) pids_.push_back(pid);
        }
        ::close(ends[0]);
        writeEnd_ = ends[1];
    }
    ~IdleChildren() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
        if (writeEnd_ >= 0) ::close(writeEnd_);
    }
    std::size_t size() const { return pids_.size(); }

private:
    [[noreturn]] static void runChild(const int ends[2], int threads) {
        ::close(ends[1]);
        const int readEnd = ends[0];
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 64 * 1024);
        for (int extra = 1; extra < threads; ++extra) {
            pthread_t thread;
            pthread_create(&thread, &attributes, [](void*) -> void* { for (;;) ::pause(); }, nullptr);
        }
        char byte;
        while (::read(readEnd, &byte, 1) != 0) {
        }
        ::_exit(0);
    }

    std::vector<pid_t> pids_;
    int writeEnd_ = -1;
};

IdleChildren& children() {
    static IdleChildren spawned;
    return spawned;
}

double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// A store folder of its own, so marks never land in the real store.
struct ScratchStore {
    std::filesystem::path path;
    ScratchStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorna-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchStore() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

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
    ScratchStore store;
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
    ScratchStore store;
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
