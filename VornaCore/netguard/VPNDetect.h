// VPNDetect: which interfaces are VPN tunnels, and whether all traffic goes through one.
#pragma once

#include "VornaCore/sampling/InterfaceTable.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorna::VPNDetect {

/// The one tunnel test of the service list, the runner's primary check and the VPN reading: a name that begins
/// with "utun", "ppp", "ipsec", "tun", "wg" or "tailscale", or an interface the table marks as a tunnel (tun/tap,
/// WireGuard, PPP, IP tunnels) whatever its name.
bool isTunnel(std::string_view name, const InterfaceTable& table);

/// An IPv4 address of the benchmarking range 198.18.0.0/15, which filtering proxies give their tunnels.
bool isFilterAddress(std::string_view address);

/// Whether the primary interface is a tunnel, so that all traffic goes through a VPN; false without one.
bool fullTunnel(const std::optional<std::string>& primary, const InterfaceTable& table);
/// The same for this machine, now.
bool fullTunnel();

}  // namespace vorna::VPNDetect
