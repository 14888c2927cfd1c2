// Network: links, kinds, rates and totals over a fixture sysfs tree with fake address lists, routes and radios.
#include "VornaCore/sampling/InterfaceTable.h"
#include "VornaCore/sampling/Network.h"
#include "VornaCore/sampling/WiFiStation.h"

#include "tests/support/TempFolder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <utility>

namespace {

using namespace vorna;
using Kind = NetworkConnection::Kind;

// Checks how link lists, rates and totals are worked out from inputs that Machine supplies in
// place of the system: a sysfs root, an address list, a primary interface name and a Wi-Fi
// reading. A test alters Machine's fields, passes sources() to Network::connections or
// Network::totals, and compares the result with figures worked out by hand. Other tests cover the
// rereading done by InterfaceCache, the conversions for speeds, standards and channels, and the
// JSON form. The last one runs against the real machine.
const std::string links = VORNA_FIXTURES_DIR "/sampling/network-links";
const std::string container = VORNA_FIXTURES_DIR "/sampling/network-container";

// Tries the text as IPv4 and then as IPv6. inet_pton returns 1 on success, so text that is neither
// leaves the family at its default. Passing false for running stands for a port that is up but has
// no carrier.
InterfaceAddress address(const std::string& name, const std::string& text, bool running = true) {
    InterfaceAddress entry;
    entry.name = name;
    entry.up = true;
    entry.running = running;
    if (::inet_pton(AF_INET, text.c_str(), entry.bytes.data()) == 1) {
        entry.family = InterfaceAddress::Family::ipv4;
    } else if (::inet_pton(AF_INET6, text.c_str(), entry.bytes.data()) == 1) {
        entry.family = InterfaceAddress::Family::ipv6;
    }
    return entry;
}

/// A machine with Wi-Fi, an unplugged Ethernet port, iPhone tethering, a Thunderbolt link, two tunnels,
/// docker plumbing, a USB link newer than the interface table and a port with only a link-local address.
std::vector<InterfaceAddress> laptopAddresses() {
    return {
        address("lo", "127.0.0.1"),
        address("wlp2s0", "fe80::1"),
        address("wlp2s0", "192.168.1.20"),
        address("wlp2s0", "2001:db8::20"),
        address("enp3s0", "10.0.0.5", false),
        address("eth1", "172.20.10.2"),
        address("thunderbolt0", "169.254.10.1"),
        address("tun0", "10.8.0.2"),
        address("wg0", "10.9.0.2"),
        address("docker0", "172.17.0.1"),
        address("veth1a2b", "fe80::3"),
        address("usb0", "192.168.42.10"),
        address("enp5s0", "fe80::5"),
        InterfaceAddress{"enp5s0", true, true, InterfaceAddress::Family::other, {}},
    };
}

// An empty txMbps stands for a radio that is associated but gives no transmit rate; the other
// details stay the same, so a test can tell the two apart.
Network::WiFiReading radio(std::optional<double> txMbps = 866.5) {
    Network::WiFiReading reading;
    reading.name = "wlp2s0";
    reading.txMbps = txMbps;
    reading.details.standard = "Wi-Fi 6E";
    reading.details.bandGHz = "6";
    reading.details.channel = 37;
    reading.details.widthMHz = 80;
    reading.details.rssi = -58;
    return reading;
}

// The sources capture this and point at the cache member, so a Machine must stay in place and
// outlive any Sources made from it. Addresses, primary and wifi are looked up at each call, so
// later changes show through, but root is copied and must be set before sources() is called.
struct Machine {
    // This cache is told that nothing has changed, so it keeps the table it read first for a root.
    // Each Machine has its own, which keeps one test's tree out of another's.
    InterfaceCache cache{[] { return false; }};
    std::vector<InterfaceAddress> addresses = laptopAddresses();
    std::optional<std::string> primary = "wlp2s0";
    std::optional<Network::WiFiReading> wifi = radio();
    std::string root = links;

