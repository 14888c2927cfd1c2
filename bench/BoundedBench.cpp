// BoundedBench: one bounded run of /bin/true beside a bare posix_spawn + waitpid of it and beside coreutils'
// `timeout 15 /bin/true`, draining 64 MiB on each stream, a 1 s limit on a sleeping child, and the reading of a
// command that would take the simulator service down.
#include "VornaCore/base/Bounded.h"
#include "VornaCore/simulators/SimService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Measures what a bounded run costs over plainer ways to start the same program, then its draining
// of output and its time limit, and last a pure text check. The runs that start a short or
// sleeping child go through timedRuns, which times each one and hands the list to reportSpread,
// since an average alone would hide rare slow starts. Benchmarks that wait for children use real
// time, because waiting costs this process almost no CPU time.
extern char** environ;

namespace {

using namespace vorna;
using Clock = std::chrono::steady_clock;

/// Reports the median and the 99th percentile of the runs' times in microseconds.
void reportSpread(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    // 2,000 runs give index 1,980; with 20 runs the index is 19, so the figure is simply the
    // slowest run.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <class Run>
void timedRuns(benchmark::State& state, Run run) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto started = Clock::now();
        run();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
    reportSpread(state, micros);
}

// Taken by value because argv needs writable character pointers, which stay valid while `words`
// lives. posix_spawn does not search PATH, so the first word must be a full path.
void spawnAndWait(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void boundedTrue(benchmark::State& state) {
    timedRuns(state, [] { benchmark::DoNotOptimize(Bounded::run("/bin/true", {}, 15)); });
}
BENCHMARK(boundedTrue)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

void bareSpawnTrue(benchmark::State& state) {
    timedRuns(state, [] { spawnAndWait({"/bin/true"}); });
}
BENCHMARK(bareSpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

void coreutilsTimeoutTrue(benchmark::State& state) {
    timedRuns(state, [] { spawnAndWait({"/usr/bin/timeout", "15", "/bin/true"}); });
}
BENCHMARK(coreutilsTimeoutTrue)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

void drainBothStreams(benchmark::State& state) {
    const std::string bytes = std::to_string(64 << 20);
    // One writer runs in the background while the other fills stderr, and `wait` keeps the shell
    // until both end. Either stream far exceeds a pipe's buffer, so reading one to its end before
    // the other would leave a writer blocked.
    const std::string script = "head -c " + bytes + " /dev/zero & head -c " + bytes + " /dev/zero >&2; wait";
    for (auto _ : state) {
        const auto result = Bounded::run("/bin/sh", {"-c", script}, 60);
        if (result.output.size() + result.errors.size() != 2u * (64u << 20)) state.SkipWithError("bytes lost");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * (64 << 20));
}
BENCHMARK(drainBothStreams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void limitOnASleeper(benchmark::State& state) {
    // The child would sleep for 30 s, so whatever the median shows above 1,000,000 µs is the cost
    // of noticing the limit and ending the child.
    timedRuns(state, [] { benchmark::DoNotOptimize(Bounded::run("/bin/sleep", {"30"}, 1)); });
}
BENCHMARK(limitOnASleeper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void killsServiceOf400Characters(benchmark::State& state) {
    std::string command = "cd ~/Projects/App && xcodebuild -scheme App -destination 'platform=iOS Simulator,name=iPhone "
                          "15' test | xcpretty; ";
    const std::string kill = "sudo killall -9 com.apple.CoreSimulator.CoreSimulatorService";
    while (command.size() + 11 + kill.size() <= 400) command += "echo step; ";
    // The kill command takes 60 characters, so the text before it must reach 340: 114 at the
    // start, 20 repeats of 11 make 334, and 6 spaces fill the rest. Standing last, the kill comes
    // after all the other commands.
    command.append(400 - kill.size() - command.size(), ' ');
    command += kill;
    for (auto _ : state) benchmark::DoNotOptimize(SimService::killsService(command));
}
BENCHMARK(killsServiceOf400Characters)->Unit(benchmark::kMicrosecond);

}  // namespace
