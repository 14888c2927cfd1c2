// The network guard's tick on ten links: the engine's due and decide, and a status built and encoded; one VPN
// reading of this machine.
#include "VornaCore/base/Json.h"
#include "VornaCore/netguard/NetGuardEngine.h"
#include "VornaCore/netguard/NetGuardRecords.h"
#include "VornaCore/netguard/VPNDetect.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vorna;

// The runner asks `due` and `decide` once a second on its serial queue: together under 5 µs for ten links.
// The status is built and encoded on every decision: under 50 µs for ten links with usage.

constexpr int benchLinks = 10;

NetGuardConfig benchConfig() {
    NetGuardConfig config;
    config.enabled = true;
    for (int link = 0; link < benchLinks; ++link) {
        config.links.push_back({"service-" + std::to_string(link), true, link % 3 == 2});
    }
    return config;
}

void BM_DueAndDecide(benchmark::State& state) {
    NetGuardEngine engine(benchConfig());
    for (const auto& link : engine.config().links) engine.record(link.id, NetGuardResult::ok, 0);
    // The preferred link is down, so each tick weighs a failover's candidates and the others' returns.
    engine.record("service-0", NetGuardResult::portal, 0);
    (void)engine.decide(0, Date{0});
    double now = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.due(now));
        benchmark::DoNotOptimize(engine.decide(now, Date{now}));
        now += 1;
    }
}
BENCHMARK(BM_DueAndDecide);

void BM_StatusBuiltAndEncoded(benchmark::State& state) {
    const NetGuardEngine engine(benchConfig());
    for (auto _ : state) {
        NetGuardStatus status;
        status.enabled = true;
        status.active = "service-1";
        status.onBackup = true;
        status.since = Date{1e9};
        for (const auto& link : engine.config().links) {
            NetGuardLinkStatus entry{{link.id, "Link " + link.id, "eth" + link.id.substr(8), true, false},
                                     link.enabled, link.metered, NetGuardHealth::ok, std::nullopt};
            entry.usage = NetGuardUsage{"2026-03", 7'000'000'000, 3'000'000'000, false};
            status.links.push_back(std::move(entry));
        }
        benchmark::DoNotOptimize(Json::write(status.toJson()));
    }
}
BENCHMARK(BM_StatusBuiltAndEncoded);

// A VPN reading walks the address list, the counters and the route dump once: under 3 ms.
void BM_VPNReading(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(VPNDetect::read());
}
BENCHMARK(BM_VPNReading);

}  // namespace
