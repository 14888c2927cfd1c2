// EngineServiceBench: one steady-state tick of the engine service on the live machine: the sample, the saves,
// the guard's road, power, fans and alerts (the helper, the notifier and the extras are quiet stand-ins).
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/drives/MonitorExtras.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/service/EngineService.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/VornaConfig.h"
#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vorna;

/// The live machine behind quiet stand-ins, a tick every two seconds of its own clocks.
struct EngineBed {
    const bench::BenchFolder scratch;
    double uptime = systemUptime();
    Executor::SerialQueue exits{"bench.engine.exits"};
    std::unique_ptr<EngineService> service;

    EngineBed() {
        // The guard on, as an owner who wants it has it; fan 0 held at a fixed speed, so the heartbeat runs.
        Defaults suite(std::string(QueueGuardSettings::suite), scratch.path);
        (void)suite.setBoolean(OverloadGuard::enabledKey, true);
        (void)suite.setDictionary("fanChoices", {{"0", 3000}});
        const Date start = Date::now();
        const double startUptime = uptime;

        EngineService::Options options;
        options.store = scratch.path / "store";
        options.defaultsFolder = scratch.path;
        options.now = [this, start, startUptime] { return start + (uptime - startUptime); };
        options.uptime = [this] { return uptime; };
        options.boot = [this] { return uptime; };
        options.sampler.system.uptime = [this] { return uptime; };
        options.setCeiling = [](std::int32_t, std::int64_t) { return std::optional<std::string>(); };
        options.setFan = [](int, std::string_view, double) { return FanHelperClient::Reply{true, "done"}; };
        options.heartbeat = [] { return Status(); };
        options.notify = [](const std::string&, const std::string&) { return Status(); };
        options.readExtras = [](Date) { return MonitorExtras(); };
        options.recordPower = true;
        options.powerDirectory = scratch.path / "power";
        options.journal = [](const std::string&) {};
        service = std::make_unique<EngineService>(std::move(options), exits);
        // Past the first samples and a full chart history (ten minutes of points), as a service that has been
        // running for a while.
        for (int warm = 0; warm < 320; ++warm) {
            uptime += EngineService::tickEvery;
            service->tick();
        }
    }
};

/// The whole tick, the sample of the machine included.
void tick(benchmark::State& state) {
    EngineBed bed;
    for (auto _ : state) {
        bed.uptime += EngineService::tickEvery;
        bed.service->tick();
    }
}

/// What the service adds to the sampler's work: one tick over a sample taken once.
void tickOverASample(benchmark::State& state) {
    EngineBed bed;
    Sampler sampler(VornaConfig::builtIn(), 0, {.store = bed.scratch.path / "store", .defaultsFolder = bed.scratch.path});
    (void)sampler.sample();
    const auto snapshot = sampler.sample();
    for (auto _ : state) {
        bed.uptime += EngineService::tickEvery;
        bed.service->tick({.snapshot = snapshot, .tasks = sampler.lastSamples(), .readings = &sampler.lastReadings()});
    }
}

}  // namespace

BENCHMARK(tick)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(tickOverASample)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
