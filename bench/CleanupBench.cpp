// CleanupBench: the search for idle project build folders over 1,000 projects whose node_modules hold 1,000
// entries each (under 100 ms warm), measuring 40 paths with a du that takes 200 ms each (under 1 s wall time:
// the measurements run side by side), and a warm preview with the real du over a home holding every built-in
// target with 5,000 files, 300 idle projects under two roots and 1,000 old temporary entries (under 1.5 s wall;
// its measurement step alone is timed beside it, so the rest is the finders').
#include "VornaCore/cleanup/CleanupAgeFinders.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupFinderHub.h"
#include "VornaCore/cleanup/CleanupFinders.h"
#include "VornaCore/cleanup/CleanupPreview.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/cleanup/CleanupSizes.h"
#include "VornaCore/cleanup/CleanupTargets.h"
#include "VornaCore/store/VornaConfig.h"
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

/// Sets the modification time of `path` `seconds` back from now.
void cleanupBenchAge(const std::string& path, double seconds) {
    const timespec when{static_cast<time_t>(static_cast<double>(::time(nullptr)) - seconds), 0};
    const timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// A home with each built-in target's folder holding 5,000 files (100 folders of 50), 150 idle projects (a
/// node_modules of 100 entries each) in each of "~/Projects" and "~/Code", and a temporary folder of 1,000
/// entries 10 days old; made once for every run of the benchmarks.
struct CleanupBenchHome {
    bench::BenchFolder folder;
    std::string home = (folder.path / "home").string();
    Cleanup::Context context;

    CleanupBenchHome() {
        context = Cleanup::Context::forHome(home);
        context.temporary = home + "/tmp";
        context.tools.xcrun = home + "/no-xcrun";
        context.tools.osascript = home + "/no-osascript";
        context.tools.brew = {home + "/no-brew"};
        context.imagesRoot = home + "/no-assets";
        for (const Cleanup::Target& target : Cleanup::targets()) {
            for (const std::string& place : target.folders) {
                const std::string path = Cleanup::expandTilde(Cleanup::folderHere(place, context), context);
                // A cache home set outside the fixture (XDG_CACHE_HOME) is never filled.
                if (!path.starts_with(home + "/")) continue;
                for (int sub = 0; sub < 100; ++sub) {
                    const std::string inner = path + "/d" + std::to_string(sub);
                    fs::create_directories(inner);
                    for (int file = 0; file < 50; ++file) cleanupBenchTouch(inner + "/f" + std::to_string(file));
                }
            }
        }
        for (const char* root : {"Projects", "Code"}) {
            for (int project = 0; project < 150; ++project) {
                const std::string path = home + "/" + root + "/p" + std::to_string(project);
                fs::create_directories(path + "/node_modules");
                cleanupBenchTouch(path + "/package.json");
                for (int entry = 0; entry < 100; ++entry) cleanupBenchTouch(path + "/node_modules/m" + std::to_string(entry));
                for (const auto& entry : fs::recursive_directory_iterator(path)) cleanupBenchAge(entry.path(), 10 * 86'400);
                cleanupBenchAge(path, 10 * 86'400);
            }
        }
        fs::create_directories(context.temporary);
        for (int entry = 0; entry < 1000; ++entry) {
            const std::string path = context.temporary + "/t" + std::to_string(entry);
            cleanupBenchTouch(path);
            cleanupBenchAge(path, 10 * 86'400);
        }
    }
};

void BM_CleanupPreviewWarm(benchmark::State& state) {
    static CleanupBenchHome fixture;
    const VornaConfig config;
    (void)Cleanup::preview(config, 60, false, fixture.context);  // warm the folder caches
    for (auto _ : state) {
        auto items = Cleanup::preview(config, 60, false, fixture.context);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_CleanupPreviewWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

/// The measurement step of the warm preview alone, over the items the preview finds before it measures them
/// and drops the small ones.
void BM_CleanupPreviewMeasurement(benchmark::State& state) {
    static CleanupBenchHome fixture;
    const auto& context = fixture.context;
    const Date now = Date::now();
    std::vector<Cleanup::Item> items;
    for (const Cleanup::Target& target : Cleanup::targets()) {
        Cleanup::Item item;
        for (const std::string& place : target.folders) {
            const std::string path = Cleanup::expandTilde(Cleanup::folderHere(place, context), context);
            if (fs::is_directory(path)) item.paths.push_back(path);
        }
        if (!item.paths.empty()) items.push_back(std::move(item));
    }
    Cleanup::Item builds;
    builds.paths = Cleanup::projectBuildFolders(Cleanup::projectRootsToSearch(VornaConfig{}, false, context), now, context);
    items.push_back(std::move(builds));
    for (auto& item : Cleanup::finderItems(Cleanup::runningNames(context), Cleanup::userProcessPaths(context), false,
                                           now, context)) {
        items.push_back(std::move(item));
    }
    for (auto _ : state) {
        auto measured = items;
        Cleanup::measureSizes(measured, 60, fixture.context);
        benchmark::DoNotOptimize(measured);
    }
}
BENCHMARK(BM_CleanupPreviewMeasurement)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
