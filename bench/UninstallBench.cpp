// UninstallBench: the listing of 1,000 bundles (under 30 ms), the leftover search over a Library of 20,000 entries
// (under 20 ms), and measuring 200 bundles with one du each in parallel beside one du over all of them.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/uninstall/InstalledApps.h"
#include "VornaCore/uninstall/LeftoverSearch.h"
#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

// Builds throwaway trees on disk and times the uninstaller's calls against them, with set-up kept
// outside the timed loops. The listing and leftover benchmarks know the exact count they must
// find, so a search that misses something is reported as an error instead of as a good time. The
// last two measure the same kind of tree of 200 bundles, one through measureApps and one through a
// single du, so their figures can be set side by side.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

/// `count` bundles in "<folder>/Applications", each with an Info.plist and a 16 KiB program; every tenth one in
/// a sub-folder, as utilities are.
std::vector<std::string> makeBundles(const fs::path& folder, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const std::string name = "App" + std::to_string(i);
        // App7 goes to Applications/App7.app, while App0, App10 and so on go to
        // Applications/Utilities.
        const fs::path bundle = folder / "Applications" / (i % 10 == 0 ? "Utilities/" : "") / (name + ".app");
        writeFile(bundle / "Contents/Info.plist",
                  "<plist><dict><key>CFBundleIdentifier</key><string>com.example." + name +
                      "</string><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>");
        writeFile(bundle / "Contents/MacOS" / name, std::string(16384, 'x'));
        paths.push_back(bundle.string());
    }
    return paths;
}

/// A context that reads an empty process table, so the figure is the listing's own work.
struct QuietMachine {
    bench::BenchFolder folder;
    // Built from folder.path, so folder must stay declared above it.
    ProcessTable table{{.root = (folder.path / "root").string(), .store = folder.path / "store"}};
    Uninstall::Context context;

    QuietMachine() {
        fs::create_directories(folder.path / "root/proc");
        // The context points into this same object, so a copied QuietMachine would still refer to
        // the first one's table.
        context.processes = &table;
    }
};

void BM_ListThousandBundles(benchmark::State& state) {
    QuietMachine machine;
    bench::BenchFolder apps;
    makeBundles(apps.path, 1000);
    const std::vector<std::string> roots{(apps.path / "Applications").string()};
    for (auto _ : state) {
        const auto listed = Uninstall::installedApps(false, 20, "/nonexistent", roots, machine.context);
        // 100 of the 1,000 bundles lie in Utilities, so a listing that did not look into
        // sub-folders would give 900 and fail here.
        if (listed.size() != 1000) state.SkipWithError("not every bundle was listed");
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ListThousandBundles)->Unit(benchmark::kMillisecond);

void BM_LeftoversInTwentyThousandEntries(benchmark::State& state) {
    bench::BenchFolder home;
    const fs::path library = home.path / "Library";
    const auto& folders = Uninstall::libraryFolders();
    for (const auto& folder : folders) fs::create_directories(library / folder);
    for (int i = 0; i < 20000; ++i) {
        const fs::path folder = library / folders[static_cast<std::size_t>(i) % folders.size()];
        // The stream is closed at once and leaves an empty file; i = 1234 gives
        // org.vendor234.Tool1234.plist. Each of the 500 vendors gets 40 files.
        std::ofstream(folder / ("org.vendor" + std::to_string(i % 500) + ".Tool" + std::to_string(i) + ".plist"));
    }
    // The three to be found: two carry the editor's bundle ID, the one under Logs only its name.
    for (const char* file : {"Preferences/com.example.Editor.plist", "Caches/com.example.Editor/x", "Logs/Editor/x"}) {
        writeFile(library / file, "x");
    }
    std::vector<Uninstall::App> others;
    for (int i = 0; i < 200; ++i) {
        // These IDs share their vendor part with 200 of the 500 vendors above, so 8,000 entries
        // resemble another installed app's files.
        others.push_back({.name = "Tool" + std::to_string(i), .path = "/Applications/Tool" + std::to_string(i) + ".app",
                          .bundleID = "org.vendor" + std::to_string(i) + ".Tool"});
    }
    const Uninstall::App editor{.name = "Editor", .path = "/Applications/Editor.app", .bundleID = "com.example.Editor"};
    // The editor is in the list of installed apps too, and its own entry must not cost it its
    // leftovers.
    others.push_back(editor);
    for (auto _ : state) {
        const auto found = Uninstall::leftovers(editor, others, false, 10, home.path.string());
        if (found.size() != 3) state.SkipWithError("the three leftovers were not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_LeftoversInTwentyThousandEntries)->Unit(benchmark::kMillisecond);

struct MeasuredBundles {
    bench::BenchFolder folder;
    // Needs folder to be constructed first, so the order of the two members matters.
    std::vector<std::string> paths = makeBundles(folder.path, 200);
};

void BM_MeasureTwoHundredApps(benchmark::State& state) {
    const MeasuredBundles bundles;
    std::vector<Uninstall::App> apps;
    for (const auto& path : bundles.paths) apps.push_back({.name = path, .path = path});
    const Uninstall::Context context;
    for (auto _ : state) {
        Uninstall::measureApps(apps, 20, context);
        // measureApps fills in the sizes in place, in the vector passed to it.
        if (!apps.back().bytes) state.SkipWithError("a bundle was not measured");
    }
}
// Real time, because du works in child processes whose processor time is not counted as this
// thread's.
BENCHMARK(BM_MeasureTwoHundredApps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneDuOverTwoHundredApps(benchmark::State& state) {
    const MeasuredBundles bundles;
    // With -s du prints one total per path, with -k in KiB; after "--" no path can be taken for an
    // option.
    ChildProcess::Command command{.program = "/usr/bin/du", .arguments = {"-sk", "--"}};
    command.arguments.insert(command.arguments.end(), bundles.paths.begin(), bundles.paths.end());
    for (auto _ : state) {
        const auto outcome = ChildProcess::run(command, {.timeout = 20});
        if (outcome.exitStatus != 0) state.SkipWithError("du failed");
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_OneDuOverTwoHundredApps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
