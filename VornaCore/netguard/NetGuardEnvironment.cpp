// NetGuardEnvironment: the live machine's functions for the network guard's runner.
#include "VornaCore/netguard/NetGuardEnvironment.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Uptime.h"
#include "VornaCore/netguard/NetGuardProbe.h"
#include "VornaCore/netguard/NetGuardRank.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "VornaCore/sampling/Network.h"

#include <memory>

namespace vorna {

std::int64_t NetGuardEnvironment::probeTimeout(const Defaults& settings) {
    const auto value = settings.integer(probeTimeoutKey);
    return value && *value >= 1 && *value <= 3600 ? *value : defaultProbeTimeout;
}

NetGuardEnvironment NetGuardEnvironment::live(const Defaults& settings) {
    const auto targets = std::make_shared<const NetGuardProbe::Targets>(NetGuardProbe::Targets::fromSettings(&settings));
    const auto timeout = static_cast<double>(probeTimeout(settings));
    const auto ranking = std::make_shared<const NetGuardRank::Function>(NetGuardRank::live(&settings));
    // The process keeps the queue: a completion may hold the last reference to a runner, and a runner may be
    // released on any thread, this queue's own included.
    static auto* const rankQueue = new Executor::SerialQueue("netguard-rank");
    NetGuardEnvironment environment;
    environment.services = [] { return NetGuardSystem::services(); };
    environment.check = [targets, timeout](const std::string& bsd, bool portal) {
        return NetGuardProbe::check(bsd, portal, timeout, *targets);
    };
    environment.rank = [ranking](const std::vector<std::string>& names, RankDone done) {
        rankQueue->submit([ranking, names, done = std::move(done)] { done((*ranking)(names)); });
    };
    environment.rankingUnavailable = [] { return NetGuardRank::unavailable(); };
    environment.primary = [] { return Network::primaryInterfaceName(); };
    environment.counters = [] {
        std::map<std::string, std::uint64_t> totals;
        // Unsigned addition wraps, as a counter the runner reads may.
        for (const auto& [name, counters] : Network::counters()) totals[name] = counters.received + counters.sent;
        return totals;
    };
    environment.now = [] { return bootClock(); };
    environment.date = [] { return Date::now(); };
    return environment;
}

}  // namespace vorna
