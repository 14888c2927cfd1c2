// NetGuardSystem: the network guard's view of the machine's network services.
#pragma once

#include "VornaCore/netguard/NetGuardService.h"
#include "VornaCore/netguard/NetworkManagerClient.h"
#include "VornaCore/sampling/DefaultRoutes.h"
#include "VornaCore/sampling/InterfaceAddresses.h"
#include "VornaCore/sampling/InterfaceTable.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna::NetGuardSystem {

/// Route metrics the guard raised to rank an interface last start here; the list is ordered by the metric
/// below the raise, so the guard's own ranking never reorders the list it ranks by.
inline constexpr std::uint32_t rankingOffset = 1'000'000'000;

/// The name people see for the link on `bsd`: the driver's name for the device where it gives one ("iPhone
/// USB"), else `kind` and the interface ("Wi-Fi (wlp2s0)"), else the interface alone.
std::string serviceName(const std::string& bsd, const std::optional<std::string>& kind, const InterfaceTable& table);

/// Where the service list comes from. Empty or none stands for the live system.
struct Sources {
    std::optional<std::string> busAddress;  ///< NetworkManager's bus; none: the system bus
    DefaultRoutes::Source routes;
    std::string root = "/";                 ///< /sys below it gives the interface table
    InterfaceCache* interfaceCache = nullptr;  ///< null: the shared cache for "/", a fresh read for another root
    /// The interface address list, whose flags tell which links have carrier; empty: the kernel's.
    std::function<std::optional<std::vector<InterfaceAddress>>()> addresses;
};

/// The interfaces that the address list shows without carrier: not running (RFC 2863 operational state neither
/// up nor unknown), as after a pulled cable, a lost association or a link set down. Their routes may stay for a
/// while, but nothing passes. An interface the list does not show is not among them.
std::set<std::string> withoutCarrier(const std::optional<std::vector<InterfaceAddress>>& addresses);

/// The services NetworkManager manages on devices that can carry an uplink (Ethernet, Wi-Fi, Bluetooth, WiMAX,
/// modems, InfiniBand, bonds, VLANs, DSL, bridges, teams), each on the interface that carries its traffic, named
/// by the driver's name or its kind ("Mobile broadband (wwan0)"); never a tunnel or loopback. Present when a
/// default route with a gateway leaves through it and it is not in `carrierless`. In the routing table's order.
std::vector<NetGuardService> managedServices(const std::vector<NetworkDevice>& devices, const InterfaceTable& table,
                                             const std::vector<DefaultRoutes::Route>& routes,
                                             const std::set<std::string>& carrierless = {});

/// The machine's services: NetworkManager's when it answers with devices, else those of the interfaces.
std::vector<NetGuardService> services(const Sources& sources = {});

/// The services when no network manager lists them: the interfaces backed by a Wi-Fi or Ethernet device, and
/// those that carry a default route; never a tunnel or loopback. Present when a default route with a gateway
/// leaves through it and it is not in `carrierless`. In the routing table's order (see `order`).
std::vector<NetGuardService> interfaceServices(const InterfaceTable& table,
                                               const std::vector<DefaultRoutes::Route>& routes,
                                               const std::set<std::string>& carrierless = {});

/// Sorts `services` by the lowest metric of their default routes (a raised one counted without the raise),
/// those without a default route last, equal positions by interface name.
void order(std::vector<NetGuardService>& services, const std::vector<DefaultRoutes::Route>& routes);

/// The interface of the system's primary IPv4 route, or none: the one the guard checks followed its ranking.
std::optional<std::string> primaryInterface();

/// The interfaces to rank last so that the service `target` becomes the primary one: those of the present
/// services before it, in order, each once, never the target's own interface. Empty when the target is
/// none, not present, or already leads.
std::vector<std::string> demotions(const std::optional<std::string>& target,
                                   const std::vector<NetGuardService>& services);

}  // namespace vorna::NetGuardSystem
