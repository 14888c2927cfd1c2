// The network guard's tick on ten links: the engine's due and decide, and a status built and encoded; one VPN
// reading of this machine; the service list from a fake NetworkManager with ten devices; a link check with its
// portal probe on "lo" against a server of its own, beside curl making the same request.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/netguard/NetGuardEngine.h"
#include "VornaCore/netguard/NetGuardProbe.h"
#include "VornaCore/netguard/NetGuardRecords.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "VornaCore/netguard/VPNDetect.h"
#include "tests/netguard/FakeNetworkManager.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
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

/// A TCP server on 127.0.0.1 and an ephemeral port, on a thread: every connection gets `answer` after its
/// request's blank line (none: it is only accepted and closed), then is closed.
class BenchLoopbackServer {
public:
    explicit BenchLoopbackServer(std::string answer = {}) : answer_(std::move(answer)) {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_.get(), 64);
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~BenchLoopbackServer() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{.fd = listener_.get(), .events = POLLIN, .revents = 0};
            if (::poll(&waiting, 1, 20) != 1) continue;
            const UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client || answer_.empty()) continue;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd reading{.fd = client.get(), .events = POLLIN, .revents = 0};
                if (::poll(&reading, 1, 2000) != 1) break;
                const ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            (void)::send(client.get(), answer_.data(), answer_.size(), MSG_NOSIGNAL);
        }
    }

    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::string answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const std::string benchSuccessPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>Success</TITLE></HEAD>"
    "<BODY>Success</BODY></HTML>";

// A check of a link on backup or in doubt, with its portal probe: under 5 ms warm on "lo".
void BM_CheckWithPortalProbe(benchmark::State& state) {
    const BenchLoopbackServer race;
    const BenchLoopbackServer portal(benchSuccessPage);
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
    const BenchLoopbackServer portal(benchSuccessPage);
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
