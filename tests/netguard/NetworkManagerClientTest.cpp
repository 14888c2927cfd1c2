// NetworkManagerClient against a fake NetworkManager on a private test bus: devices, active connections, the
// applied connection and Reapply; no NetworkManager; a silent one; properties of the wrong type; the service list
// read from it.
#include "VornaCore/netguard/NetGuard.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "VornaCore/netguard/NetworkManagerClient.h"

#include "tests/netguard/FakeNetworkManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace {

using namespace vorna;

TEST(NetworkManagerClient, DevicesAndActiveConnections) {
    test::TestBus bus;
    test::FakeNetworkManager manager(bus);
    const auto wlan = manager.add(test::FakeNetworkManager::Device{"wlp2s0", "wlp2s0", 2});
    // The modem's two names differ: "cdc-wdm0" is the device, "wwan0" the interface that carries
    // its IP traffic.
    const auto modem = manager.add(test::FakeNetworkManager::Device{"cdc-wdm0", "wwan0", 8});
    const auto wg = manager.add(test::FakeNetworkManager::Device{"wg0", "wg0", 29});
    manager.add(test::FakeNetworkManager::Active{"Home", "802-11-wireless", false, {wlan}, {"192.168.1.20"}});
    manager.add(test::FakeNetworkManager::Active{"Office", "wireguard", false, {wg}, {"10.8.0.2", "10.8.0.3"}});
    manager.add(test::FakeNetworkManager::Active{"Work", "vpn", true, {}, {}});

    const NetworkManagerClient client(bus.address());
    EXPECT_TRUE(client.available());
    const auto devices = client.devices();
    ASSERT_EQ(devices.size(), 3u);
    // `add` returned the object path, and the client must hand back that same path, since later
    // calls address the device by it.
    EXPECT_EQ(devices[1], (NetworkDevice{modem, "cdc-wdm0", "wwan0", 8, true, 100, "/"}));
    // Addresses and routes belong to the IP interface, so that name wins over the device's own
    // when both are there.
    EXPECT_EQ(devices[1].carrier(), "wwan0");
    // The connections refer to their devices by object path; the client turns each path into an
    // interface name. "Work" has no devices or addresses and is still listed, with both lists
    // empty.
    EXPECT_EQ(client.activeConnections(),
              (std::vector<VPNDetect::ActiveConnection>{
                  {"Home", "802-11-wireless", false, {"wlp2s0"}, {"192.168.1.20"}},
                  {"Office", "wireguard", false, {"wg0"}, {"10.8.0.2", "10.8.0.3"}},
                  {"Work", "vpn", true, {}, {}},
              }));
}

// The applied connection is a pair of settings and version number. Each setting carries its D-Bus
// type next to its value, because JSON alone could not say which integer type has to be sent back.
TEST(NetworkManagerClient, TheAppliedConnectionGoesBackTyped) {
    test::TestBus bus;
    test::FakeNetworkManager manager(bus);
    // The last three values are the IPv4 metric, the IPv6 metric and the version number, which the
    // checks below read back.
    const auto eth = manager.add(test::FakeNetworkManager::Device{"eth0", "eth0", 1, true, "/", 100, -1, 4});
    const NetworkManagerClient client(bus.address());
    auto applied = client.appliedConnection(eth);
    ASSERT_TRUE(applied) << applied.error().message;
    // "x" is the D-Bus signature of a signed 64-bit integer. The edit below replaces index 1, the
    // value, and leaves the signature alone.
    EXPECT_EQ((*applied)[0]["ipv4"]["route-metric"], nlohmann::json::parse(R"(["x", 100])"));
    EXPECT_EQ((*applied)[1], 4);
    (*applied)[0]["ipv4"]["route-metric"][1] = 1'000'000'100;
    // The settings go back whole, with the version number that was read along with them.
    ASSERT_TRUE(client.reapply(eth, (*applied)[0], 4));
    ASSERT_EQ(manager.reapplied().size(), 1u);
    EXPECT_EQ(manager.reapplied()[0].ipv4Metric, 1'000'000'100);
    // Still the -1 it started with: changing the IPv4 metric must not disturb the other settings.
    EXPECT_EQ(manager.reapplied()[0].ipv6Metric, -1);
    EXPECT_EQ(manager.reapplied()[0].versionId, 4u);

    manager.refuseReapply(true);
    // A refusal comes back as an error value that keeps the manager's own text, so the caller can
    // show why.
    const auto refused = client.reapply(eth, (*applied)[0], 5);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("not allowed"), std::string::npos) << refused.error().message;
    // A path that no device has is an error as well, not an empty connection.
    EXPECT_FALSE(client.appliedConnection("/org/freedesktop/NetworkManager/Devices/9"));
}

