// Network: links from the address list, interface facts, the primary route and the Wi-Fi reading; rates
// from two counter readings.
#include "VornaCore/sampling/Network.h"

#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/SysFs.h"
#include "VornaCore/sampling/InterfaceTable.h"
#include "VornaCore/sampling/WiFiStation.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <system_error>

namespace vorna::Network {

namespace {

using Kind = NetworkConnection::Kind;

/// Tunnel names used by OpenVPN, tap-based VPNs, WireGuard, PPP and Tailscale, for an interface that
/// appeared after the interface table was read.
constexpr std::array<std::string_view, 5> tunnelPrefixes = {"tun", "tap", "wg", "ppp", "tailscale"};

// Compares the start of the name only and minds the case: with tunnelPrefixes, "wg0" and "tun1"
// match, "WG0" does not.
template <std::size_t N>
bool startsWithAny(std::string_view name, const std::array<std::string_view, N>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// An absent result means the table does not know the name. isPlumbing keeps such an interface,
// while one known to have no device can be dropped.
std::optional<InterfaceFacts> factsOf(const InterfaceTable& table, const std::string& name) {
    const auto found = table.find(name);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// Either sign is enough: the table's type also finds a tunnel with an unusual name, and the prefix
// finds one the table does not know or gives another type.
bool isTunnel(const std::string& name, const std::optional<InterfaceFacts>& facts) {
    return (facts && facts->type == InterfaceFacts::Type::tunnel) || startsWithAny(name, tunnelPrefixes);
}

/// Container and VM plumbing (veth, bridges, docker0) repeats traffic that a device or a tunnel already
/// carries; it counts only when the default route leaves through it, as inside a container. An interface
/// the table does not know yet is given the benefit of the doubt.
bool isPlumbing(const std::optional<InterfaceFacts>& facts, bool tunnel, bool primary) {
    return facts && !facts->hasDevice && !tunnel && !primary;
}

// Folds A to Z only, without the locale, so other bytes of a UTF-8 name pass through unchanged:
// "iPhone USB" is searched as "iphone usb".
bool containsIPhone(const std::string& text) {
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return folded.find("iphone") != std::string::npos;
}

// The order of the tests decides. Wi-Fi comes first, so a wireless device stays Wi-Fi even under a
// tunnel-like name. The display name is tested before the Ethernet type because a tethered phone
// or Thunderbolt link can be Ethernet-framed as well and would otherwise be reported as plain
// Ethernet.
Kind kindOf(const std::optional<InterfaceFacts>& facts, bool tunnel) {
    const auto type = facts ? facts->type : std::nullopt;
    const auto displayName = facts ? facts->displayName : std::nullopt;
    if (type == InterfaceFacts::Type::wifi) return Kind::wifi;
    if (tunnel) return Kind::vpn;
    if (displayName && containsIPhone(*displayName)) return Kind::iphone;
    if (displayName && displayName->starts_with("Thunderbolt")) return Kind::thunderbolt;
    if (type == InterfaceFacts::Type::ethernet) return Kind::ethernet;
    return Kind::other;
}

// One usable address is enough: any IPv4 address, or an IPv6 address that is not link-local. A
// link holding nothing but fe80:: addresses is therefore left out of connections().
bool hasUsableAddress(const std::vector<InterfaceAddress>& addresses, const std::string& name) {
    return std::any_of(addresses.begin(), addresses.end(), [&](const InterfaceAddress& address) {
        if (address.name != name) return false;
        if (address.family == InterfaceAddress::Family::ipv4) return true;
        // fe80::/10 reaches only the local link.
        const bool linkLocal = address.bytes[0] == 0xFE && (address.bytes[1] & 0xC0) == 0x80;
        // The mask keeps the top two bits of the second byte: febf:: gives BF & C0 = 80 and is
        // link-local, fec0:: gives C0 and is not. Entries of family other fail here whatever their
        // bytes.
        return address.family == InterfaceAddress::Family::ipv6 && !linkLocal;
    });
}

// With several IPv4 addresses on one interface, the first in list order wins; an interface with
// IPv6 alone gives none.
std::optional<std::string> ipv4Address(const std::vector<InterfaceAddress>& addresses, const std::string& name) {
    for (const auto& address : addresses) {
        if (address.name != name || address.family != InterfaceAddress::Family::ipv4) continue;
        std::array<char, INET_ADDRSTRLEN> text{};
        if (::inet_ntop(AF_INET, address.bytes.data(), text.data(), text.size())) return std::string(text.data());
    }
    return std::nullopt;
}

std::optional<double> linkSpeed(const std::string& name, const std::string& root) {
    const auto megabits = SysFs::readInteger("class/net/" + name + "/speed", root);
    // The kernel reports -1 for an unknown speed, so zero and negative values become absent
    // instead of a link rate.
    if (!megabits || *megabits <= 0) return std::nullopt;
    // The attribute is in megabits per second: 1000 becomes 1e9 bits per second.
    return static_cast<double>(*megabits) * 1e6;
}

/// (later − earlier) / window, or absent when the counter went backwards (a reset or a new interface).
std::optional<double> rate(std::uint64_t earlier, std::uint64_t later, double window) {
    // The counters are unsigned, so without this test a backward step would wrap to an enormous
    // difference. Equal readings give 0. The callers make sure that the window is above 0 before
    // dividing by it.
    if (later < earlier) return std::nullopt;
    return static_cast<double>(later - earlier) / window;
}

// The pointer refers into the map passed in, so it holds only while that map lives and keeps the
// entry.
const ByteCounters* find(const NetworkCounters& counters, const std::string& name) {
    const auto found = counters.find(name);
    return found == counters.end() ? nullptr : &found->second;
}

InterfaceCache& cacheOf(const Sources& sources) {
    return sources.interfaceCache ? *sources.interfaceCache : InterfaceCache::shared();
}

std::optional<std::string> primaryOf(const Sources& sources) {
    // A supplied function has the last word: when it returns nothing there is no primary link, and
    // the routing table is not asked instead.
    return sources.primaryInterfaceName ? sources.primaryInterfaceName() : primaryInterfaceName();
}

std::string fixed(double value, int decimals) {
    std::array<char, 400> text{};  // room for the largest double written out in full
    // std::to_chars ignores the locale, which keeps the decimal mark a point.
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    return std::string(text.data(), result.ptr);
}

}  // namespace

NetworkCounters counters(const std::string& root) {
    NetworkCounters result;
    std::error_code error;
    const std::filesystem::path folder = PseudoFile::below(root, "sys", "class/net");
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const auto received = SysFs::readUnsigned("class/net/" + name + "/statistics/rx_bytes", root);
        const auto sent = SysFs::readUnsigned("class/net/" + name + "/statistics/tx_bytes", root);
        // An interface is recorded only when both directions could be read, so each entry in the
        // result is a complete pair.
        if (received && sent) result[name] = ByteCounters{*received, *sent};
    }
    return result;
}

// The address list decides which names are considered, the interface table gives their kind, and
// the counters supply nothing but rates. A link missing from either reading is therefore still
// listed, with its default rates.
std::vector<NetworkConnection> connections(const std::optional<NetworkCounters>& before,
                                           const NetworkCounters& after, std::optional<double> window,
                                           const Sources& sources) {
    const auto addresses = sources.addresses ? sources.addresses() : InterfaceAddresses::read();
    if (!addresses || addresses->empty()) return {};
    // Sets reduce the one-entry-per-address list to one entry per name, and their sorted order is
    // what puts the result in name order.
    std::set<std::string> addressed;
    std::set<std::string> running;
    for (const auto& address : *addresses) {
        if (address.family != InterfaceAddress::Family::other) addressed.insert(address.name);
        // Entries of family other count here too, since the flags belong to the interface and not
        // to the address.
        if (address.up && address.running) running.insert(address.name);
    }
    const InterfaceTable table = cacheOf(sources).table(sources.root);
    const auto primaryName = primaryOf(sources);
    const auto wifi = sources.wifiReading ? sources.wifiReading() : WiFiStation::read();
    const bool withRates = window && *window > 0;

    std::vector<NetworkConnection> result;
    for (const auto& name : addressed) {
        if (!running.contains(name) || startsWithAny(name, skippedPrefixes)) continue;
        if (!hasUsableAddress(*addresses, name)) continue;
        const auto facts = factsOf(table, name);
        const bool tunnel = isTunnel(name, facts);
        NetworkConnection connection;
        connection.bsdName = name;
        // An absent primary name equals no interface name, so no link is then marked primary. This
        // must be set before isPlumbing, which spares a device-less bridge that carries the
        // default route.
        connection.primary = primaryName == name;
        if (isPlumbing(facts, tunnel, connection.primary)) continue;
        connection.kind = kindOf(facts, tunnel);

        if (connection.kind == Kind::vpn) {
            connection.name = "VPN";
        } else {
            connection.name = facts && facts->displayName ? *facts->displayName : name;
            connection.linkBitsPerSec = linkSpeed(name, sources.root);
        }
        // The reading covers a single radio, so a second Wi-Fi interface gets no details and keeps
        // the speed from sysfs.
        if (connection.kind == Kind::wifi && wifi && wifi->name == name) {
            connection.wifi = wifi->details;
            // The radio's current transmit rate replaces the sysfs speed set above: 866.7 Mbit/s
            // becomes 866,700,000.
            if (wifi->txMbps) connection.linkBitsPerSec = *wifi->txMbps * 1e6;
        }

        const ByteCounters* earlier = before && !before->empty() ? find(*before, name) : nullptr;
        const ByteCounters* later = find(after, name);
        if (withRates && earlier && later) {
            // Each direction stands alone: from 1,000 to 5,000 bytes received in 2 seconds gives
            // 2,000 per second, even if the sent counter went backwards and gives 0. totals()
            // instead drops such an interface whole.
            connection.inBytesPerSec = rate(earlier->received, later->received, *window).value_or(0);
            connection.outBytesPerSec = rate(earlier->sent, later->sent, *window).value_or(0);
        }
        connection.address = ipv4Address(*addresses, name);
        result.push_back(std::move(connection));
    }
    // The partition is stable, so the links after the primary one stay in name order.
    std::stable_partition(result.begin(), result.end(), [](const NetworkConnection& c) { return c.primary; });
    return result;
}

Totals totals(const std::optional<NetworkCounters>& before, const NetworkCounters& after,
              std::optional<double> window, const Sources& sources) {
    // Without an earlier reading or a positive window the sums are zero, and neither the cache nor
    // the route is asked.
    if (!window || *window <= 0 || !before) return {};
    const InterfaceTable table = cacheOf(sources).table(sources.root);
    auto primaryName = primaryOf(sources);
    // A route through a bridge or bond whose device is counted: the device carries its traffic (and that of
    // anything else on the bridge), so the bridge is plumbing like any other.
    for (const auto& [name, later] : after) {
        const auto facts = factsOf(table, name);
        // With the default route through br0 and a hardware eth0 enslaved to it, the primary name
        // is cleared, so br0 is skipped below and eth0 is counted once. This needs a pass of its
        // own before the summing: the map is sorted, and br0 would be added before eth0 revealed
        // its master. Once cleared, the leading test prevents a dereference of the empty name.
        if (primaryName && facts && facts->hasDevice && facts->master == *primaryName) primaryName.reset();
    }
    Totals sums;
    for (const auto& [name, later] : after) {
        if (startsWithAny(name, skippedPrefixes)) continue;
        const auto facts = factsOf(table, name);
        const bool tunnel = isTunnel(name, facts);
        if (tunnel || isPlumbing(facts, tunnel, primaryName == name)) continue;
        const ByteCounters* earlier = find(*before, name);
        // An interface that appeared since the earlier reading has no baseline; its full counter
        // would otherwise look like traffic of this interval.
        if (!earlier) continue;
        const auto received = rate(earlier->received, later.received, *window);
        const auto sent = rate(earlier->sent, later.sent, *window);
        if (!received || !sent) continue;
        sums.inBytesPerSec += *received;
        sums.outBytesPerSec += *sent;
    }
    return sums;
}

std::optional<NetworkConnection> primary(const std::vector<NetworkConnection>& connections) {
    const auto found = std::find_if(connections.begin(), connections.end(),
                                    [](const NetworkConnection& connection) { return connection.primary; });
    // Searches for the mark and does not rely on the primary link being first, so the list may
    // come in another order.
    if (found != connections.end()) return *found;
    if (connections.empty()) return std::nullopt;
    return connections.front();
}

std::string speed(double bitsPerSecond) {
    // The unit is chosen before rounding. 2.5e9 gives "2.5 Gbit/s"; 1e9 is first written "1.0" and
    // then loses its ".0"; 866.7e6 is rounded to "867 Mbit/s".
    if (bitsPerSecond >= 1e9) {
        std::string text = fixed(bitsPerSecond / 1e9, 1);
        if (text.ends_with(".0")) text.resize(text.size() - 2);
        return text + " Gbit/s";
    }
    return fixed(bitsPerSecond / 1e6, 0) + " Mbit/s";
}

std::optional<std::string> wifiStandard(int phyMode, const std::optional<std::string>& bandGHz) {
    switch (phyMode) {
        case 1: return "802.11a";
        case 2: return "802.11b";
        case 3: return "802.11g";
        case 4: return "Wi-Fi 4";
        case 5: return "Wi-Fi 5";
        // Only this mode depends on the band. An absent band does not equal "6", so it gives plain
        // "Wi-Fi 6".
        case 6: return bandGHz == "6" ? "Wi-Fi 6E" : "Wi-Fi 6";
        case 7: return "Wi-Fi 7";
        default: return std::nullopt;
    }
}

}  // namespace vorna::Network
