// NetworkManagerClient against a fake NetworkManager on a private test bus: devices, active connections, the
// applied connection and Reapply; no NetworkManager; a silent one; properties of the wrong type.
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
    const auto wifi = manager.add(test::FakeNetworkManager::Device{"wlp2s0", "wlp2s0", 2});
    const auto modem = manager.add(test::FakeNetworkManager::Device{"cdc-wdm0", "wwan0", 8});
    const auto wg = manager.add(test::FakeNetworkManager::Device{"wg0", "wg0", 29});
    manager.add(test::FakeNetworkManager::Active{"Home", "802-11-wireless", false, {wifi}, {"192.168.1.20"}});
    manager.add(test::FakeNetworkManager::Active{"Office", "wireguard", false, {wg}, {"10.8.0.2", "10.8.0.3"}});
    manager.add(test::FakeNetworkManager::Active{"Work", "vpn", true, {}, {}});

    const NetworkManagerClient client(bus.address());
    EXPECT_TRUE(client.available());
    const auto devices = client.devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[1], (NetworkDevice{modem, "cdc-wdm0", "wwan0", 8, true, 100, "/"}));
    EXPECT_EQ(devices[1].carrier(), "wwan0");
    EXPECT_EQ(client.activeConnections(),
              (std::vector<VPNDetect::ActiveConnection>{
                  {"Home", "802-11-wireless", false, {"wlp2s0"}, {"192.168.1.20"}},
                  {"Office", "wireguard", false, {"wg0"}, {"10.8.0.2", "10.8.0.3"}},
                  {"Work", "vpn", true, {}, {}},
              }));
}

TEST(NetworkManagerClient, TheAppliedConnectionGoesBackTyped) {
    test::TestBus bus;
    test::FakeNetworkManager manager(bus);
    const auto eth = manager.add(test::FakeNetworkManager::Device{"eth0", "eth0", 1, true, "/", 100, -1, 4});
    const NetworkManagerClient client(bus.address());
    auto applied = client.appliedConnection(eth);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ((*applied)[0]["ipv4"]["route-metric"], nlohmann::json::parse(R"(["x", 100])"));
    EXPECT_EQ((*applied)[1], 4);
    (*applied)[0]["ipv4"]["route-metric"][1] = 1'000'000'100;
    ASSERT_TRUE(client.reapply(eth, (*applied)[0], 4));
    ASSERT_EQ(manager.reapplied().size(), 1u);
    EXPECT_EQ(manager.reapplied()[0].ipv4Metric, 1'000'000'100);
    EXPECT_EQ(manager.reapplied()[0].ipv6Metric, -1);
    EXPECT_EQ(manager.reapplied()[0].versionId, 4u);

    manager.refuseReapply(true);
    const auto refused = client.reapply(eth, (*applied)[0], 5);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("not allowed"), std::string::npos) << refused.error().message;
    EXPECT_FALSE(client.appliedConnection("/org/freedesktop/NetworkManager/Devices/9"));
}

TEST(NetworkManagerClient, WrongTypesAreSkipped) {
    const auto good = nlohmann::json::parse(R"({"Interface": "eth0", "IpInterface": "", "DeviceType": 1,
        "Managed": true, "State": 100, "ActiveConnection": "/"})");
    EXPECT_TRUE(NetworkDevice::fromProperties("/d", good));
    for (const char* key : {"Interface", "IpInterface", "DeviceType", "Managed", "State", "ActiveConnection"}) {
        auto wrong = good;
        wrong[key] = key == std::string("Managed") ? nlohmann::json(1) : nlohmann::json(true);
        EXPECT_FALSE(NetworkDevice::fromProperties("/d", wrong)) << key;
        wrong.erase(key);
        EXPECT_FALSE(NetworkDevice::fromProperties("/d", wrong)) << key;
    }
    EXPECT_FALSE(NetworkDevice::fromProperties("/d", nlohmann::json::array()));
}

TEST(NetworkManagerClient, NoNetworkManagerIsNothing) {
    test::TestBus bus;
    const NetworkManagerClient client(bus.address());
    EXPECT_FALSE(client.available());
    EXPECT_TRUE(client.devices().empty());
    EXPECT_TRUE(client.activeConnections().empty());
    EXPECT_FALSE(client.appliedConnection("/org/freedesktop/NetworkManager/Devices/1"));

    test::TempFolder folder;
    const NetworkManagerClient nowhere("unix:path=" + (folder / "none").string());
    EXPECT_FALSE(nowhere.available());
    EXPECT_TRUE(nowhere.devices().empty());
    EXPECT_FALSE(nowhere.reapply("/x", nlohmann::json::object(), 1));
}

TEST(NetworkManagerClient, ASilentNetworkManagerIsCutAtTheDeadline) {
    test::TestBus bus;
    test::TestBus::Service silent(bus, "org.freedesktop.NetworkManager", [](sd_bus_message*) {});
    const NetworkManagerClient client(bus.address());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.devices().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

}  // namespace
