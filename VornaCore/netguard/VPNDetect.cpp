// VPNDetect: the tunnel test, the reading of live tunnels and the full-tunnel check.
#include "VornaCore/netguard/VPNDetect.h"

#include "VornaCore/base/Text.h"
#include "VornaCore/netguard/NetworkManagerClient.h"
#include "VornaCore/sampling/Network.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>

namespace vorna::VPNDetect {

namespace {

/// What the address list says about one tunnel.
struct TunnelAddresses {
    // One address entry whose interface is both up and running is enough; read() ORs the flags
    // over the tunnel's entries.
    bool live = false;
    bool tailscale = false;
    std::optional<std::string> ipv4;  ///< the last IPv4 address listed
};

// The text form of an address, or "" when inet_ntop refuses it. Whatever is not IPv4 is formatted
// as IPv6, so read() skips the family `other` before calling this. INET6_ADDRSTRLEN has room for
// either form with its terminator.
std::string numeric(const InterfaceAddress& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const int family = address.family == InterfaceAddress::Family::ipv4 ? AF_INET : AF_INET6;
    return inet_ntop(family, address.bytes.data(), text.data(), text.size()) ? std::string(text.data()) : "";
}

// A cache given in `sources` wins whatever the root. The shared cache serves "/" alone, so facts
// read below another root never mix with this machine's.
InterfaceTable tableOf(const Sources& sources) {
    if (sources.interfaceCache) return sources.interfaceCache->table(sources.root);
    return sources.root == "/" ? InterfaceCache::shared().table() : readInterfaceTable(sources.root);
}

/// The connection that names `bsd`: a VPN connection holding its address, else the connection of its device.
std::optional<std::string> connectionName(const std::string& bsd, const std::string& ipv4,
                                          const std::vector<ActiveConnection>& connections) {
    // A full pass over the addresses comes first, so that a VPN connection late in the list still
    // beats an earlier connection that merely lists the device.
    for (const auto& connection : connections) {
        const bool vpn = connection.vpn || connection.type == "vpn" || connection.type == "wireguard";
        const auto& addresses = connection.addresses;
        if (vpn && std::find(addresses.begin(), addresses.end(), ipv4) != addresses.end()) return connection.id;
    }
    for (const auto& connection : connections) {
        const auto& interfaces = connection.interfaces;
        if (std::find(interfaces.begin(), interfaces.end(), bsd) != interfaces.end()) return connection.id;
    }
    return std::nullopt;
}

}  // namespace

bool isTailscaleName(std::string_view name) { return name.starts_with("tailscale"); }

// The names are matched by prefix, so "wg0" and "tun3" pass without a look at the table. An
// interface such as "corp0" passes only if the table types it as a tunnel; one the table lacks is
// no tunnel.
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

// Works in two steps, because one interface may have several entries in the address list: first
// the facts are gathered by interface, then whole tunnels are judged. A missing list ends the
// reading early with the underlay empty as well, which VPNWatch::update takes as a lost network.
Reading read(const Sources& sources) {
    Reading reading;
    const auto addresses = sources.addresses ? sources.addresses() : InterfaceAddresses::read();
    if (!addresses) return reading;
    const InterfaceTable table = tableOf(sources);
    std::map<std::string, TunnelAddresses> found;
    for (const auto& address : *addresses) {
        if (address.family == InterfaceAddress::Family::other || !isTunnel(address.name, table)) continue;
        auto& tunnel = found[address.name];
        // This stands before the text check, so an address that cannot be formatted still counts
        // towards the tunnel being live.
        tunnel.live |= address.up && address.running;
        const std::string text = numeric(address);
        if (text.empty()) continue;
        if (address.family == InterfaceAddress::Family::ipv4) {
            tunnel.ipv4 = text;
        } else if (Text::lowercased(text).starts_with("fd7a:115c:a1e0")) {
            tunnel.tailscale = true;
        }
    }
    const bool anyLive = std::any_of(found.begin(), found.end(), [](const auto& entry) { return entry.second.live; });
    std::vector<ActiveConnection> connections;
    // With no live tunnel neither the connections nor the counters are fetched, as the loop below
    // would use neither.
    if (anyLive) connections = sources.connections ? sources.connections() : NetworkManagerClient().activeConnections();
    const auto counters = anyLive ? Network::counters(sources.root) : NetworkCounters();
    for (const auto& [bsd, tunnel] : found) {  // the map keeps them in plain text order
        if (!tunnel.live || !tunnel.ipv4 || tunnel.tailscale || isTailscaleName(bsd) || isFilterAddress(*tunnel.ipv4)) {
            continue;
        }
        const auto named = connectionName(bsd, *tunnel.ipv4, connections);
        // The last Tailscale test has to wait for the name: it catches a tunnel whose interface
        // name and addresses did not give it away.
        if (named && Text::lowercased(*named).find("tailscale") != std::string::npos) continue;
        const auto counted = counters.find(bsd);
        const ByteCounters bytes = counted == counters.end() ? ByteCounters{} : counted->second;
        reading.tunnels.push_back({bsd, named.value_or("VPN (" + bsd + ")"), bytes.received, bytes.sent});
    }
    for (const auto& route : sources.routes ? sources.routes() : DefaultRoutes::read()) {
        if (route.gateway && !isTunnel(route.interface, table)) reading.underlay.insert(route.interface + " " + *route.gateway);
    }
    return reading;
}

nlohmann::json toJson(const Reading& reading) {
    auto tunnels = nlohmann::json::array();
    for (const auto& tunnel : reading.tunnels) {
        tunnels.push_back({{"bsdName", tunnel.bsdName},
                           {"name", tunnel.name},
                           {"inBytes", tunnel.inBytes},
                           {"outBytes", tunnel.outBytes}});
    }
    return {{"tunnels", tunnels}, {"underlay", reading.underlay}};
}

// Without a primary interface the test stops before the name is read.
bool fullTunnel(const std::optional<std::string>& primary, const InterfaceTable& table) {
    return primary && isTunnel(*primary, table);
}

bool fullTunnel() { return fullTunnel(Network::primaryInterfaceName(), InterfaceCache::shared().table()); }

}  // namespace vorna::VPNDetect