    Network::Sources sources() {
        Network::Sources sources;
        sources.root = root;
        // The optional separates a list that could not be had from one that is merely empty;
        // NoAddressListNoLinks tries both.
        sources.addresses = [this] { return std::optional(addresses); };
        sources.primaryInterfaceName = [this] { return primary; };
        sources.wifiReading = [this] { return wifi; };
        sources.interfaceCache = &cache;
        return sources;
    }
};

std::vector<std::string> names(const std::vector<NetworkConnection>& connections) {
    std::vector<std::string> result;
    for (const auto& connection : connections) result.push_back(connection.bsdName);
    return result;
}

TEST(Network, ListsAddressedRunningLinksWithTheirKinds) {
    Machine machine;
    // No earlier counters and no time window are given, so the rates in the expected connections
    // are 0. The primary comes first and the others follow by interface name, which is why usb0
    // stands between the two tunnels.
    const auto connections = Network::connections(std::nullopt, {}, std::nullopt, machine.sources());
    // Left out: loopback, the port without carrier, the link-local-only ones, docker plumbing.
    ASSERT_EQ(names(connections), (std::vector<std::string>{"wlp2s0", "eth1", "thunderbolt0", "tun0", "usb0", "wg0"}));

    // The link speed is the radio's 866.5 Mbit/s turned into bits per second.
    NetworkConnection wifi{"wlp2s0", "wlp2s0", Kind::wifi, 866.5e6, true, 0, 0, radio().details, "192.168.1.20"};
    EXPECT_EQ(connections[0], wifi);
    EXPECT_EQ(connections[1], (NetworkConnection{"eth1", "iPhone USB", Kind::iphone, std::nullopt, false, 0, 0,
                                                 std::nullopt, "172.20.10.2"}));
    EXPECT_EQ(connections[2].kind, Kind::thunderbolt);
    EXPECT_EQ(connections[2].name, "Thunderbolt Networking");
    EXPECT_EQ(connections[2].linkBitsPerSec, 20e9);
    for (const auto* tunnel : {&connections[3], &connections[5]}) {
        EXPECT_EQ(tunnel->kind, Kind::vpn);
        EXPECT_EQ(tunnel->name, "VPN");
        EXPECT_FALSE(tunnel->linkBitsPerSec);
    }
    // The fixture tree does not know usb0, so it gets the kind other and its interface name as
    // display name instead of being dropped.
    EXPECT_EQ(connections[4], (NetworkConnection{"usb0", "usb0", Kind::other, std::nullopt, false, 0, 0, std::nullopt,
                                                 "192.168.42.10"}));
}

TEST(Network, PrimaryTunnelComesFirst) {
    Machine machine;
    // Moving the primary to wg0 changes just the front of the list: wlp2s0 loses its place there
    // and falls to the end, where its name sorts.
    machine.primary = "wg0";
    const auto connections = Network::connections(std::nullopt, {}, std::nullopt, machine.sources());
    EXPECT_EQ(names(connections), (std::vector<std::string>{"wg0", "eth1", "thunderbolt0", "tun0", "usb0", "wlp2s0"}));
    EXPECT_TRUE(connections[0].primary);
    EXPECT_EQ(Network::primary(connections)->bsdName, "wg0");
}

TEST(Network, WithoutAPrimaryTheFirstLinkIsShown) {
    Machine machine;
    machine.primary = "enp3s0";  // not running, so not listed
    const auto connections = Network::connections(std::nullopt, {}, std::nullopt, machine.sources());
    EXPECT_EQ(std::count_if(connections.begin(), connections.end(), [](const auto& c) { return c.primary; }), 0);
    // With no link marked as primary, the first in the list stands in, here eth1 by name order. An
    // empty list has nothing to offer, so the result is empty.
    EXPECT_EQ(Network::primary(connections)->bsdName, "eth1");
    EXPECT_FALSE(Network::primary({}));
}

TEST(Network, WiFiDetailsOnlyOnTheInterfaceTheRadioNames) {
    Machine machine;
    machine.wifi = radio(std::nullopt);
    // The primary wlp2s0 is at index 0. It is copied out, since the vector it comes from is gone
    // at the end of the statement.
    auto wifi = Network::connections(std::nullopt, {}, std::nullopt, machine.sources())[0];
    EXPECT_EQ(wifi.wifi, radio().details);
    EXPECT_FALSE(wifi.linkBitsPerSec);  // no transmit rate: the driver's speed, which Wi-Fi does not give

    // The reading now names another interface, so its details must not be attached to wlp2s0.
    machine.wifi->name = "wlan1";
    wifi = Network::connections(std::nullopt, {}, std::nullopt, machine.sources())[0];
    EXPECT_FALSE(wifi.wifi);
    machine.wifi.reset();
    wifi = Network::connections(std::nullopt, {}, std::nullopt, machine.sources())[0];
    // The kind does not depend on the radio: with no reading at all the link is still Wi-Fi, just
    // without details.
    EXPECT_EQ(wifi.kind, Kind::wifi);
    EXPECT_FALSE(wifi.wifi);
}

TEST(Network, RatesAndTotals) {
    Machine machine;
    // Each pair is bytes received, then bytes sent.
    const NetworkCounters before = {
        {"wlp2s0", {1000, 500}}, {"eth1", {100, 100}},       {"tun0", {0, 0}},     {"wg0", {10, 10}},
        {"usb0", {0, 0}},        {"enp3s0", {0, 0}},         {"docker0", {0, 0}},  {"lo", {0, 0}},
        {"thunderbolt0", {0, 0}}, {"veth1a2b", {0, 0}},
    };
    const NetworkCounters after = {
        {"wlp2s0", {3000, 1500}}, {"eth1", {50, 300}},        {"tun0", {200, 400}}, {"wg0", {10, 10}},
        {"usb0", {20, 40}},       {"enp3s0", {100, 100}},     {"docker0", {1000, 1000}}, {"lo", {1000, 1000}},
        {"thunderbolt0", {0, 0}}, {"veth1a2b", {1000, 1000}}, {"new0", {500, 500}},
    };
    // A rate is the counter's growth over the window: wlp2s0 received 3000 - 1000 bytes in 2 s,
    // which is 1000 a second. Each direction is judged by itself here, so eth1 keeps its sent rate
    // of (300 - 100) / 2 = 100. The totals are stricter and leave eth1 out altogether.
    const auto connections = Network::connections(before, after, 2.0, machine.sources());
    std::map<std::string, std::pair<double, double>> rates;
    for (const auto& c : connections) rates[c.bsdName] = {c.inBytesPerSec, c.outBytesPerSec};
    EXPECT_EQ(rates["wlp2s0"], std::pair(1000.0, 500.0));
    EXPECT_EQ(rates["eth1"], std::pair(0.0, 100.0));  // the received counter was reset: 0, sent still counts
    EXPECT_EQ(rates["tun0"], std::pair(100.0, 200.0));
    EXPECT_EQ(rates["usb0"], std::pair(10.0, 20.0));

    // Counted: Wi-Fi, the unplugged port, Thunderbolt and the unknown usb0 (new0 has no earlier reading).
    // Not: tunnels (their traffic crosses a device too), plumbing, loopback, and eth1 after its reset.
    EXPECT_EQ(Network::totals(before, after, 2.0, machine.sources()), (Network::Totals{1000 + 50 + 10, 500 + 50 + 20}));

    // A window that is absent, zero or negative cannot be divided by, so the rates and totals must
    // come out as 0, not as infinite or negative numbers.
    for (const std::optional<double> window : {std::optional<double>(), std::optional(0.0), std::optional(-1.0)}) {
        for (const auto& c : Network::connections(before, after, window, machine.sources())) {
            EXPECT_EQ(c.inBytesPerSec + c.outBytesPerSec, 0);
        }
        EXPECT_EQ(Network::totals(before, after, window, machine.sources()), Network::Totals{});
    }
    EXPECT_EQ(Network::totals(std::nullopt, after, 2.0, machine.sources()), Network::Totals{});
    // An interface missing from the earlier reading gets 0. Treating it as having started from 0
    // would show wlp2s0's whole counter as fresh traffic, 3000 / 2 = 1500 a second.
    for (const auto& c : Network::connections(NetworkCounters{}, after, 2.0, machine.sources())) {
        EXPECT_EQ(c.inBytesPerSec + c.outBytesPerSec, 0);
    }
}

TEST(Network, ContainerLinkCountsWhenItCarriesTheRoute) {
    Machine machine;
    machine.root = container;
    machine.addresses = {address("lo", "127.0.0.1"), address("eth0", "172.17.0.2")};
    // Carrying the route is what makes this eth0 count. Over a window of 1 s the expected rates
    // equal the byte differences.
    machine.primary = "eth0";
    machine.wifi.reset();
    const NetworkCounters before = {{"eth0", {0, 0}}, {"lo", {0, 0}}};
    const NetworkCounters after = {{"eth0", {100, 200}}, {"lo", {50, 50}}};

    const auto connections = Network::connections(before, after, 1.0, machine.sources());
    ASSERT_EQ(names(connections), std::vector<std::string>{"eth0"});
    EXPECT_EQ(connections[0].kind, Kind::ethernet);
    EXPECT_EQ(Network::totals(before, after, 1.0, machine.sources()), (Network::Totals{100, 200}));

    // The same eth0 without the route is treated as plumbing: it disappears from the list and from
    // the totals, though its address and counters are unchanged.
    machine.primary.reset();
    EXPECT_TRUE(Network::connections(before, after, 1.0, machine.sources()).empty());
    EXPECT_EQ(Network::totals(before, after, 1.0, machine.sources()), Network::Totals{});
}

TEST(Network, ARouteThroughABridgeCountsTheDeviceBeneathItOnce) {
    // br0 carries the route; enp3s0, the hardware, is enslaved to it and sees the same traffic.
    test::TempFolder root;
    const auto net = root / "sys/class/net";
    for (const char* name : {"br0", "enp3s0"}) {
        std::filesystem::create_directories(net / name);
        std::ofstream(net / name / "type") << "1\n";
    }
    // The device folder is what marks enp3s0 as hardware; br0 has none.
    std::filesystem::create_directories(net / "enp3s0/device");
    // The link target is resolved from inside enp3s0, so ../br0 leads to the bridge's folder
    // beside it.
    std::filesystem::create_directory_symlink("../br0", net / "enp3s0/master");
    Machine machine;
    machine.root = root.path().string();
    machine.addresses = {address("br0", "192.168.1.5")};
    machine.primary = "br0";
    machine.wifi.reset();
    const NetworkCounters before = {{"br0", {0, 0}}, {"enp3s0", {0, 0}}};
    const NetworkCounters after = {{"br0", {1000, 500}}, {"enp3s0", {1000, 500}}};
    // Adding up both interfaces would give 2000 and 1000, twice the real traffic.
    EXPECT_EQ(Network::totals(before, after, 1.0, machine.sources()), (Network::Totals{1000, 500}));
}

TEST(Network, NoAddressListNoLinks) {
    Machine machine;
    auto sources = machine.sources();
    sources.addresses = [] { return std::optional<std::vector<InterfaceAddress>>(); };
    EXPECT_TRUE(Network::connections(std::nullopt, {}, 1.0, sources).empty());
    machine.addresses.clear();
    EXPECT_TRUE(Network::connections(std::nullopt, {}, 1.0, machine.sources()).empty());
}

TEST(Network, CountersFromSysfs) {
    const auto counters = Network::counters(links);
    EXPECT_EQ(counters.at("wlp2s0"), (ByteCounters{1000000, 200000}));
    EXPECT_EQ(counters.at("docker0"), (ByteCounters{9000000000, 9000000000}));  // 64 bits, past 2^32
    EXPECT_FALSE(counters.contains("bond0"));                                  // unreadable counter
    // The unreadable bond0 is left out by itself; the other interfaces are still reported.
    EXPECT_EQ(counters.size(), 9u);
    // A root that does not exist gives an empty map, not an error.
    EXPECT_TRUE(Network::counters("/no/such/root").empty());
}

TEST(InterfaceCache, RereadsTheTableWhenAChangeIsAnnouncedOrTheRootIsAnother) {
    test::TempFolder root;
    test::TempFolder otherRoot;
    const auto addInterface = [&](const test::TempFolder& where, const std::string& name) {
        std::filesystem::create_directories(where / "sys/class/net" / name);
        std::ofstream(where / "sys/class/net" / name / "type") << "1\n";
    };
    addInterface(root, "eth0");
    addInterface(otherRoot, "wlan9");
    bool announced = false;
    int asked = 0;
    // The callback returns true once for an announcement and clears it in the same step, and it
    // counts how often it is asked.
    InterfaceCache cache([&] {
        ++asked;
        return std::exchange(announced, false);
    });
    EXPECT_EQ(cache.table(root.path()).size(), 1u);
    addInterface(root, "eth1");
    // eth1 is already on disk, yet the cached table still has one entry, because nothing but an
    // announcement or another root causes a reread.
    EXPECT_EQ(cache.table(root.path()).size(), 1u) << "nothing announced, however long it has been";
    announced = true;
    const auto table = cache.table(root.path());
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("eth1"), (InterfaceFacts{std::nullopt, InterfaceFacts::Type::ethernet, false}));
    // The announcement was used up by the look before, so it is the different root alone that
    // causes this read.
    EXPECT_TRUE(cache.table(otherRoot.path()).contains("wlan9"));
    // The four looks are the first read, the unchanged one, the announced one and the one at the
    // other root. The first and last have to read anyway, but must ask all the same.
    EXPECT_EQ(asked, 4) << "asked at every look, so announcements never pile up";
}

