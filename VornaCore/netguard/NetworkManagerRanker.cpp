// NetworkManagerRanker: the applied connection read with its types, two metrics changed, and reapplied.
#include "VornaCore/netguard/NetworkManagerRanker.h"

#include "VornaCore/netguard/NetGuardSystem.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>

namespace vorna {

namespace {

/// The "route-metric" of one setting of an applied connection ([signature, value]); none when absent.
std::optional<std::int64_t> routeMetric(const nlohmann::json& settings, const char* setting) {
    const auto section = settings.find(setting);
    if (section == settings.end() || !section->is_object()) return std::nullopt;
    const auto metric = section->find("route-metric");
    // The value sits at index 1, behind its signature. A malformed entry reads as absent, and
    // callers turn that into −1.
    if (metric == section->end() || !metric->is_array() || metric->size() != 2 || !(*metric)[1].is_number_integer()) {
        return std::nullopt;
    }
    return (*metric)[1].get<std::int64_t>();
}

void setRouteMetric(nlohmann::json& settings, const char* setting, std::int64_t metric) {
    const auto section = settings.find(setting);
    // "x" is D-Bus's signed 64-bit type, which also holds the −1 that `release` may write. A
    // setting the connection lacks is not created, so its metric stays unset.
    if (section != settings.end() && section->is_object()) (*section)["route-metric"] = nlohmann::json::array({"x", metric});
}

/// The remembered metrics of one ranker's own life.
class MemoryInProcess final : public NetworkManagerRanker::Memory {
public:
    void keep(const std::string& name, const NetworkManagerRanker::Remembered& before) override { kept_[name] = before; }
    std::optional<NetworkManagerRanker::Remembered> kept(const std::string& name) const override {
        const auto found = kept_.find(name);
        if (found == kept_.end()) return std::nullopt;
        return found->second;
    }
    void forget(const std::string& name) override { kept_.erase(name); }

private:
    std::map<std::string, NetworkManagerRanker::Remembered> kept_;
};

}  // namespace

// `memory_` is never null after this, which is why the other methods use it without a test.
NetworkManagerRanker::NetworkManagerRanker(const std::optional<std::string>& busAddress, DefaultRoutes::Source routes,
                                           std::shared_ptr<Memory> memory)
    : client_(busAddress),
      routes_(std::move(routes)),
      memory_(memory ? std::move(memory) : std::make_shared<MemoryInProcess>()) {}

bool NetworkManagerRanker::available() { return client_.available(); }

std::optional<NetworkDevice> NetworkManagerRanker::device(const std::string& name) const {
    // The devices are read anew on each lookup, so the path is current. Either name matches, so a
    // modem is found by its traffic interface or its control port.
    for (auto& device : client_.devices()) {
        if (device.ipInterface == name || device.interface == name) return device;
    }
    return std::nullopt;
}

std::optional<std::string> NetworkManagerRanker::rankLast(const std::string& name) {
    const auto found = device(name);
    if (!found) return "no interface " + name;
    const std::string refused = "Linux refused to rank " + name;
    auto applied = client_.appliedConnection(found->path);
    if (!applied) return refused;
    // A reference into `applied`: the metrics are edited in place, and the same object then goes
    // to `reapply`.
    auto& settings = (*applied)[0];
    const std::uint64_t versionId = (*applied)[1].get<std::uint64_t>();
    const auto ipv4 = routeMetric(settings, "ipv4");
    if (ipv4 && *ipv4 >= NetGuardSystem::rankingOffset) {
        // Only fills a gap. If 100 was kept by an earlier call, overwriting it here would make
        // `release` put back −1 instead of 100.
        if (!memory_->kept(name)) memory_->keep(name, Remembered{});
        return std::nullopt;
    }
    // The maximum marks that no default route was found for the interface; it must become 0 before
    // the offset is added, or the sum would overflow.
    std::int64_t current = std::numeric_limits<std::int64_t>::max();
    for (const auto& route : routes_ ? routes_() : DefaultRoutes::read()) {
        // A route this guard raised before counts without the raise, so raises never pile up.
        const std::int64_t metric = route.metric >= NetGuardSystem::rankingOffset
                                        ? std::int64_t{route.metric} - NetGuardSystem::rankingOffset
                                        : std::int64_t{route.metric};
        if (route.interface == name) current = std::min(current, metric);
    }
    if (current == std::numeric_limits<std::int64_t>::max()) current = 0;
    // Taken before the settings are edited. With a route metric of 100 and none set in the
    // connection, −1 and −1 are remembered, and both metrics become 1,000,000,100.
    const Remembered before{ipv4.value_or(-1), routeMetric(settings, "ipv6").value_or(-1)};
    const std::int64_t raised = current + NetGuardSystem::rankingOffset;
    setRouteMetric(settings, "ipv4", raised);
    setRouteMetric(settings, "ipv6", raised);
    // Replaces any older entry, which is stale by now: the applied IPv4 metric is below the
    // offset, so an earlier raise is no longer in force. If the call fails, the entry is removed
    // again.
    memory_->keep(name, before);
    if (!client_.reapply(found->path, settings, versionId)) {
        memory_->forget(name);
        return refused;
    }
    return std::nullopt;
}

void NetworkManagerRanker::release(const std::string& name) {
    // With nothing kept, both metrics default to −1.
    const Remembered before = memory_->kept(name).value_or(Remembered{});
    const auto found = device(name);
    if (found) {
        if (auto applied = client_.appliedConnection(found->path)) {
            auto& settings = (*applied)[0];
            const auto ipv4 = routeMetric(settings, "ipv4");
            // A metric below the offset was not raised by this ranking, so it is left alone. With
            // 100 and −1 remembered and 1,000,000,100 applied, IPv4 returns to 100 and IPv6 to −1.
            if (ipv4 && *ipv4 >= NetGuardSystem::rankingOffset) {
                setRouteMetric(settings, "ipv4", before.ipv4);
                setRouteMetric(settings, "ipv6", before.ipv6);
                (void)client_.reapply(found->path, settings, (*applied)[1].get<std::uint64_t>());
            }
        }
    }
    memory_->forget(name);
}

}  // namespace vorna
