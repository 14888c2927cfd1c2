// The network guard's tick on ten links: the engine's due and decide, and a status built and encoded; the
// runner's whole tick on a fake system; the VPN watch's update with five tunnels; one VPN reading of this machine; the service list from a fake NetworkManager with ten devices; a link check with its
// portal probe on "lo" against a server of its own, beside curl making the same request.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/netguard/NetGuardEngine.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/NetGuardProbe.h"
#include "VornaCore/netguard/NetGuardRecords.h"
#include "VornaCore/netguard/NetGuardRunner.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "VornaCore/netguard/VPNDetect.h"
#include "VornaCore/netguard/VPNWatch.h"
#include "VornaCore/base/Executor.h"
#include "bench/BenchFolder.h"
#include "tests/netguard/FakeNetworkManager.h"
#include "tests/support/LoopbackServer.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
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

// The runner's tick, once a second on its queue, on a fake system with ten present links (every third metered,
// none moving traffic), probes that answer at once and a status file in a temporary folder. Target: under 20 µs
// of processor time per tick. BM_RunnerTick counts every thread of the process: the hop to the runner's queue,
// the probe sweep every fifth tick with its threads, and the status refresh every tenth with its fsync.
// BM_RunnerTickOnItsQueue counts the tick's own processor time on the runner's queue (manual time).
struct NetGuardBenchRunner {
    bench::BenchFolder folder;
    Executor::SerialQueue* queue = nullptr;
    std::function<void()> tick;
    std::mutex mutex;
    std::condition_variable given;
    long statuses = 0;
    std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(1000);
    std::shared_ptr<NetGuardRunner> runner;

    NetGuardBenchRunner() {
        NetGuardEnvironment env;
        std::vector<NetGuardService> services;
        std::map<std::string, std::uint64_t> counters;
        for (int link = 0; link < benchLinks; ++link) {
            const std::string bsd = "eth" + std::to_string(link);
            services.push_back({"service-" + std::to_string(link), "Link " + std::to_string(link), bsd, true, false});
            counters[bsd] = 1000;
        }
        env.services = [services] { return services; };
        env.check = [](const std::string&, bool) { return NetGuardResult::ok; };
        env.rank = [](const std::vector<std::string>&, NetGuardEnvironment::RankDone done) { done(std::nullopt); };
        env.primary = [] { return std::optional<std::string>("eth0"); };
        env.counters = [counters] { return counters; };
        env.now = [clock = clock] { return clock->load(); };
        env.date = [clock = clock] { return Date::fromSince2001(790'000'000 + clock->load()); };
        NetGuardFiles::write(folder.path, NetGuardFiles::configName, benchConfig().toJson());
        runner = NetGuardRunner::make(env, folder.path, [this](Executor::SerialQueue& runnerQueue, std::weak_ptr<const void>,
                                                                std::function<void()> runnerTick) {
            queue = &runnerQueue;
            tick = std::move(runnerTick);
            return std::shared_ptr<void>();
        });
        runner->onStatus = [this](const NetGuardStatus&) {
            const std::lock_guard lock(mutex);
            ++statuses;
            given.notify_all();
        };
        runner->start();
        (void)runner->config();
        for (int warm = 0; warm < 70; ++warm) once();  // past the start window and the first sweeps
    }

