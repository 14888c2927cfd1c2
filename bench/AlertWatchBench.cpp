// The alert watch updated with a snapshot of a well-equipped machine: 20 wireless devices and 8 drives.
#include "VornaCore/assessment/AlertWatch.h"
#include "VornaCore/assessment/VornaSnapshot.h"

#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace vorna;

// The host updates its one watch with every snapshot, on the queue that samples: an update with every rule
// enabled must stay under 50 µs for 20 devices and 8 drives, whether the alerts are firing or re-arming.

/// Every condition holds in `alarming`, none in the calm one; the drives are the same in both, half of them worn.
VornaSnapshot benchSnapshot(bool alarming) {
    VornaSnapshot snapshot;
    snapshot.metrics.cpu.usage = alarming ? 0.97 : 0.2;
    snapshot.metrics.memory.pressure = alarming ? "critical" : "normal";
    SensorReport sensors;
    sensors.cpuCelsius = alarming ? 97.2 : 55;
    sensors.battery = SensorReport::Battery{.percent = alarming ? 8 : 80, .charging = false, .onAC = !alarming};
    snapshot.sensors = sensors;
    MonitorExtras extras;
    extras.devices.emplace();
    for (int i = 0; i < 20; ++i) {
        const int percent = alarming ? i : 60;
        extras.devices->push_back({.name = "Device " + std::to_string(i), .kind = "other", .percent = percent});
    }
    Latency latency;
    latency.failures = alarming ? 4 : 0;
    extras.latency = latency;
    extras.drives.emplace();
    extras.hdds.emplace();
    for (int i = 0; i < 4; ++i) {
        extras.drives->push_back({.name = "NVMe " + std::to_string(i), .serial = "S" + std::to_string(i),
                                  .percentUsed = 40 + 15 * i, .availableSpare = 100, .spareThreshold = 10});
        HDDHealth disk;
        disk.id = "WX" + std::to_string(i);
        disk.name = "External " + std::to_string(i);
        disk.passed = true;
        disk.reallocated = static_cast<std::uint64_t>(i);
        disk.pending = 0;
        disk.uncorrectable = 0;
        extras.hdds->push_back(disk);
    }
    snapshot.extras = extras;
    return snapshot;
}

void alertWatchUpdate(benchmark::State& state) {
    const std::vector<VornaSnapshot> snapshots = {benchSnapshot(true), benchSnapshot(false)};
    const std::set<AlertRule> enabled(allAlertRules.begin(), allAlertRules.end());
    AlertWatch watch;
    Date now = Date::fromSince1970(1767225600);
    std::size_t turn = 0;
    for (auto _ : state) {
        // Four updates with the conditions holding, long enough for every hold, then one calm one that re-arms.
        benchmark::DoNotOptimize(watch.update(snapshots[turn++ % 5 == 4 ? 1 : 0], enabled, now));
        now += 60;
    }
}
BENCHMARK(alertWatchUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
