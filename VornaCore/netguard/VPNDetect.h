// VPNDetect: the live VPN tunnels with the names people know them by, and whether all traffic goes through one.
#pragma once

#include "VornaCore/sampling/DefaultRoutes.h"
#include "VornaCore/sampling/InterfaceAddresses.h"
#include "VornaCore/sampling/InterfaceTable.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// One live tunnel.
struct VPNTunnel {
    std::string bsdName;
    std::string name;  ///< the network manager's connection name, else "VPN (" + bsdName + ")"
    std::uint64_t inBytes = 0;   ///< the kernel's 64-bit counters; 0 when it has none for the tunnel
    std::uint64_t outBytes = 0;

    bool operator==(const VPNTunnel&) const = default;
};

}  // namespace vorna

namespace vorna::VPNDetect {

/// One look at the tunnels and the network beneath them.
struct Reading {
    std::vector<VPNTunnel> tunnels;  ///< by interface name, plain text order ("tun10" before "tun3")
    std::set<std::string> underlay;  ///< "bsd gateway" of each default route with a gateway outside a tunnel

    bool operator==(const Reading&) const = default;
};

/// An active network-manager connection, as far as naming a tunnel needs it.
struct ActiveConnection {
    std::string id;     ///< the name people gave it
    std::string type;   ///< "vpn", "wireguard", "802-3-ethernet", ...
    bool vpn = false;
    std::vector<std::string> interfaces;  ///< the interfaces its devices carry traffic on
    std::vector<std::string> addresses;   ///< its IPv4 addresses, dotted

    bool operator==(const ActiveConnection&) const = default;
};

/// Where a reading comes from. An empty function stands for the live system.
struct Sources {
    std::string root = "/";  ///< /sys below it gives counters and interface facts
    std::function<std::optional<std::vector<InterfaceAddress>>()> addresses;
    DefaultRoutes::Source routes;
    /// The active connections; asked only when a tunnel is live. Empty: NetworkManager's on the system bus.
    std::function<std::vector<ActiveConnection>()> connections;
    InterfaceCache* interfaceCache = nullptr;  ///< null: the shared cache for "/", a fresh read for another root
};

/// The tunnels that are up and running with an IPv4 address, leaving out Tailscale's (an fd7a:115c:a1e0
/// address, an interface named "tailscale…" or a connection name holding "tailscale") and those in the filter
/// range. Never fails: without an address list there are no tunnels.
Reading read(const Sources& sources = {});

/// {"tunnels": [{"bsdName", "name", "inBytes", "outBytes"}], "underlay": [...]}
nlohmann::json toJson(const Reading& reading);

/// The one tunnel test of the service list, the runner's primary check and the VPN reading: a name that begins
/// with "utun", "ppp", "ipsec", "tun", "wg" or "tailscale", or an interface the table marks as a tunnel (tun/tap,
/// WireGuard, PPP, IP tunnels) whatever its name.
bool isTunnel(std::string_view name, const InterfaceTable& table);

/// An interface Tailscale's daemon made: "tailscale0" and its siblings, whatever addresses they carry yet (its
/// IPv6 address may come later than its IPv4 one, or never where IPv6 is off).
bool isTailscaleName(std::string_view name);

/// An IPv4 address of the benchmarking range 198.18.0.0/15, which filtering proxies give their tunnels.
bool isFilterAddress(std::string_view address);

/// Whether the primary interface is a tunnel, so that all traffic goes through a VPN; false without one.
bool fullTunnel(const std::optional<std::string>& primary, const InterfaceTable& table);
/// The same for this machine, now.
bool fullTunnel();

}  // namespace vorna::VPNDetect
