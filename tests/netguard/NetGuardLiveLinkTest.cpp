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

/// An uplink "uplink0" whose far end "far0" answers for its gateway, with a default route through it; why not,
/// when this kernel makes no veth pairs.
std::string addUplink(const LinkNamespace& space) {
    if (!space.ip("link add uplink0 type veth peer name far0")) return "this kernel makes no veth pairs";
    EXPECT_TRUE(space.ip("addr add 10.77.0.2/24 dev uplink0"));
    EXPECT_TRUE(space.ip("addr add 10.77.0.1/24 dev far0"));
    EXPECT_TRUE(space.ip("link set uplink0 up"));
    EXPECT_TRUE(space.ip("link set far0 up"));
    EXPECT_TRUE(space.ip("route add default via 10.77.0.1 dev uplink0 metric 100"));
    return {};
}

TEST(NetGuardLiveLinks, ALinkThatLosesItsCarrierIsAbsentAtOnceThoughItsRouteStays) {
    const auto problem = LinkNamespace::run([](LinkNamespace& space) -> std::string {
        if (auto missing = addUplink(space); !missing.empty()) return missing;
        NetGuardSystem::Sources sources;
        sources.busAddress = noManager;
        sources.root = space.root();
        const auto present = [&] {
            const auto services = NetGuardSystem::services(sources);
            const auto* uplink = serviceOn(services, "uplink0");
            return uplink && uplink->present;
        };
        // The kernel settles a carrier change within a second.
        EXPECT_TRUE(waitUntil(present, std::chrono::seconds(5)));

        // The far end goes down, as a pulled cable: the route stays, the carrier goes.
        EXPECT_TRUE(space.ip("link set far0 down"));
        EXPECT_TRUE(waitUntil([&] { return !present(); }, std::chrono::seconds(3)));
        const auto routes = DefaultRoutes::read();
        EXPECT_TRUE(std::any_of(routes.begin(), routes.end(),
                                [](const DefaultRoutes::Route& route) { return route.interface == "uplink0"; }))
            << "the route of a link without carrier stays in the table";

        EXPECT_TRUE(space.ip("link set far0 up"));
        EXPECT_TRUE(waitUntil(present, std::chrono::seconds(5))) << "back with its carrier";
        return {};
    });
    if (!problem.empty()) GTEST_SKIP() << problem;
}

/// A VPN client's tunnel "corp0", named without any tunnel's prefix, held open as the client holds it; -1 when
/// none can be made.
int openTunnel() {
    const int tunnel = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tunnel < 0) return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, "corp0", IFNAMSIZ - 1);
    if (::ioctl(tunnel, TUNSETIFF, &request) == 0) return tunnel;
    ::close(tunnel);
    return -1;
}

TEST(NetGuardLiveLinks, ATunnelIsKnownTheMomentItComesAndAFullTunnelIsNeverALink) {
    const auto problem = LinkNamespace::run([](LinkNamespace& space) -> std::string {
        // Made in the namespace, so it hears that namespace's announcements.
        InterfaceCache cache;
        if (auto missing = addUplink(space); !missing.empty()) return missing;
        NetGuardSystem::Sources sources;
        sources.busAddress = noManager;
        sources.root = space.root();
        sources.interfaceCache = &cache;
        EXPECT_TRUE(serviceOn(NetGuardSystem::services(sources), "uplink0"));
        EXPECT_FALSE(cache.table(space.root()).contains("corp0"));

        const int tunnel = openTunnel();
        if (tunnel < 0) return std::string("no tunnel can be made here: ") + std::strerror(errno);
        EXPECT_TRUE(space.ip("addr add 10.9.0.2/24 dev corp0"));
        EXPECT_TRUE(space.ip("link set corp0 up"));
        // It takes all traffic.
        EXPECT_TRUE(space.ip("route add default via 10.9.0.1 dev corp0 metric 10"));

        const auto table = cache.table(space.root());
        const auto corp = table.find("corp0");
        EXPECT_TRUE(corp != table.end() && corp->second.type == InterfaceFacts::Type::tunnel)
            << "known as a tunnel at the next look, not a minute later";
        const auto services = NetGuardSystem::services(sources);
        EXPECT_FALSE(serviceOn(services, "corp0")) << "a tunnel is never a link to fail over to";
        EXPECT_TRUE(serviceOn(services, "uplink0"));
        const auto merged = NetGuardConfig().merged(services);
        EXPECT_TRUE(std::none_of(merged.links.begin(), merged.links.end(),
                                 [](const NetGuardLink& link) { return link.id == "corp0"; }));

        VPNDetect::Sources vpn;
        vpn.root = space.root();
        vpn.interfaceCache = &cache;
        vpn.connections = [] { return std::vector<VPNDetect::ActiveConnection>(); };
        const auto reading = VPNDetect::read(vpn);
        EXPECT_EQ(reading.tunnels.size(), 1U);
        if (!reading.tunnels.empty()) {
            EXPECT_EQ(reading.tunnels[0].name, "VPN (corp0)");
        }
        EXPECT_EQ(reading.underlay, (std::set<std::string>{"uplink0 10.77.0.1"}));

        ::close(tunnel);
        EXPECT_TRUE(waitUntil([&] { return !cache.table(space.root()).contains("corp0"); }, std::chrono::seconds(3)))
            << "gone from the table once the client closed it";
        return {};
    });
    if (!problem.empty()) GTEST_SKIP() << problem;
}

}  // namespace