TEST(NetworkManagerClient, WrongTypesAreSkipped) {
    // The empty IpInterface is deliberate: the key must be there, but its text may be empty.
    const auto good = nlohmann::json::parse(R"({"Interface": "eth0", "IpInterface": "", "DeviceType": 1,
        "Managed": true, "State": 100, "ActiveConnection": "/"})");
    EXPECT_TRUE(NetworkDevice::fromProperties("/d", good));
    for (const char* key : {"Interface", "IpInterface", "DeviceType", "Managed", "State", "ActiveConnection"}) {
        auto wrong = good;
        // Each key gets a value of a type it must not accept. The check has to be strict, because
        // nlohmann::json itself would turn `true` into 1 when asked for a 32-bit number.
        wrong[key] = key == std::string("Managed") ? nlohmann::json(1) : nlohmann::json(true);
        EXPECT_FALSE(NetworkDevice::fromProperties("/d", wrong)) << key;
        // The second round removes the key: missing is refused just as a wrong type is.
        wrong.erase(key);
        EXPECT_FALSE(NetworkDevice::fromProperties("/d", wrong)) << key;
    }
    // Properties that are no object at all must be refused without an exception.
    EXPECT_FALSE(NetworkDevice::fromProperties("/d", nlohmann::json::array()));
}

TEST(NetworkManagerClient, NoNetworkManagerIsNothing) {
    test::TestBus bus;
    // The bus answers here but nobody owns the manager's name, so the connection works and the
    // calls fail.
    const NetworkManagerClient client(bus.address());
    EXPECT_FALSE(client.available());
    EXPECT_TRUE(client.devices().empty());
    EXPECT_TRUE(client.activeConnections().empty());
    EXPECT_FALSE(client.appliedConnection("/org/freedesktop/NetworkManager/Devices/1"));

    test::TempFolder folder;
    // Here the connection itself fails, since the socket path does not exist in the fresh folder.
    // Both failures look alike to the caller: not available, empty lists, errors from the calls
    // that return a result.
    const NetworkManagerClient nowhere("unix:path=" + (folder / "none").string());
    EXPECT_FALSE(nowhere.available());
    EXPECT_TRUE(nowhere.devices().empty());
    EXPECT_FALSE(nowhere.reapply("/x", nlohmann::json::object(), 1));
}

