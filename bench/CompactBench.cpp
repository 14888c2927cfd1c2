// The compact answers for agents: the status of a large snapshot and the disk report of a large scan.
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/compact/Compact.h"
#include "VornaCore/disk/DiskHistory.h"
#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/store/VornaStore.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace vorna;

// An agent asks for the status before each heavy step and for the disk report while it helps the owner free
// space: the status (with its JSON text) must stay under 1 ms for 1,000 processes and 15 listed, and the disk
// report under 10 ms for a 100,000-node scan shown 3 levels deep.

const Date benchNow = Date::fromSince1970(1740821400);

/// A store with a guard that has advice and a week of free-space points, as the answers read them; removed at exit.
std::filesystem::path benchStore() {
    static const test::TempFolder store;
    static const bool filled = [] {
        OverloadGuard guard;
        guard.ceilingMB = 8192;
        guard.slowing = true;
        guard.demoted = {101, 102};
        (void)VornaStore::writeJSON(guard.toJson(), store / OverloadGuard::fileName);
        for (int hour = 24 * 8; hour > 0; hour -= 2) {
            DiskHistory::recordFree({{"/", 40LL << 30}}, benchNow - hour * 3600.0, store.path());
        }
        return true;
    }();
    (void)filled;
    return store.path();
}

ProcessSample benchProcess(std::int32_t pid, std::mt19937& random) {
    ProcessSample sample;
    sample.pid = pid;
    sample.ppid = 1;
    sample.name = "process-" + std::to_string(pid);
    sample.arguments = "/usr/bin/" + sample.name + std::string(random() % 300, 'x');
    sample.cpuPercent = static_cast<double>(random() % 4000) / 10;
    sample.memoryBytes = (random() % 4096) << 20;
    sample.category = static_cast<ProcessCategory>(random() % 5);
    if (sample.category == ProcessCategory::aiTask) sample.agentPid = static_cast<std::int32_t>(100 + random() % 3);
    return sample;
}

VornaSnapshot benchSnapshot() {
    std::mt19937 random(7);
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = benchNow;
    snapshot.metrics.memory.totalBytes = 34359738368;
    snapshot.metrics.volumes = {{"/", "root", 1LL << 40, 20LL << 30}, {"/data", "data", 2LL << 40, 1LL << 40}};
    snapshot.assessment.level = LoadLevel::overloaded;
    snapshot.assessment.reasons = {"Memory pressure is critical.", "CPU 97%."};
    snapshot.assessment.advice = {"Start no heavy job now."};
    for (std::int32_t pid = 1000; pid < 2000; ++pid) snapshot.processes.push_back(benchProcess(pid, random));
    for (std::int32_t pid = 3000; pid < 3040; ++pid) snapshot.aiTasks.push_back(benchProcess(pid, random));
    snapshot.assessment.heavyAITasks.assign(snapshot.aiTasks.begin(), snapshot.aiTasks.begin() + 10);
    snapshot.assessment.quitCandidates.assign(8, AppGroup{"Editor", "/usr/share/applications/editor.desktop",
                                                          "editor.desktop", 2200, 12, 40.5, 2147483648,
                                                          ProcessCategory::userApp});
    std::vector<LongCPUProcess> longs;
    for (std::int32_t pid = 4000; pid < 4012; ++pid) {
        longs.push_back({pid, "node", ProcessCategory::aiTask, std::nullopt, 100 + pid % 3, false, 98.5, 15});
    }
    snapshot.longCPU = longs;
    SensorReport sensors;
    sensors.model = "Workstation";
    sensors.hasFans = true;
    sensors.fans = {{0, 2400, 1200, 5000, std::nullopt, false}};
    sensors.connections = std::vector<NetworkConnection>(3);
    snapshot.sensors = sensors;
    snapshot.health = Health{71, {{12, "Memory pressure is critical.", "", std::nullopt}}};
    snapshot.zombies = ZombieReport{2, {{900, "bash", 2}}};
    return snapshot;
}

void compactStatus(benchmark::State& state) {
    const VornaSnapshot snapshot = benchSnapshot();
    const Compact::Context context{benchStore(), benchNow, 101};
    for (auto _ : state) benchmark::DoNotOptimize(Compact::json(Compact::status(snapshot, 15, context)));
}
BENCHMARK(compactStatus)->Unit(benchmark::kMicrosecond);

/// `count` children of `path`, each holding `below` of its own when levels remain; sizes skewed as real
/// folders are, so a few are large and most are small.
std::vector<DiskUsage::Node> benchChildren(const std::string& path, const std::vector<int>& fanOut,
                                           std::size_t level, std::mt19937& random, std::int64_t& total) {
    std::vector<DiskUsage::Node> children;
    if (level == fanOut.size()) return children;
    for (int index = 0; index < fanOut[level]; ++index) {
        DiskUsage::Node node;
        node.name = "folder-" + std::to_string(index);
        node.path = path + "/" + node.name;
        node.children = benchChildren(node.path, fanOut, level + 1, random, node.bytes);
        if (node.children.empty()) {
            node.bytes = static_cast<std::int64_t>(std::exp(std::uniform_real_distribution<>(8, 24)(random)));
        }
        total += node.bytes;
        children.push_back(std::move(node));
    }
    return children;
}

void compactDiskReport(benchmark::State& state) {
    const std::string home = "/home/ana";
    std::mt19937 random(11);
    DiskUsage::Report report;
    report.volume = {"/", "root", 1LL << 40, 40LL << 30, 0, true, true, "ext4"};
    report.root.path = home;
    report.root.children = benchChildren(home, {10, 100, 100}, 0, random, report.root.bytes);  // 101,010 nodes
    for (int index = 0; index < 100; ++index) {
        report.bigFiles.push_back({home + "/folder-" + std::to_string(index % 10) + "/video.mkv", 1LL << 32, benchNow});
        report.recent.push_back({home + "/Downloads/file-" + std::to_string(index), "file", 1LL << 28});
    }
    for (const char* folder : {"/.cache", "/node_modules", "/Videos", "/.local/share/Trash", "/.npm", "/Downloads"}) {
        report.advice.push_back({home + folder, folder + 1, 1LL << 33, DiskUsage::kind(home + folder, home, {}, {})});
    }
    const Compact::DiskPlaces places{home, {}, home + "/.local/share/Trash"};
    const Compact::Context context{benchStore(), benchNow, std::nullopt};
    for (auto _ : state) benchmark::DoNotOptimize(Compact::diskReport(report, 3, places, context));
}
BENCHMARK(compactDiskReport)->Unit(benchmark::kMicrosecond);

}  // namespace
