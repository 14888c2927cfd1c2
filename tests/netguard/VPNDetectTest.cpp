// VPNDetect: the tunnel test by name and by the interface table, the filter range, the full tunnel, and
// readings over injected addresses, routes, connections and fixture counters.
#include "VornaCore/netguard/VPNDetect.h"

#include "tests/support/TempFolder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace vorna;

// Builds an address entry from text, trying IPv4 first and then IPv6. Text that is neither leaves
// the family at its default, so a typing error in a case shows up as an address of no known
// family.
InterfaceAddress tunnelAddress(const std::string& name, const std::string& text, bool running = true) {
    InterfaceAddress entry{name, true, running};
    // `inet_pton` returns 1 only when it has parsed the text and written the address; 0 means the
    // text does not fit the family.
    if (::inet_pton(AF_INET, text.c_str(), entry.bytes.data()) == 1) {
        entry.family = InterfaceAddress::Family::ipv4;
    } else if (::inet_pton(AF_INET6, text.c_str(), entry.bytes.data()) == 1) {
        entry.family = InterfaceAddress::Family::ipv6;
    }
    return entry;
}

/// A /sys tree with counters for the named interfaces only.
class CounterTree {
public:
    void add(const std::string& name, std::uint64_t received, std::uint64_t sent) {
        // Same layout as the kernel's, one number and a newline per file. An interface that was
        // not added has no files, and its counters read as 0.
        const auto statistics = root_ / "sys/class/net" / name / "statistics";
        std::filesystem::create_directories(statistics);
        std::ofstream(statistics / "rx_bytes") << received << "\n";
        std::ofstream(statistics / "tx_bytes") << sent << "\n";
    }
    std::string root() const { return root_.path().string(); }

private:
    // Owns the folder on disk, so the tree has to outlive each reading that takes its root.
    test::TempFolder root_;
};

VPNDetect::Reading readingOf(const std::vector<InterfaceAddress>& addresses,
                             const std::vector<VPNDetect::ActiveConnection>& connections, const CounterTree& tree,
                             const std::vector<DefaultRoutes::Route>& routes = {}, bool withManager = true) {
    VPNDetect::Sources sources;
    sources.root = tree.root();
    // The sources are functions called during the read. They capture copies, so they do not depend
    // on the lifetime of the arguments.
    sources.addresses = [addresses] { return std::optional(addresses); };
    sources.routes = [routes] { return routes; };
    sources.connections = [connections, withManager] {
        // Without a manager the connection list is empty, even if the caller passed one.
        return withManager ? connections : std::vector<VPNDetect::ActiveConnection>();
    };
    return VPNDetect::read(sources);
}