    /// One tick, waited for with its sweep: every tick of an enabled guard ends in one status. Gives the tick's
    /// processor time on the runner's queue.
    double once() {
        *clock = clock->load() + 1;
        long before = 0;
        {
            const std::lock_guard lock(mutex);
            before = statuses;
        }
        auto spent = std::make_shared<std::atomic<double>>(0);
        queue->submit([this, spent] {
            timespec start{};
            timespec end{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            tick();
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            *spent = static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
        });
        std::unique_lock lock(mutex);
        given.wait(lock, [&] { return statuses > before; });
        return spent->load();
    }
};

void BM_RunnerTick(benchmark::State& state) {
    NetGuardBenchRunner bed;
    for (auto _ : state) bed.once();
}
BENCHMARK(BM_RunnerTick)->MeasureProcessCPUTime();

void BM_RunnerTickOnItsQueue(benchmark::State& state) {
    NetGuardBenchRunner bed;
    for (auto _ : state) state.SetIterationTime(bed.once());
}
BENCHMARK(BM_RunnerTickOnItsQueue)->UseManualTime();

// The service's VPN watch, every tick: under 5 µs with five live tunnels.
void BM_VPNWatchUpdate(benchmark::State& state) {
    VPNWatch watch;
    VPNDetect::Reading reading;
    for (int tunnel = 0; tunnel < 5; ++tunnel) {
        reading.tunnels.push_back({"tun" + std::to_string(tunnel), "VPN " + std::to_string(tunnel), 0, 0});
    }
    reading.underlay = {"wlp2s0 192.168.1.1"};
    const std::vector<VPNDrop> history(20, VPNDrop{"VPN 1", Date{0}, 4000, VPNDrop::Cause::unknown, 0, 0});
    Date now = Date::fromSince2001(790'000'000);
    for (int warm = 0; warm < 400; ++warm) {
        for (auto& tunnel : reading.tunnels) tunnel.inBytes += 5000;
        (void)watch.update(reading, history, now);
        now += 2;
    }
    for (auto _ : state) {
        for (auto& tunnel : reading.tunnels) {
            tunnel.inBytes += 5000;
            tunnel.outBytes += 700;
        }
        benchmark::DoNotOptimize(watch.update(reading, history, now));
        now += 2;
    }
}
BENCHMARK(BM_VPNWatchUpdate);

// A VPN reading walks the address list, the counters and the route dump once: under 3 ms.
void BM_VPNReading(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(VPNDetect::read());
}
BENCHMARK(BM_VPNReading);

// The runner reads the services at most every 2 seconds: under 15 ms with ten devices on the bus.
void BM_ServicesFromNetworkManager(benchmark::State& state) {
    test::TestBus bus;
    test::FakeNetworkManager manager(bus);
    std::vector<DefaultRoutes::Route> routes;
    for (int device = 0; device < 10; ++device) {
        const bool wifi = device % 2 == 1;
        const std::string name = (wifi ? "wlan" : "eth") + std::to_string(device);
        manager.add(test::FakeNetworkManager::Device{name, name, wifi ? 2u : 1u, true, "/", -1, -1, 1});
        if (device < 6) routes.push_back({name, "10.0." + std::to_string(device) + ".1", 100u + device});
    }
    NetGuardSystem::Sources sources;
    sources.busAddress = bus.address();
    sources.routes = [routes] { return routes; };
    if (NetGuardSystem::services(sources).size() != 10) state.SkipWithError("the fake NetworkManager is not read");
    for (auto _ : state) benchmark::DoNotOptimize(NetGuardSystem::services(sources));
}
BENCHMARK(BM_ServicesFromNetworkManager)->Unit(benchmark::kMillisecond);


const std::string benchSuccessPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>Success</TITLE></HEAD>"
    "<BODY>Success</BODY></HTML>";

// A check of a link on backup or in doubt, with its portal probe: under 5 ms warm on "lo".
void BM_CheckWithPortalProbe(benchmark::State& state) {
    const test::LoopbackServer race({}, test::LoopbackServer::Unanswered::closed);
    const test::LoopbackServer portal(test::replying(benchSuccessPage));
    NetGuardProbe::Targets targets;
    targets.hosts = {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"};
    targets.probePort = race.port();
    targets.portalHost = "127.0.0.1";
    targets.portalPort = portal.port();
    if (NetGuardProbe::check("lo", true, 2, targets) != NetGuardResult::ok) state.SkipWithError("the probe failed");
    for (auto _ : state) benchmark::DoNotOptimize(NetGuardProbe::check("lo", true, 2, targets));
}
BENCHMARK(BM_CheckWithPortalProbe)->Unit(benchmark::kMillisecond);

// The same request to the same kind of server by curl through "lo", a program started for each, for comparison.
void BM_CurlSameRequest(benchmark::State& state) {
    const std::string curl = "/usr/bin/curl";
    if (!std::filesystem::exists(curl)) {
        state.SkipWithError("no /usr/bin/curl");
        return;
    }
    const test::LoopbackServer portal(test::replying(benchSuccessPage));
    const ChildProcess::Command command{
        curl,
        {"--silent", "--interface", "lo", "--max-time", "2", "--header", "User-Agent: CaptiveNetworkSupport",
         "--header", "Connection: close", "http://127.0.0.1:" + std::to_string(portal.port()) + "/hotspot-detect.html"}};
    if (ChildProcess::run(command, {.timeout = 5}).standardOutput.find("Success") == std::string::npos) {
        state.SkipWithError("curl got no answer");
    }
    for (auto _ : state) benchmark::DoNotOptimize(ChildProcess::run(command, {.timeout = 5}));
}
BENCHMARK(BM_CurlSameRequest)->Unit(benchmark::kMillisecond);

}  // namespace
