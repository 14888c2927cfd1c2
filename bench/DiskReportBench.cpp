// DiskReportBench: the disk report over all fourteen places with a du that takes 200 ms each; measured in parallel
// the report must take well under 350 ms wall time, not the 2.8 s of one place after another.
#include "VornaCore/assessment/DiskReport.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/ToolPaths.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

/// A home holding every place of the report (the XDG base folders at their defaults below it) and a settings
/// folder whose host suite names a du that sleeps 200 ms and answers 8 kilobytes.
class SlowDuHome {
public:
    SlowDuHome() {
        std::string pattern = (fs::temp_directory_path() / "vorna-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        root_ = pattern;
        for (const char* place :
             {"Library/Developer/Xcode/DerivedData", "Library/Developer/CoreSimulator/Devices",
              "Library/Developer/CoreSimulator/Caches", "Library/Developer/Xcode/iOS DeviceSupport",
              "Library/Developer/Xcode/watchOS DeviceSupport", "Library/Developer/Xcode/Archives", ".cache/Homebrew",
              ".local/share/pnpm/store", ".npm/_cacache", ".cache/pip", ".cache/huggingface", ".ollama/models",
              ".local/share/Trash"}) {
            fs::create_directories(home() / place);
        }
        const fs::path du = root_ / "du";
        std::ofstream(du) << "#!/bin/sh\nsleep 0.2\nprintf '8\\t%s\\n' \"$3\"\n";
        ::chmod(du.c_str(), 0755);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("XDG_DATA_HOME");
        Defaults suite(std::string(QueueGuardSettings::suite));
        if (!suite.setString(ToolPaths::duKey, du.string())) throw std::runtime_error("cannot store the du path");
    }
    ~SlowDuHome() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    SlowDuHome(const SlowDuHome&) = delete;
    SlowDuHome& operator=(const SlowDuHome&) = delete;

    fs::path home() const { return root_ / "home"; }

private:
    fs::path root_;
};

void BM_MeasureFourteenPlaces(benchmark::State& state) {
    const SlowDuHome fixture;
    for (auto _ : state) {
        const auto report = DiskReport::measure(5, fixture.home());
        if (report.size() != 14 || !report.back().bytes) {
            state.SkipWithError("not every place was measured");
            break;
        }
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_MeasureFourteenPlaces)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
