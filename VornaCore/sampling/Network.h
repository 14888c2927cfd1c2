// Network: the machine's network links with their kinds, speeds, byte rates and Wi-Fi details.
#pragma once

#include "VornaCore/sampling/InterfaceAddresses.h"
#include "VornaCore/sampling/NetworkConnection.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class InterfaceCache;

namespace Network {

/// One reading of the Wi-Fi radio.
struct WiFiReading {
    std::string name;             ///< the Wi-Fi interface
    std::optional<double> txMbps; ///< current transmit rate; absent unless above 0
    NetworkConnection::WiFi details;

    bool operator==(const WiFiReading&) const = default;
};

/// Where the readings come from. An empty function stands for the live system: getifaddrs, a netlink
/// route query, nl80211.
struct Sources {
    std::string root = "/";  ///< /sys below it gives counters, speeds and interface facts
    std::function<std::optional<std::vector<InterfaceAddress>>()> addresses;
    std::function<std::optional<std::string>()> primaryInterfaceName;
    std::function<std::optional<WiFiReading>()> wifiReading;
    InterfaceCache* interfaceCache = nullptr;  ///< null: the process's shared cache
};

/// Name prefixes of interfaces that are never reported or counted: loopback.
inline constexpr std::array<std::string_view, 1> skippedPrefixes = {"lo"};

/// Link rates over an interval, in bytes per second.
struct Totals {
    double inBytesPerSec = 0;
    double outBytesPerSec = 0;

    bool operator==(const Totals&) const = default;
};

/// The 64-bit byte counters of every interface below ROOT/sys/class/net.
NetworkCounters counters(const std::string& root = "/");

/// The links that are up, running and addressed, the primary link first, then by interface name.
/// Rates need `before`, the interface in both readings, a counter that did not go backwards and a
/// `window` above 0 seconds; otherwise they are 0. Virtual plumbing without a device (veth, bridges,
/// docker) is left out unless it carries the default route; tunnels are kept as "VPN".
std::vector<NetworkConnection> connections(const std::optional<NetworkCounters>& before,
                                           const NetworkCounters& after, std::optional<double> window,
                                           const Sources& sources = {});

/// The bytes per second of all counted interfaces: those backed by a device or carrying the default
/// route, never tunnels (their traffic also crosses the link beneath them). An interface whose counter
/// went backwards in either direction adds nothing.
Totals totals(const std::optional<NetworkCounters>& before, const NetworkCounters& after,
              std::optional<double> window, const Sources& sources = {});

/// The link to show: the first primary record, else the first record; absent for an empty list.
std::optional<NetworkConnection> primary(const std::vector<NetworkConnection>& connections);

/// A link speed for people: "1 Gbit/s", "2.5 Gbit/s", "100 Mbit/s"; the decimal mark is always a point.
std::string speed(double bitsPerSecond);

/// The interface the kernel would route a public IPv4 address through, policy routing included.
/// Asks the routing table over netlink; no packet is sent.
std::optional<std::string> primaryInterfaceName();

/// The Wi-Fi generation of a PHY mode (1 802.11a, 2 b, 3 g, 4 n, 5 ac, 6 ax, 7 be) on a band.
std::optional<std::string> wifiStandard(int phyMode, const std::optional<std::string>& bandGHz);

}  // namespace Network
}  // namespace vorna