TEST(Network, Speed) {
    // The unit is chosen before rounding: 999'999'999 is below 1e9, so it stays in Mbit/s and
    // rounds up to 1000. Mbit/s are shown whole, so 866.7 becomes 867, while Gbit/s keep a decimal
    // where there is one, as in 2.5.
    const std::pair<double, const char*> cases[] = {
        {1e9, "1 Gbit/s"},          {2.5e9, "2.5 Gbit/s"},    {10e9, "10 Gbit/s"}, {999'999'999, "1000 Mbit/s"},
        {100e6, "100 Mbit/s"},      {0, "0 Mbit/s"},          {866.7e6, "867 Mbit/s"},
    };
    for (const auto& [bits, text] : cases) EXPECT_EQ(Network::speed(bits), text) << bits;
}

TEST(Network, WiFiStandards) {
    // The band matters for mode 6, which is Wi-Fi 6E at 6 GHz and Wi-Fi 6 at 5 GHz. Modes outside
    // 1 to 7, here 0 and 8, have no name.
    const std::tuple<int, std::optional<std::string>, std::optional<std::string>> cases[] = {
        {1, "5", "802.11a"}, {2, "2.4", "802.11b"}, {3, "2.4", "802.11g"}, {4, "5", "Wi-Fi 4"},
        {5, "5", "Wi-Fi 5"}, {6, "5", "Wi-Fi 6"},   {6, "6", "Wi-Fi 6E"},  {7, "6", "Wi-Fi 7"},
        {0, "5", std::nullopt}, {8, std::nullopt, std::nullopt},
    };
    for (const auto& [mode, band, standard] : cases) EXPECT_EQ(Network::wifiStandard(mode, band), standard) << mode;

    using WiFiStation::Modulation;
    // From HT on, the modulation alone settles the mode. Legacy rates need more: 5 GHz means
    // 802.11a, and at 2.4 GHz the rate decides, 11 Mbit/s being 802.11b and 54 being 802.11g.
    // Without a band the answer is 0, which wifiStandard leaves unnamed.
    EXPECT_EQ(WiFiStation::phyMode(Modulation::he, "6", 1200), 6);
    EXPECT_EQ(WiFiStation::phyMode(Modulation::eht, "5", 0), 7);
    EXPECT_EQ(WiFiStation::phyMode(Modulation::vht, "5", 0), 5);
    EXPECT_EQ(WiFiStation::phyMode(Modulation::ht, "2.4", 0), 4);
    EXPECT_EQ(WiFiStation::phyMode(Modulation::legacy, "5", 54), 1);
    EXPECT_EQ(WiFiStation::phyMode(Modulation::legacy, "2.4", 11), 2);
    EXPECT_EQ(WiFiStation::phyMode(Modulation::legacy, "2.4", 54), 3);
    EXPECT_EQ(WiFiStation::phyMode(Modulation::legacy, std::nullopt, 54), 0);
}

