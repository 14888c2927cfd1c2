// Sampling speed on the live machine: the per-sample reads of metrics, sensors and network links.
#include "VornaCore/sampling/Network.h"
#include "VornaCore/sampling/Sensors.h"
#include "VornaCore/sampling/SystemMetrics.h"
#include "VornaCore/sampling/SystemReading.h"

#include <benchmark/benchmark.h>

#include <optional>

namespace {

using namespace vorna;

// The sampler takes these reads every few seconds on the caller's thread; together they must stay under
// 5 ms warm (the interface table cached, the SMC connection open) so a sample never stalls the app.

void systemReading(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(SystemReading::now());
}
BENCHMARK(systemReading)->Unit(benchmark::kMicrosecond);

void systemMetrics(benchmark::State& state) {
    const SystemReading earlier = SystemReading::now();
    for (auto _ : state) benchmark::DoNotOptimize(SystemMetrics::between(earlier, SystemReading::now()));
}
BENCHMARK(systemMetrics)->Unit(benchmark::kMicrosecond);

void networkConnections(benchmark::State& state) {
    const NetworkCounters before = Network::counters();
    for (auto _ : state) benchmark::DoNotOptimize(Network::connections(before, Network::counters(), 2.0));
}
BENCHMARK(networkConnections)->Unit(benchmark::kMicrosecond);

void sensorsRead(benchmark::State& state) {
    const SensorCounters before = SensorCounters::now();
    Sensors::read(before, SensorCounters::now());
    for (auto _ : state) benchmark::DoNotOptimize(Sensors::read(before, SensorCounters::now()));
}
BENCHMARK(sensorsRead)->Unit(benchmark::kMicrosecond);

/// One sample's share: a system reading, a sensor reading and the link list.
void oneSample(benchmark::State& state) {
    const SensorCounters before = SensorCounters::now();
    Sensors::read(before, SensorCounters::now());
    for (auto _ : state) {
        benchmark::DoNotOptimize(SystemReading::now());
        const SensorCounters now = SensorCounters::now();
        benchmark::DoNotOptimize(Sensors::read(before, now));
        benchmark::DoNotOptimize(Network::connections(before.interfaces, now.interfaces, 2.0));
    }
}
BENCHMARK(oneSample)->Unit(benchmark::kMicrosecond);

}  // namespace
