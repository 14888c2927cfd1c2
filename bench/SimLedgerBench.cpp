// SimLedgerBench: one update of the simulator ledger over a sample of 2,000 processes (300 AI tasks with
// 400-character command lines, 20 simulators, 4 jobs), and one locked change with an empty body.
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/queue/SimLedger.h"
#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace vorna;

// Builds a fixed process list in memory and times a ledger update over it, then separately times a
// change that goes through a store folder. The identifiers made here tie the two inputs together:
// one appears in a simulator's command line and again as the key of its display name. They are 36
// characters long, so the buffer of 40 has room for the terminator, and they differ by `n` in the
// first and last groups: 0 gives 8A5C0000-…-00002C3D4E5F and 19 gives 8A5C0013-…-00002C3D4E72.
std::string benchUdid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-3B4D-4E6F-9A1B-%012X", 0x8A5C0000 + n, 0x2C3D4E5F + n);
    return text;
}

// The list holds 20 × 31 = 620 simulator processes, 300 tasks and 4 job shells, and 1,076 plain
// workers fill it up to 2,000. Changing one group shifts the number of workers, not the total.
struct LedgerMachine {
    std::vector<ProcessSample> sample;
    std::map<std::string, std::string> names;
    std::vector<SimLedger::Job> jobs;

    LedgerMachine() {
        std::int32_t pid = 1000;
        for (int n = 0; n < 20; ++n) {
            names[benchUdid(n)] = "iPhone " + std::to_string(n);
            const std::int32_t root = pid++;
            sample.push_back({.pid = root, .ppid = 1, .name = "launchd_sim",
                              .arguments = "launchd_sim /Users/me/Library/Developer/CoreSimulator/Devices/" +
                                           benchUdid(n) + "/data/var/run/launchd_bootstrap.plist",
                              .memoryBytes = 100 << 20});
            for (int child = 0; child < 30; ++child) {
                sample.push_back({.pid = pid++, .ppid = root, .name = "backboardd", .memoryBytes = 1 << 20});
            }
        }
        // The remainders spread the tasks: 15 name each simulator, 75 sit under each job shell,
        // and the agents run from 500 to 506, of which only 500 to 503 also have a job.
        for (int n = 0; n < 300; ++n) {
            std::string arguments = "xcodebuild test -scheme App -destination 'platform=iOS Simulator,name=iPhone " +
                                    std::to_string(n % 20) + "' -derivedDataPath /tmp/build/" + std::to_string(n);
            // Padding lengthens the last argument, the build path, and leaves the simulator's name
            // intact.
            arguments.resize(400, 'x');
            sample.push_back({.pid = pid++, .ppid = 900 + n % 4, .name = "xcodebuild", .arguments = arguments,
                              .category = ProcessCategory::aiTask, .agentPid = 500 + n % 7});
        }
        // These pids match the parents given to the tasks above. They are lower than those already
        // added, so the list is not in pid order.
        for (int n = 0; n < 4; ++n) {
            sample.push_back({.pid = 900 + n, .ppid = 1, .name = "sh", .arguments = "sh -c make"});
            jobs.push_back({.holder = 900 + n, .agent = 500 + n, .turnOnly = n % 2 == 0});
        }
        while (sample.size() < 2000) {
            sample.push_back({.pid = pid++, .ppid = 1, .name = "worker", .arguments = "/usr/lib/worker --flag",
                              .memoryBytes = 4096});
        }
    }
};

void updateOverTwoThousandProcesses(benchmark::State& state) {
    const LedgerMachine machine;
    const Date now{1700000000};
    for (auto _ : state) {
        // A new ledger per iteration keeps one update's result from feeding the next; its creation
        // is part of the measured time.
        SimLedger ledger{.updated = now - 2};
        ledger.update(machine.sample, machine.names, machine.jobs, now);
        benchmark::DoNotOptimize(ledger);
    }
}
BENCHMARK(updateOverTwoThousandProcesses)->Unit(benchmark::kMillisecond);

void changeWithAnEmptyBody(benchmark::State& state) {
    const bench::BenchFolder store;
    (void)SimLedger::claim({"iPhone 1"}, 7, true, Date{1700000000}, store.path);
    // The claim above is made before the clock starts. The body does nothing, so the time is that
    // of `change` itself.
    for (auto _ : state) benchmark::DoNotOptimize(SimLedger::change([](SimLedger&) {}, store.path));
}
BENCHMARK(changeWithAnEmptyBody)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
