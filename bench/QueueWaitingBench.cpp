// What waiting for a turn costs: 20 `rureredo queue join` processes waiting 60 s behind full slots, with the
// engine keeping "status.json" fresh and without it; the figure is their processor time in % of one core.
#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/queue/JobQueue.h"
#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Spawns real join processes against a store whose slots are taken, and adds up the processor time
// the kernel reports for each one as it is reaped. A pass builds a fresh store, starts the status
// thread if asked, launches the waiters with an environment of their own, reaps them and only then
// stops the thread. The sum is set against the wall time from before the first spawn to after the
// last exit.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vorna;

constexpr int waiters = 20;

/// More running jobs, held by this process, than any assessment gives slots: every join waits.
void fillSlots(const fs::path& store) {
    const Date now = Date::now();
    static_cast<void>(JobQueue::transact([&](std::vector<QueueTicket>& tickets) {
        for (int i = 0; i < 16; ++i) {
            // The holder is the benchmark itself, which outlives the joins, so the owner of these
            // jobs exists for the whole wait.
            tickets.push_back({.id = "RUN-" + std::to_string(i), .holder = ::getpid(), .label = "build",
                               .state = QueueTicket::State::running, .created = now, .started = now, .seen = now});
        }
    }, store));
}

void saveEngineStatus(const fs::path& store) {
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = Date::now();
    snapshot.assessment.recommendedParallelJobs = 2;
    snapshot.assessment.admissionSlots = 2;
    static_cast<void>(VornaStore::saveStatus(snapshot, store));
}

/// state.range(0): 1 with a stand-in for the engine writing "status.json" every 2 s, 0 without.
void BM_TwentyWaitingJoins(benchmark::State& state) {
    // The link resolves to the running benchmark, so the program is looked for in the same build
    // folder, whatever the current directory is.
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "rureredo";
    if (!fs::exists(program)) {
        state.SkipWithError("rureredo is not built beside the benchmark");
        return;
    }
    const bool engine = state.range(0) == 1;
    const double seconds = static_cast<double>(state.range(1));
    for (auto _ : state) {
        bench::BenchFolder folder;
        const fs::path store = folder.path / "store";
        fillSlots(store);
        std::atomic<bool> stopping = false;
        std::thread keeper;
        if (engine) {
            // The first status is written before any join is spawned; the thread sleeps before it
            // writes, so its own first one comes 2 s later.
            saveEngineStatus(store);
            keeper = std::thread([&] {
                while (!stopping) {
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    saveEngineStatus(store);
                }
            });
        }
        // The children get only these variables, nothing inherited, which points their store,
        // settings and home into the temporary folder.
        std::vector<std::string> environment = {"RAZEDIRE_ZUDEV_ODI=" + store.string(),
                                                "XDG_CONFIG_HOME=" + (folder.path / "config").string(),
                                                "HOME=" + folder.path.string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        // The pointers lead into the strings of `environment`, so that vector must not change or
        // go away until the last spawn.
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string holder = std::to_string(::getpid());
        const std::string wait = std::to_string(static_cast<int>(seconds));
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<pid_t> children;
        const auto started = std::chrono::steady_clock::now();
        for (int n = 0; n < waiters; ++n) {
            std::vector<std::string> words = {program.string(), "queue", "join", "--label", "waiter " + std::to_string(n),
                                              "--holder", holder, "--wait", wait};
            std::vector<char*> argv;
            for (auto& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            pid_t child = 0;
            // A failed spawn adds no child, so `waited` stays below 20 and the pass is reported as
            // an error.
            if (::posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), envp.data()) == 0) children.push_back(child);
        }
        posix_spawn_file_actions_destroy(&quiet);
        double cpu = 0;
        int waited = 0;
        for (const pid_t child : children) {
            int status = 0;
            rusage usage{};
            // wait4 gives the usage of this one child, where getrusage would mix in the benchmark
            // and its status thread.
            if (::wait4(child, &status, 0, &usage) != child) continue;
            cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            // Exit status 1 is what counts as having waited out the time; a join that ends
            // otherwise still adds its processor time but fails the check below.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 1) ++waited;
        }
        // Taken before the thread is joined, as that can last up to 2 s more while it finishes its
        // sleep.
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        stopping = true;
        if (keeper.joinable()) keeper.join();
        if (waited != waiters) state.SkipWithError("not every join waited out its time");
        // For example, 3 s of processor time in all over 60 s of wall time gives 5 %.
        state.counters["cpu_percent_of_one_core"] = 100 * cpu / wall;
        state.counters["cpu_seconds"] = cpu;
    }
}
// One pass already lasts about a minute, so it is not repeated.
BENCHMARK(BM_TwentyWaitingJoins)
    ->ArgNames({"engine", "seconds"})
    ->Args({1, 60})
    ->Args({0, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
