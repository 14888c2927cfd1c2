// CleanupBench: the search for idle project build folders over 1,000 projects whose node_modules hold 1,000
// entries each (under 100 ms warm), and measuring 40 paths with a du that takes 200 ms each (under 1 s wall time:
// the measurements run side by side).
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupFinders.h"
#include "VornaCore/cleanup/CleanupSizes.h"
#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

void cleanupBenchTouch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

/// A home with "~/Projects" of 1,000 projects, each a "package.json" beside a "node_modules" of 1,000 entries
/// and a "src" folder; made once for every run of the benchmark.
struct CleanupBenchProjects {
    bench::BenchFolder folder;
    std::string home = (folder.path / "home").string();
    Cleanup::Context context;

    CleanupBenchProjects() {
        for (int project = 0; project < 1000; ++project) {
            const std::string root = home + "/Projects/p" + std::to_string(project);
            fs::create_directories(root + "/node_modules");
            fs::create_directories(root + "/src");
            cleanupBenchTouch(root + "/package.json");
            cleanupBenchTouch(root + "/src/index.js");
            for (int entry = 0; entry < 1000; ++entry) cleanupBenchTouch(root + "/node_modules/m" + std::to_string(entry));
        }
        context = Cleanup::Context::forHome(home);
    }
};

void BM_CleanupProjectBuildFolders(benchmark::State& state) {
    static CleanupBenchProjects projects;
    const std::vector<std::string> roots = {"~/Projects"};
    (void)Cleanup::projectBuildFolders(roots, Date::now(), projects.context);  // warm the folder caches
    for (auto _ : state) {
        auto found = Cleanup::projectBuildFolders(roots, Date::now(), projects.context);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_CleanupProjectBuildFolders)->Unit(benchmark::kMillisecond);

void BM_CleanupMeasureFortyPaths(benchmark::State& state) {
    bench::BenchFolder folder;
    Cleanup::Context context = Cleanup::Context::forHome((folder.path / "home").string());
    const fs::path du = folder.path / "du";
    std::ofstream(du) << "#!/bin/sh\nsleep 0.2\necho \"4\t$3\"\n";
    fs::permissions(du, fs::perms::owner_all);
    context.tools.du = du.string();
    std::vector<Cleanup::Item> items(8);
    for (std::size_t item = 0; item < items.size(); ++item) {
        for (int path = 0; path < 5; ++path) {
            const fs::path measured = folder.path / ("i" + std::to_string(item) + "p" + std::to_string(path));
            fs::create_directories(measured);
            items[item].paths.push_back(measured.string());
        }
    }
    for (auto _ : state) {
        auto measured = items;
        Cleanup::measureSizes(measured, 10, context);
        benchmark::DoNotOptimize(measured);
    }
}
BENCHMARK(BM_CleanupMeasureFortyPaths)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