TEST(Network, WiFiChannelsFromFrequencies) {
    // Channels lie 5 MHz apart, counted from a start that depends on the band: (2412 - 2407) / 5 =
    // 1, (5180 - 5000) / 5 = 36, (6135 - 5950) / 5 = 37. The odd ones are here as well: 2484 is
    // channel 14 off the grid, 4920 counts from 4000 and gives 184, and 5935 is channel 2 although
    // it lies below channel 1. 60480 is in none of the three bands, so it has neither band nor
    // channel.
    const std::tuple<std::uint32_t, std::optional<std::string>, std::optional<std::int64_t>> cases[] = {
        {2412, "2.4", 1}, {2484, "2.4", 14}, {5180, "5", 36}, {5825, "5", 165}, {4920, "5", 184},
        {5935, "6", 2},   {5955, "6", 1},    {6135, "6", 37}, {7115, "6", 233}, {60480, std::nullopt, std::nullopt},
    };
    for (const auto& [mhz, band, channel] : cases) {
        EXPECT_EQ(WiFiStation::band(mhz), band) << mhz;
        EXPECT_EQ(WiFiStation::channel(mhz), channel) << mhz;
    }
    EXPECT_EQ(WiFiStation::widthMHz(0), 20);  // 20 MHz without HT
    EXPECT_EQ(WiFiStation::widthMHz(3), 80);
    EXPECT_EQ(WiFiStation::widthMHz(5), 160);
    EXPECT_FALSE(WiFiStation::widthMHz(13));  // 320 MHz is not one the record knows
}

