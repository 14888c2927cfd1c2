// Notch activities speed: one start on a full (20-item) file, and starts of 8 contending processes, on the disk
// the user's files live on (each start's atomic write syncs the file and its folder; /tmp may be in memory).
#include "VornaCore/base/Xdg.h"
#include "VornaCore/notch/NotchActivities.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

const Date notchBenchNow = Date::fromSince1970(1'700'000'000);

/// A fresh folder below the cache home, removed afterwards.
class DiskFolder {
public:
    DiskFolder() {
        fs::create_directories(Xdg::cacheHome());
        std::string pattern = (Xdg::cacheHome() / "vorna-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder in the cache home");
        path = pattern;
    }
    ~DiskFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    DiskFolder(const DiskFolder&) = delete;
    DiskFolder& operator=(const DiskFolder&) = delete;

    fs::path path;
};

void fillActivities(const fs::path& file) {
    for (int i = 0; i < static_cast<int>(NotchActivities::most); ++i) {
        NotchActivities::start("fill-" + std::to_string(i), "cargo build --release", std::string("step 3 of 7"), 40,
                               {}, notchBenchNow + i, file);
    }
}

void BM_StartOnTwentyItems(benchmark::State& state) {
    DiskFolder folder;
    const auto file = NotchActivities::url(folder.path);
    fillActivities(file);
    int round = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(NotchActivities::start("bench-" + std::to_string(round++ % 40), "xcodebuild test",
                                                        std::nullopt, 10, {}, notchBenchNow + 30, file));
    }
}
BENCHMARK(BM_StartOnTwentyItems)->Unit(benchmark::kMillisecond);

/// 8 processes each start 50 items of their own on one file; the rate is all starts together.
void BM_EightProcessesStarting(benchmark::State& state) {
    constexpr int processes = 8;
    constexpr int starts = 50;
    for (auto _ : state) {
        DiskFolder folder;
        const auto file = NotchActivities::url(folder.path);
        fillActivities(file);
        const auto started = std::chrono::steady_clock::now();
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            const pid_t child = ::fork();
            if (child == 0) {
                for (int s = 0; s < starts; ++s) {
                    NotchActivities::start("p" + std::to_string(p) + "-" + std::to_string(s), "swift build", {}, {},
                                           {}, notchBenchNow + 30, file);
                }
                ::_exit(0);
            }
            children.push_back(child);
        }
        for (const pid_t child : children) ::waitpid(child, nullptr, 0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(took.count());
        state.counters["starts_per_second"] = processes * starts / took.count();
    }
}
BENCHMARK(BM_EightProcessesStarting)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
