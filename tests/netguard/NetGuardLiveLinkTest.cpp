// The guard's view of real links in a network namespace of the test's own: a link that loses its carrier, and
// a tunnel whose name says nothing, seen the moment the kernel announces them.
#include "VornaCore/netguard/NetGuard.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "VornaCore/netguard/VPNDetect.h"
#include "VornaCore/sampling/DefaultRoutes.h"
#include "VornaCore/sampling/InterfaceTable.h"

#include "tests/netguard/LinkNamespace.h"
#include "tests/support/WaitUntil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using namespace vorna;
using test::LinkNamespace;
using test::waitUntil;

/// No NetworkManager answers there: the services come from the namespace's interfaces and routes.
constexpr const char* noManager = "unix:path=/nonexistent/vorna-test/system_bus_socket";

const NetGuardService* serviceOn(const std::vector<NetGuardService>& services, const std::string& bsd) {
    const auto found = std::find_if(services.begin(), services.end(),
                                    [&](const NetGuardService& service) { return service.bsd == bsd; });
    return found == services.end() ? nullptr : &*found;
}

/// An uplink "uplink0" whose far end "far0" answers for its gateway, with a default route through it.
void addUplink(const LinkNamespace& space, const std::string& metric = "100") {
    ASSERT_TRUE(space.ip("link add uplink0 type veth peer name far0"));
    ASSERT_TRUE(space.ip("addr add 10.77.0.2/24 dev uplink0"));
    ASSERT_TRUE(space.ip("addr add 10.77.0.1/24 dev far0"));
    ASSERT_TRUE(space.ip("link set uplink0 up"));
    ASSERT_TRUE(space.ip("link set far0 up"));
    ASSERT_TRUE(space.ip("route add default via 10.77.0.1 dev uplink0 metric " + metric));
}

TEST(NetGuardLiveLinks, ALinkThatLosesItsCarrierIsAbsentAtOnceThoughItsRouteStays) {
    const auto problem = LinkNamespace::run([](LinkNamespace& space) {
        addUplink(space);
        NetGuardSystem::Sources sources;
        sources.busAddress = noManager;
        sources.root = space.root();
        const auto present = [&] {
            const auto* uplink = serviceOn(NetGuardSystem::services(sources), "uplink0");
            return uplink && uplink->present;
        };
        // The kernel settles a carrier change within a second.
        ASSERT_TRUE(waitUntil(present, std::chrono::seconds(5)));

        // The far end goes down, as a pulled cable: the route stays, the carrier goes.
        ASSERT_TRUE(space.ip("link set far0 down"));
        EXPECT_TRUE(waitUntil([&] { return !present(); }, std::chrono::seconds(3)));
        const auto routes = DefaultRoutes::read();
        EXPECT_TRUE(std::any_of(routes.begin(), routes.end(),
                                [](const DefaultRoutes::Route& route) { return route.interface == "uplink0"; }))
            << "the route of a link without carrier stays in the table";

        ASSERT_TRUE(space.ip("link set far0 up"));
        EXPECT_TRUE(waitUntil(present, std::chrono::seconds(5))) << "back with its carrier";
    });
    if (!problem.empty()) GTEST_SKIP() << problem;
}

TEST(NetGuardLiveLinks, ATunnelIsKnownTheMomentItComesAndAFullTunnelIsNeverALink) {
    const auto problem = LinkNamespace::run([](LinkNamespace& space) {
        // Made in the namespace, so it hears that namespace's announcements.
        InterfaceCache cache;
        addUplink(space);
        NetGuardSystem::Sources sources;
        sources.busAddress = noManager;
        sources.root = space.root();
        sources.interfaceCache = &cache;
        ASSERT_TRUE(serviceOn(NetGuardSystem::services(sources), "uplink0"));
        ASSERT_FALSE(cache.table(space.root()).contains("corp0"));

        // A VPN client's tunnel, named without any tunnel's prefix, held open as the client holds it.
        const int tunnel = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ASSERT_GE(tunnel, 0) << std::strerror(errno);
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, "corp0", IFNAMSIZ - 1);
        ASSERT_EQ(::ioctl(tunnel, TUNSETIFF, &request), 0) << std::strerror(errno);
        ASSERT_TRUE(space.ip("addr add 10.9.0.2/24 dev corp0"));
        ASSERT_TRUE(space.ip("link set corp0 up"));
        // It takes all traffic.
        ASSERT_TRUE(space.ip("route add default via 10.9.0.1 dev corp0 metric 10"));

        const auto table = cache.table(space.root());
        ASSERT_TRUE(table.contains("corp0")) << "known at the next look, not a minute later";
        EXPECT_EQ(table.at("corp0").type, InterfaceFacts::Type::tunnel);
        const auto services = NetGuardSystem::services(sources);
        EXPECT_FALSE(serviceOn(services, "corp0")) << "a tunnel is never a link to fail over to";
        ASSERT_TRUE(serviceOn(services, "uplink0"));
        const auto merged = NetGuardConfig().merged(services);
        EXPECT_TRUE(std::none_of(merged.links.begin(), merged.links.end(),
                                 [](const NetGuardLink& link) { return link.id == "corp0"; }));

        VPNDetect::Sources vpn;
        vpn.root = space.root();
        vpn.interfaceCache = &cache;
        vpn.connections = [] { return std::vector<VPNDetect::ActiveConnection>(); };
        const auto reading = VPNDetect::read(vpn);
        ASSERT_EQ(reading.tunnels.size(), 1U);
        EXPECT_EQ(reading.tunnels[0].name, "VPN (corp0)");
        EXPECT_EQ(reading.underlay, (std::set<std::string>{"uplink0 10.77.0.1"}));

        ::close(tunnel);
        EXPECT_TRUE(waitUntil([&] { return !cache.table(space.root()).contains("corp0"); }, std::chrono::seconds(3)))
            << "gone from the table once the client closed it";
    });
    if (!problem.empty()) GTEST_SKIP() << problem;
}

}  // namespace