TEST(NetworkManagerClient, ASilentNetworkManagerIsCutAtTheDeadline) {
    test::TestBus bus;
    // The handler takes each message and sends no reply, so the call can end only by the client's
    // own time limit.
    test::TestBus::Service silent(bus, "org.freedesktop.NetworkManager", [](sd_bus_message*) {});
    const NetworkManagerClient client(bus.address());
    // A steady clock, so that setting the system time during the test cannot change the measured
    // span.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.devices().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// Builds a device in the state and with the empty active connection that the tests here share;
// only name, type, IP interface and management vary.
NetworkDevice managedDevice(const std::string& interface, std::uint32_t type, std::string ipInterface = "",
                            bool managed = true) {
    return {"/d/" + interface, interface, std::move(ipInterface), type, managed, 100, "/"};
}

// Devices are filtered by management, type and name, then joined with the routes. eth9 is
// unmanaged, and tun9 is dropped for its name although its type is that of Ethernet and its metric
// of 10 is the lowest.
TEST(NetGuardSystem, ServicesFromNetworkManager) {
    // Only the phone is in the table; the other labels have to come from the device type and the
    // interface name.
    const InterfaceTable table{{"enx1", {"iPhone USB", InterfaceFacts::Type::ethernet, true, std::nullopt}}};
    const std::vector<NetworkDevice> devices{
        managedDevice("wlp2s0", 2),  managedDevice("eth5", 1),          managedDevice("eth1", 1),
        managedDevice("eth0", 1),    managedDevice("eth2", 1),          managedDevice("eth9", 1, "", false),
        managedDevice("tun0", 16),   managedDevice("wg0", 29),          managedDevice("ppp0", 14),
        managedDevice("lo", 32),     managedDevice("veth3", 20),        managedDevice("p2p-dev-wlp2s0", 30),
        managedDevice("tun9", 1),    managedDevice("cdc-wdm0", 8, "wwan0"), managedDevice("enx1", 1),
    };
    const std::vector<DefaultRoutes::Route> routes{
        {"wlp2s0", "192.168.1.1", 600},
        {"eth0", "10.0.0.1", NetGuardSystem::rankingOffset + 100},  // ranked last by the guard: counts as 100
        {"eth5", "10.0.5.1", 200},
        {"eth1", "10.0.1.1", 200},
        {"eth2", std::nullopt, 300},
        {"wwan0", "10.64.0.1", 700},
        {"enx1", "172.20.10.1", 750},
        {"tun9", "10.9.0.1", 10},
    };
    // eth1 and eth5 tie at 200 and fall back to name order, though eth5 comes first in both
    // inputs. eth2 has no gateway, so it is not present, but it keeps the place its metric of 300
    // gives it. The modem goes by "wwan0", the name its route uses.
    const std::vector<NetGuardService> expected{
        {"eth0", "Ethernet (eth0)", "eth0", true, false},
        {"eth1", "Ethernet (eth1)", "eth1", true, false},
        {"eth5", "Ethernet (eth5)", "eth5", true, false},
        {"eth2", "Ethernet (eth2)", "eth2", false, false},
        {"wlp2s0", "Wi-Fi (wlp2s0)", "wlp2s0", true, true},
        {"wwan0", "Mobile broadband (wwan0)", "wwan0", true, false},
        {"enx1", "iPhone USB", "enx1", true, false},
    };
    const auto services = NetGuardSystem::managedServices(devices, table, routes);
    EXPECT_EQ(services, expected);
    const auto merged = NetGuardConfig().merged(services);
    // The indices follow the order of `expected`, so a change there has to be carried over here.
    EXPECT_TRUE(merged.links[5].metered);   // the modem
    EXPECT_TRUE(merged.links[6].metered);   // the phone
    EXPECT_FALSE(merged.links[4].metered);  // Wi-Fi
}

TEST(NetGuardSystem, ServicesFromTheBusOrTheFallback) {
    test::TestBus bus;
    test::TempFolder root;  // no /sys: an empty interface table
    // Bus address, route reader and file system root are all injected, so the result does not
    // depend on the machine.
    NetGuardSystem::Sources sources{bus.address(), [] {
        return std::vector<DefaultRoutes::Route>{{"eth0", "10.0.0.1", 100}, {"wlp2s0", "192.168.1.1", 600}};
    }, root.path().string()};
    // No NetworkManager: the interfaces that carry default routes.
    const std::vector<NetGuardService> fallback{{"eth0", "eth0", "eth0", true, false},
                                                {"wlp2s0", "wlp2s0", "wlp2s0", true, false}};
    // With an empty interface table there is no type to go by: the names stay bare, and wlp2s0 is
    // not marked as Wi-Fi.
    EXPECT_EQ(NetGuardSystem::services(sources), fallback);
    {
        // The inner block ends the fake's life before the silent service below claims the same bus
        // name.
        test::FakeNetworkManager manager(bus);
        manager.add(test::FakeNetworkManager::Device{"wlp2s0", "wlp2s0", 2});
        // The manager's list replaces the fallback and is not joined with it: eth0 has a default
        // route but no device here, so it is left out.
        EXPECT_EQ(NetGuardSystem::services(sources),
                  (std::vector<NetGuardService>{{"wlp2s0", "Wi-Fi (wlp2s0)", "wlp2s0", true, true}}));
    }
    test::TestBus::Service silent(bus, "org.freedesktop.NetworkManager", [](sd_bus_message*) {});
    const auto start = std::chrono::steady_clock::now();
    // A manager that owns the name but never answers must lead to the same fallback as none at
    // all, within the time limit checked next.
    EXPECT_EQ(NetGuardSystem::services(sources), fallback);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(NetGuardSystem, ServicesOfThisMachine) {
    // The services differ from machine to machine, so only rules that hold on any are checked; an
    // empty list passes.
    for (const auto& service : NetGuardSystem::services()) {
        EXPECT_EQ(service.id, service.bsd);
        EXPECT_FALSE(service.name.empty());
    }
}

}  // namespace
