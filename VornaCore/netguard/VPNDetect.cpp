// VPNDetect: the tunnel test and the full-tunnel check.
#include "VornaCore/netguard/VPNDetect.h"

#include "VornaCore/sampling/Network.h"

#include <algorithm>
#include <array>

namespace vorna::VPNDetect {

bool isTunnel(std::string_view name, const InterfaceTable& table) {
    constexpr std::array<std::string_view, 6> prefixes{"utun", "ppp", "ipsec", "tun", "wg", "tailscale"};
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) { return name.starts_with(prefix); })) {
        return true;
    }
    const auto facts = table.find(std::string(name));
    return facts != table.end() && facts->second.type == InterfaceFacts::Type::tunnel;
}

bool isFilterAddress(std::string_view address) {
    return address.starts_with("198.18.") || address.starts_with("198.19.");
}

bool fullTunnel(const std::optional<std::string>& primary, const InterfaceTable& table) {
    return primary && isTunnel(*primary, table);
}

bool fullTunnel() { return fullTunnel(Network::primaryInterfaceName(), InterfaceCache::shared().table()); }

}  // namespace vorna::VPNDetect
