// VPNDetect: the tunnel test by name and by the interface table, the filter range and the full tunnel.
#include "VornaCore/netguard/VPNDetect.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;

TEST(VPNDetect, TheTunnelTest) {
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
    for (const auto& [name, tunnel] : cases) EXPECT_EQ(VPNDetect::isTunnel(name, table), tunnel) << name;
}

TEST(VPNDetect, FilterAddressesAndTheFullTunnel) {
    EXPECT_TRUE(VPNDetect::isFilterAddress("198.19.4.7"));
    EXPECT_TRUE(VPNDetect::isFilterAddress("198.18.0.1"));
    EXPECT_FALSE(VPNDetect::isFilterAddress("198.20.0.1"));
    EXPECT_FALSE(VPNDetect::isFilterAddress("10.198.18.1"));

    EXPECT_FALSE(VPNDetect::fullTunnel(std::nullopt, {}));
    EXPECT_TRUE(VPNDetect::fullTunnel("wg0", {}));
    EXPECT_FALSE(VPNDetect::fullTunnel("eth0", {}));
}

}  // namespace