TEST(NetworkConnectionJson, RequiredAndOptionalFields) {
    const NetworkConnection full{"wlp2s0", "wlp2s0", Kind::wifi, 866.5e6, true, 12.5, 3, radio().details, "10.0.0.2"};
    EXPECT_EQ(NetworkConnection::fromJson(full.toJson()), full);

    const NetworkConnection bare{"tun0", "VPN", Kind::vpn, std::nullopt, false, 0, 0, std::nullopt, std::nullopt};
    const auto json = bare.toJson();
    // Absent values leave no key behind, not even a null.
    EXPECT_FALSE(json.contains("wifi") || json.contains("linkBitsPerSec") || json.contains("address"));
    EXPECT_EQ(NetworkConnection::fromJson(json), bare);

    for (const char* key : {"bsdName", "name", "kind", "primary", "inBytesPerSec", "outBytesPerSec"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_FALSE(NetworkConnection::fromJson(missing)) << key;
    }
    auto badKind = json;
    // An unknown kind makes the read fail; it is not turned into Kind::other.
    badKind["kind"] = "cellular";
    EXPECT_FALSE(NetworkConnection::fromJson(badKind));

    // No Wi-Fi detail is required, so an empty object is a valid reading and a default one writes
    // an empty object. A detail of the wrong type is still refused.
    EXPECT_EQ(NetworkConnection::WiFi::fromJson(nlohmann::json::object()), NetworkConnection::WiFi{});
    EXPECT_EQ(NetworkConnection::WiFi{}.toJson(), nlohmann::json::object());
    EXPECT_FALSE(NetworkConnection::WiFi::fromJson({{"channel", "thirty-six"}}));
}

TEST(NetworkLive, ReadsThisMachine) {
    const auto counters = Network::counters();
    EXPECT_TRUE(counters.contains("lo"));
    // A machine may have no primary interface, for instance when it is offline, so the check
    // applies just when there is one.
    if (const auto primary = Network::primaryInterfaceName()) {
        EXPECT_TRUE(counters.contains(*primary)) << *primary;
    }
    // The same counters serve as both readings, so the received rates are 0 whatever the machine
    // is doing, and the test does not depend on its traffic.
    const auto connections = Network::connections(counters, counters, 1.0);
    EXPECT_LE(std::count_if(connections.begin(), connections.end(), [](const auto& c) { return c.primary; }), 1);
    for (const auto& connection : connections) {
        EXPECT_FALSE(connection.name.empty());
        EXPECT_EQ(connection.inBytesPerSec, 0);
    }
    WiFiStation::read();  // absent on a machine without Wi-Fi; must not fail either way
}

}  // namespace