TEST(VPNDetect, ReadingTheTunnels) {
    CounterTree tree;
    tree.add("tun0", 1000, 200);
    // More than 32 bits can hold, so a narrow counter type anywhere on the way would show.
    tree.add("wg0", 5'000'000'000, 7);
    const std::vector<VPNDetect::ActiveConnection> manager = {
        {"Office WireGuard", "wireguard", false, {"wg0"}, {"10.8.0.2"}},
        {"Home Wi-Fi", "802-11-wireless", false, {"wlp2s0"}, {"192.168.1.20"}},
        {"Work OpenVPN", "vpn", true, {"wlp2s0"}, {"10.9.0.6"}},
        {"My TAILSCALE", "tun", false, {"tun7"}, {}},
    };
    // An entry needs a running interface with an IPv4 address outside the excluded ranges. The
    // result is sorted by interface name as text: tun10 comes before tun3 because "1" sorts before
    // "3", and tun0 before wg0 although wg0 is given first and its label sorts earlier.
    const struct {
        const char* what;
        std::vector<InterfaceAddress> addresses;
        bool withManager;
        std::vector<VPNTunnel> tunnels;
    } cases[] = {
        {"only IPv6", {tunnelAddress("tun0", "fd00::5")}, true, {}},
        {"up, not running", {tunnelAddress("tun0", "10.9.0.6", false)}, true, {}},
        {"no counters", {tunnelAddress("tun5", "10.1.0.1")}, true, {{"tun5", "VPN (tun5)", 0, 0}}},
        {"Tailscale's address",
         {tunnelAddress("tun5", "100.64.0.1"), tunnelAddress("tun5", "FD7A:115C:A1E0:AB12::1")}, true, {}},
        {"a Tailscale connection name", {tunnelAddress("tun7", "10.2.0.1")}, true, {}},
        {"Tailscale's interface with its IPv4 address only", {tunnelAddress("tailscale0", "100.101.102.103")}, true, {}},
        {"Tailscale's interface without a network manager", {tunnelAddress("tailscale0", "100.101.102.103")}, false, {}},
        {"the filter range", {tunnelAddress("tun5", "198.19.4.7"), tunnelAddress("tun6", "198.20.0.1")}, true,
         {{"tun6", "VPN (tun6)", 0, 0}}},
        {"named by the network manager",
         {tunnelAddress("wg0", "10.8.0.2"), tunnelAddress("tun0", "10.9.0.6"), tunnelAddress("wlp2s0", "192.168.1.20")},
         true,
         {{"tun0", "Work OpenVPN", 1000, 200}, {"wg0", "Office WireGuard", 5'000'000'000, 7}}},
        {"no network manager", {tunnelAddress("tun0", "10.9.0.6")}, false, {{"tun0", "VPN (tun0)", 1000, 200}}},
        {"plain text order", {tunnelAddress("tun3", "10.0.0.3"), tunnelAddress("tun10", "10.0.0.10")}, true,
         {{"tun10", "VPN (tun10)", 0, 0}, {"tun3", "VPN (tun3)", 0, 0}}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(readingOf(row.addresses, manager, tree, {}, row.withManager).tunnels, row.tunnels) << row.what;
    }
}

TEST(VPNDetect, TheUnderlayAndNoAddressList) {
    CounterTree tree;
    // Three routes, one survivor: eth0 has no gateway and wg0 is a tunnel. Both have lower metrics
    // than wlp2s0, so the metric plays no part in the choice.
    const std::vector<DefaultRoutes::Route> routes = {
        {"wlp2s0", "192.168.1.1", 600}, {"eth0", std::nullopt, 100}, {"wg0", "10.8.0.1", 50}};
    const auto reading = readingOf({}, {}, tree, routes);
    EXPECT_EQ(reading.underlay, (std::set<std::string>{"wlp2s0 192.168.1.1"}));
    // The underlay is a set of "interface gateway" strings, written as a JSON array.
    EXPECT_EQ(VPNDetect::toJson(reading),
              nlohmann::json::parse(R"({"tunnels": [], "underlay": ["wlp2s0 192.168.1.1"]})"));

    VPNDetect::Sources sources;
    sources.root = tree.root();
    // An address list that could not be read is different from an empty one.
    sources.addresses = [] { return std::optional<std::vector<InterfaceAddress>>(); };
    sources.routes = [routes] { return routes; };
    // The routes are the same as above, yet the underlay is empty too: without addresses the whole
    // reading is the default one, not half a reading.
    EXPECT_EQ(VPNDetect::read(sources), VPNDetect::Reading{});
}

TEST(VPNDetect, ReadsThisMachine) {
    const auto reading = VPNDetect::read();
    // On a real machine only the form can be checked; having no tunnels or no underlay passes.
    for (const auto& tunnel : reading.tunnels) EXPECT_FALSE(tunnel.name.empty()) << tunnel.bsdName;
    for (const auto& entry : reading.underlay) EXPECT_NE(entry.find(' '), std::string::npos) << entry;
}

TEST(VPNDetect, TheTunnelTest) {
    // corp0 looks like no known tunnel, so only its type in this table can mark it as one. The
    // names tun0 or wg0 need no table entry.
    const InterfaceTable table{
        {"corp0", {std::nullopt, InterfaceFacts::Type::tunnel, false, std::nullopt}},
        {"eth0", {std::nullopt, InterfaceFacts::Type::ethernet, true, std::nullopt}},
        {"wlp2s0", {std::nullopt, InterfaceFacts::Type::wifi, true, std::nullopt}},
    };
    const struct {
        const char* name;
        bool tunnel;
    } cases[] = {
        {"utun3", true}, {"ppp0", true},     {"ipsec0", true}, {"tun0", true},  {"wg0", true},
        {"tailscale0", true}, {"corp0", true}, {"eth0", false}, {"wlp2s0", false}, {"lo", false},
        {"enp0s31f6", false}, {"", false},
    };
    // Names without a table entry, such as "lo", enp0s31f6 and the empty one, must come out as no
    // tunnel.
    for (const auto& [name, tunnel] : cases) EXPECT_EQ(VPNDetect::isTunnel(name, table), tunnel) << name;
}

TEST(VPNDetect, FilterAddressesAndTheFullTunnel) {
    EXPECT_TRUE(VPNDetect::isFilterAddress("198.19.4.7"));
    EXPECT_TRUE(VPNDetect::isFilterAddress("198.18.0.1"));
    EXPECT_FALSE(VPNDetect::isFilterAddress("198.20.0.1"));
    // The range has to match from the start of the address, not somewhere within the text.
    EXPECT_FALSE(VPNDetect::isFilterAddress("10.198.18.1"));

    // The first argument is the primary interface. None means no full tunnel, and the table is
    // empty, so wg0 is recognised by its name.
    EXPECT_FALSE(VPNDetect::fullTunnel(std::nullopt, {}));
    EXPECT_TRUE(VPNDetect::fullTunnel("wg0", {}));
    EXPECT_FALSE(VPNDetect::fullTunnel("eth0", {}));
}

}  // namespace
