// The disk usage model after a scan: advice, the change list and the size map of a large report, and the disk
// history's snapshot read and write.
#include "VornaCore/disk/DiskAdvice.h"
#include "VornaCore/disk/DiskHistory.h"
#include "VornaCore/disk/DiskTree.h"
#include "VornaCore/disk/SnapshotText.h"
#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

namespace {

using namespace vorna;

// Every scan ends with advice, the change list and a snapshot of its sizes: over a report of 200,000 folders the
// three together must stay under 20 ms, and reading and writing a volume's history of 40 snapshots of 2,000
// paths under 30 ms.

const std::string diskBenchHome = "/home/owner";
const Date diskBenchNow = Date::fromSince1970(1781000000);

/// A folder with `count` folders below it, fan-out 10. Leaf sizes follow a scan's long tail: most folders hold
/// under 1 MiB, one in ten up to 64 MiB, one in a hundred up to 4 GiB; every fourth changed this week.
DiskUsage::Node diskBenchTree(const std::string& path, int count, std::mt19937& random) {
    DiskUsage::Node node{path.substr(path.rfind('/') + 1), path, 0, 0, {}, std::nullopt, true, 0};
    if (count <= 0) {
        const auto draw = random() % 100;
        node.bytes = draw == 0   ? static_cast<std::int64_t>(random() % 4096) << 20
                     : draw < 10 ? static_cast<std::int64_t>(random() % 64) << 20
                                 : static_cast<std::int64_t>(random() % 1024) << 10;
        node.files = 1 + random() % 50;
        node.recentBytes = random() % 4 == 0 ? node.bytes : 0;
        return node;
    }
    const int children = std::min(count, 10);
    int left = count - children;
    for (int index = 0; index < children; ++index) {
        const int share = left / (children - index);
        left -= share;
        node.children.push_back(diskBenchTree(path + "/d" + std::to_string(index), share, random));
        node.bytes += node.children.back().bytes;
        node.files += node.children.back().files;
        node.recentBytes += node.children.back().recentBytes;
    }
    std::stable_sort(node.children.begin(), node.children.end(),
                     [](const DiskUsage::Node& a, const DiskUsage::Node& b) { return a.bytes > b.bytes; });
    return node;
}

const DiskUsage::Report& diskBenchReport() {
    static const DiskUsage::Report report = [] {
        std::mt19937 random(11);
        DiskUsage::Report built;
        built.volume = {"/", "root", 4LL << 40, 1LL << 40, 0, true, true, "ext4"};
        auto home = diskBenchTree(diskBenchHome, 150000, random);
        auto library = diskBenchTree(diskBenchHome + "/Library", 30000, random);
        home.bytes += library.bytes;
        home.recentBytes += library.recentBytes;
        home.children.push_back(std::move(library));
        auto other = diskBenchTree("/srv", 20000 - 3, random);
        built.root = {"/", "/", home.bytes + other.bytes, 0, {}, std::nullopt, true, home.recentBytes + other.recentBytes};
        built.root.children = {std::move(home), std::move(other)};
        for (int index = 0; index < 60; ++index) {
            built.bigFiles.push_back({diskBenchHome + "/d1/file" + std::to_string(index) + ".iso", 2LL << 30, std::nullopt});
        }
        return built;
    }();
    return report;
}

void DiskModelAdviceChangesSizeMap(benchmark::State& state) {
    const auto& report = diskBenchReport();
    const DiskUsage::KindPlaces places{{"/opt/apps", diskBenchHome + "/Applications"}, diskBenchHome + "/.local/share/Trash", std::nullopt};
    for (auto _ : state) {
        auto advice = DiskUsage::advise(report, diskBenchHome, 30, places);
        auto recent = DiskUsage::changes(report.root, std::nullopt, 500LL << 20, 12, diskBenchHome, places);
        auto sizes = DiskUsage::sizeMap(report.root, 50LL << 20, 10);
        benchmark::DoNotOptimize(advice);
        benchmark::DoNotOptimize(recent);
        benchmark::DoNotOptimize(sizes);
    }
}
BENCHMARK(DiskModelAdviceChangesSizeMap)->Unit(benchmark::kMillisecond);

/// 40 snapshots of 2,000 folders each, the most a volume's history keeps.
std::vector<DiskHistory::Snapshot> diskBenchSnapshots() {
    std::vector<DiskHistory::Snapshot> snapshots;
    for (int day = 40; day > 0; --day) {
        std::vector<DiskUsage::SizeMap::Entry> sizes;
        for (int index = 0; index < 2000; ++index) {
            sizes.emplace_back(diskBenchHome + "/Projects/folder-" + std::to_string(index), (100LL + index) << 20);
        }
        snapshots.push_back({diskBenchNow - day * 0.7 * 86400, "key" + std::to_string(day), DiskUsage::SizeMap(std::move(sizes))});
    }
    return snapshots;
}

void DiskModelSnapshotReadAndWrite(benchmark::State& state) {
    bench::BenchFolder store;
    const Calendar calendar("Europe/Berlin", "en_US");
    const auto snapshots = diskBenchSnapshots();
    auto json = nlohmann::json::array();
    for (const auto& snapshot : snapshots) json.push_back(snapshot.toJson());
    const auto file = DiskHistory::snapshotFile("/", store.path);
    DiskUsage::Report report;
    report.volume.path = "/";
    report.accessKey = "key1";
    report.root = {"/", "/", 1LL << 40, 1, {}, std::nullopt, true, 0};
    for (int index = 0; index < 2000; ++index) {
        report.root.children.push_back({"f", diskBenchHome + "/f" + std::to_string(index), 100LL << 20, 1, {}, std::nullopt, true, 0});
    }
    for (auto _ : state) {
        state.PauseTiming();
        (void)VornaStore::writeJSON(json, file);
        state.ResumeTiming();
        auto loaded = DiskHistory::loadSnapshots("/", store.path);
        DiskHistory::recordSnapshot(report, diskBenchNow, store.path, calendar);
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(DiskModelSnapshotReadAndWrite)->Unit(benchmark::kMillisecond);

void DiskModelSnapshotTextOnly(benchmark::State& state) {
    const auto snapshots = diskBenchSnapshots();
    const auto text = DiskHistory::SnapshotText::write(snapshots);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            auto read = DiskHistory::SnapshotText::read(text);
            benchmark::DoNotOptimize(read);
        } else {
            auto written = DiskHistory::SnapshotText::write(snapshots);
            benchmark::DoNotOptimize(written);
        }
    }
}
BENCHMARK(DiskModelSnapshotTextOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
