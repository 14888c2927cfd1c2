// NetGuardSystem: the primary interface, and which interfaces stand ahead of the chosen service.
#include "VornaCore/netguard/NetGuardSystem.h"

#include "VornaCore/netguard/VPNDetect.h"
#include "VornaCore/sampling/Network.h"

#include <algorithm>
#include <limits>
#include <map>

namespace vorna::NetGuardSystem {

// Builds the ordered list of network services and works out which interfaces must step back so
// that a chosen one leads. `services` reads the routes, the interface table and the carrier state
// once, then passes the same values to `managedServices` or, as the fallback, `interfaceServices`.
// Both drop loopback and tunnels, settle whether a link is present, and finish with `order`.
// `demotions` takes position in the list as precedence, so it needs a list that `order` has
// sorted. The functions share data through their arguments only.
std::optional<std::string> primaryInterface() { return Network::primaryInterfaceName(); }

namespace {

/// The kind of a NetworkManager device type that can carry an uplink; none for the rest.
std::optional<std::string> uplinkKind(std::uint32_t type) {
    // Built once, on the first call. A type not in the map gives none, which makes
    // `managedServices` skip the device; a listed one also supplies the text shown when the driver
    // gives no name.
    static const std::map<std::uint32_t, std::string> kinds{
        {1, "Ethernet"}, {2, "Wi-Fi"}, {5, "Bluetooth"}, {7, "WiMAX"}, {8, "Mobile broadband"}, {9, "InfiniBand"},
        {10, "Bond"},    {11, "VLAN"}, {12, "DSL"},      {13, "Bridge"}, {15, "Team"},
    };
    const auto found = kinds.find(type);
    return found == kinds.end() ? std::nullopt : std::optional(found->second);
}

/// A default route with a gateway leaves through `bsd`, and the link carries it: a route of a link without
/// carrier stays in the table (marked "linkdown") until a manager takes it away, which may take many seconds.
bool presentOn(const std::string& bsd, const std::vector<DefaultRoutes::Route>& routes,
               const std::set<std::string>& carrierless) {
    // Both halves are needed: a default route without a gateway does not make a link present, and
    // neither does a gateway route on a link in `carrierless`.
    return !carrierless.contains(bsd) &&
           std::any_of(routes.begin(), routes.end(),
                       [&](const DefaultRoutes::Route& route) { return route.interface == bsd && route.gateway; });
}

}  // namespace

std::set<std::string> withoutCarrier(const std::optional<std::vector<InterfaceAddress>>& addresses) {
    std::set<std::string> names;
    // An unreadable address list gives an empty set, so presence then rests on the routes alone
    // instead of every link counting as down.
    if (!addresses) return names;
    // Every entry of an interface carries the same flags.
    for (const auto& address : *addresses) {
        // An interface with three addresses has three entries; the set keeps its name once.
        if (!address.running) names.insert(address.name);
    }
    return names;
}

std::vector<NetGuardService> managedServices(const std::vector<NetworkDevice>& devices, const InterfaceTable& table,
                                             const std::vector<DefaultRoutes::Route>& routes,
                                             const std::set<std::string>& carrierless) {
    std::vector<NetGuardService> services;
    for (const auto& device : devices) {
        const auto kind = uplinkKind(device.type);
        // For a modem with control port "cdc-wdm0" and traffic interface "wwan0" this is "wwan0",
        // the name its routes carry; matching on the control port would never find them.
        const std::string& bsd = device.carrier();
        if (!device.managed || !kind || bsd.empty() || bsd.starts_with("lo") || VPNDetect::isTunnel(bsd, table)) continue;
        // The first device on an interface wins. The interface name doubles as the service's id,
        // so a second entry would make the id that `demotions` looks up ambiguous.
        const bool listed = std::any_of(services.begin(), services.end(),
                                        [&](const NetGuardService& service) { return service.bsd == bsd; });
        if (!listed) {
            services.push_back({bsd, serviceName(bsd, kind, table), bsd, presentOn(bsd, routes, carrierless), device.type == 2});
        }
    }
    order(services, routes);
    return services;
}

std::vector<NetGuardService> services(const Sources& sources) {
    const auto routes = sources.routes ? sources.routes() : DefaultRoutes::read();
    const InterfaceTable table = sources.interfaceCache ? sources.interfaceCache->table(sources.root)
                                 : sources.root == "/"   ? InterfaceCache::shared().table()
                                                         : readInterfaceTable(sources.root);
    const auto carrierless = withoutCarrier(sources.addresses ? sources.addresses() : InterfaceAddresses::read());
    const NetworkManagerClient client(sources.busAddress);
    if (client.available()) {
        const auto devices = client.devices();
        // Only an empty device list falls through to the interfaces. If devices are listed but
        // `managedServices` filters them all out, the empty result stands.
        if (!devices.empty()) return managedServices(devices, table, routes, carrierless);
    }
    return interfaceServices(table, routes, carrierless);
}

std::string serviceName(const std::string& bsd, const std::optional<std::string>& kind, const InterfaceTable& table) {
    const auto facts = table.find(bsd);
    if (facts != table.end() && facts->second.displayName) return *facts->second.displayName;
    return kind ? *kind + " (" + bsd + ")" : bsd;
}

std::vector<NetGuardService> interfaceServices(const InterfaceTable& table,
                                               const std::vector<DefaultRoutes::Route>& routes,
                                               const std::set<std::string>& carrierless) {
    std::map<std::string, bool> candidates;  // interface → present
    for (const auto& [name, facts] : table) {
        if (facts.hasDevice && (facts.type == InterfaceFacts::Type::wifi || facts.type == InterfaceFacts::Type::ethernet)) {
            // Starts as not present, so a device without a default route is still listed; the
            // route loop below can turn it to true.
            candidates.emplace(name, false);
        }
    }
    for (const auto& route : routes) {
        // The index adds interfaces known only from a route, starting at false. Or-ing keeps a
        // true once found: routes with and then without a gateway on one interface leave it
        // present.
        candidates[route.interface] |= route.gateway.has_value() && !carrierless.contains(route.interface);
    }
    std::vector<NetGuardService> services;
    for (const auto& [bsd, present] : candidates) {
        // Filtered only now because the route loop can bring in a tunnel or loopback that the
        // device test above would not have let through.
        if (bsd.starts_with("lo") || VPNDetect::isTunnel(bsd, table)) continue;
        const auto facts = table.find(bsd);
        const bool wifi = facts != table.end() && facts->second.type == InterfaceFacts::Type::wifi;
        const bool ethernet = facts != table.end() && facts->second.type == InterfaceFacts::Type::ethernet;
        const auto kind = wifi ? std::optional<std::string>("Wi-Fi")
                               : ethernet ? std::optional<std::string>("Ethernet") : std::nullopt;
        services.push_back({bsd, serviceName(bsd, kind, table), bsd, present, wifi});
    }
    order(services, routes);
    return services;
}

void order(std::vector<NetGuardService>& services, const std::vector<DefaultRoutes::Route>& routes) {
    std::map<std::string, std::uint32_t> positions;
    for (const auto& route : routes) {
        // With "eth0" raised from 100 to 1,000,000,100 and "wlan0" at 600, the positions are 100
        // and 600, so "eth0" still comes first and `demotions` for "wlan0" keeps naming it.
        const std::uint32_t metric = route.metric >= rankingOffset ? route.metric - rankingOffset : route.metric;
        const auto [entry, added] = positions.emplace(route.interface, metric);
        if (!added) entry->second = std::min(entry->second, metric);
    }
    const auto position = [&](const NetGuardService& service) {
        const auto found = positions.find(service.bsd);
        // The 64-bit maximum lies above any 32-bit metric, so a service without a default route
        // sorts behind even the worst route.
        return found == positions.end() ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{found->second};
    };
    std::stable_sort(services.begin(), services.end(), [&](const NetGuardService& a, const NetGuardService& b) {
        const auto left = position(a);
        const auto right = position(b);
        return left != right ? left < right : a.bsd < b.bsd;
    });
}

std::vector<std::string> demotions(const std::optional<std::string>& target,
                                   const std::vector<NetGuardService>& services) {
    // Pointers into `services`, which stays unchanged here. Absent services are left out first, so
    // one standing ahead of the target is never demoted.
    std::vector<const NetGuardService*> present;
    for (const auto& service : services) {
        if (service.present) present.push_back(&service);
    }
    std::vector<std::string> names;
    if (!target) return names;
    const auto chosen = std::find_if(present.begin(), present.end(),
                                     [&](const NetGuardService* service) { return service->id == *target; });
    if (chosen == present.end()) return names;
    // With "eth0", "usb0" and "wlan0" present in that order, target "wlan0" gives "eth0", "usb0";
    // target "eth0" gives nothing, as the loop ends at once.
    for (auto ahead = present.begin(); ahead != chosen; ++ahead) {
        const std::string& bsd = (*ahead)->bsd;
        if (bsd != (*chosen)->bsd && std::find(names.begin(), names.end(), bsd) == names.end()) names.push_back(bsd);
    }
    return names;
}

}  // namespace vorna::NetGuardSystem
