// Overload guard speed: one decision over 2,000 samples with 300 AI tasks in 40 trees while slowing and at a
// release tick, and one line appended to a full 500-line "ceiling.log".
#include "VornaCore/guard/OverloadGuard.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

constexpr Date guardBenchNow = Date::fromSince2001(700000000);

/// 2,000 processes: 40 AI trees of 7 or 8 tasks (300 in all) under 20 agents, the rest ordinary processes.
std::vector<ProcessSample> guardBenchSamples() {
    std::vector<ProcessSample> samples;
    const auto add = [&samples](std::int32_t pid, std::int32_t ppid, ProcessCategory category) {
        ProcessSample sample;
        sample.pid = pid;
        sample.ppid = ppid;
        sample.name = "process" + std::to_string(pid);
        sample.path = "/usr/bin/" + sample.name;
        sample.arguments = sample.path + " --work --on /home/user/src/project-" + std::to_string(pid % 40);
        sample.memoryBytes = 50'000'000 + static_cast<std::uint64_t>(pid) * 1000;
        sample.category = category;
        sample.readyThreads = pid % 3;
        samples.push_back(std::move(sample));
    };
    for (std::int32_t agent = 0; agent < 20; ++agent) add(1000 + agent, 1, ProcessCategory::aiAgent);
    std::int32_t next = 2000;
    for (std::int32_t tree = 0; tree < 40; ++tree) {
        const std::int32_t root = next++;
        add(root, 1000 + tree % 20, ProcessCategory::aiTask);
        const int size = tree < 20 ? 7 : 8;
        // Two children of the root, then a chain below the second.
        for (int k = 1; k < size; ++k) {
            const std::int32_t parent = k < 3 ? root : next - 1;
            add(next++, parent, ProcessCategory::aiTask);
        }
    }
    for (std::int32_t pid = 10000; samples.size() < 2000; ++pid) add(pid, 1, ProcessCategory::userApp);
    return samples;
}

void BM_StepWhileSlowingAtAReleaseTick(benchmark::State& state) {
    const auto samples = guardBenchSamples();
    OverloadGuard::Readings readings;
    readings.level = LoadLevel::ok;
    readings.pressure = "normal";
    readings.tasks = samples;
    readings.enabled = true;
    readings.ceilingMB = 12288;
    readings.simulators = true;
    readings.running = {1003, 1004};
    readings.guests = std::unordered_set<std::int32_t>{2100};
    readings.now = guardBenchNow;

    // Slowing for two minutes, calm for one: every AI task demoted and limited, the release due now.
    OverloadGuard slowed;
    readings.level = LoadLevel::overloaded;
    for (double t = -180; t <= -120; t += 2) {
        readings.now = guardBenchNow + t;
        slowed.step(readings);
    }
    readings.level = LoadLevel::ok;
    for (double t = -118; t < -60; t += 2) {
        readings.now = guardBenchNow + t;
        slowed.step(readings);
    }
    readings.now = guardBenchNow;
    if (slowed.demoted.size() < 250 || slowed.releasingSince) throw std::logic_error("the set-up did not slow");
    std::size_t restored = 0;
    for (auto _ : state) {
        OverloadGuard guard = slowed;
        const auto step = guard.step(readings);
        restored += step.restore.size();
        benchmark::DoNotOptimize(step);
    }
    if (restored == 0) throw std::logic_error("no release tick ran");
}
BENCHMARK(BM_StepWhileSlowingAtAReleaseTick)->Unit(benchmark::kMicrosecond);

void BM_LogCeilingOnAFullLog(benchmark::State& state) {
    // On /dev/shm where it exists: the figure is the log's own work, not the disk's flush of every rewrite.
    const fs::path parent = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (parent / "vorna-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    const fs::path store = pattern;
    {
        std::ofstream log(store / OverloadGuard::ceilingLogName);
        for (int k = 0; k < 500; ++k) log << "2026-01-01T00:00:00Z pid " << 4000 + k << " node 12288 MB set\n";
    }
    std::int32_t pid = 9000;
    for (auto _ : state) {
        OverloadGuard::logCeiling(pid++, "cc1plus", 12288, false, "no such process", guardBenchNow, store);
    }
    std::error_code ignored;
    fs::remove_all(store, ignored);
}
BENCHMARK(BM_LogCeilingOnAFullLog)->Unit(benchmark::kMicrosecond);

}  // namespace

