// NetGuardRank over NetworkManagerRanker against a fake NetworkManager: ranking last, giving back, unknown names,
// refusals, no NetworkManager, a device that reconnected in between, and the choice of the live ranking.
#include "VornaCore/netguard/NetGuardRank.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "VornaCore/netguard/NetworkManagerRanker.h"

#include "tests/netguard/FakeNetworkManager.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

using namespace vorna;
using Reapplied = test::FakeNetworkManager::Reapplied;

// Taken from the code under test, so the expected metrics follow it. A link with metric 300 is
// expected at `rankRaise + 300`.
constexpr std::int64_t rankRaise = NetGuardSystem::rankingOffset;

// The order of the fields matters: the manager needs the bus, the devices need the manager, and
// the ranker needs the bus address. Destruction runs the other way, so `rank` goes while the bus
// is still there.
struct RankBed {
    test::TestBus bus;
    test::FakeNetworkManager manager{bus};
    // The two -1 are metrics that are not set, so a ranking has to start from the route's metric,
    // 100 below. The last number is the version a Reapply names; it grows by one with each call.
    std::string eth0 = manager.add(test::FakeNetworkManager::Device{"eth0", "eth0", 1, true, "/", -1, -1, 1});
    std::string eth5 = manager.add(test::FakeNetworkManager::Device{"eth5", "eth5", 1, true, "/", 300, 300, 7});
    // The routes are handed in, so the test does not depend on the routing table of the machine it
    // runs on.
    NetGuardRank rank{std::make_unique<NetworkManagerRanker>(bus.address(), [] {
        return std::vector<DefaultRoutes::Route>{{"eth0", "10.0.0.1", 100}, {"eth5", "10.0.5.1", 300}};
    })};
};

TEST(NetGuardRank, RanksLastAndGivesBack) {
    RankBed bed;
    // The calls go out in the order given, eth5 first, while `interfaces()` lists the names
    // sorted.
    EXPECT_EQ(bed.rank.set({"eth5", "eth0"}), std::nullopt);
    EXPECT_EQ(bed.rank.interfaces(), (std::vector<std::string>{"eth0", "eth5"}));
    EXPECT_EQ(bed.manager.reapplied(), (std::vector<Reapplied>{{bed.eth5, rankRaise + 300, rankRaise + 300, 7},
                                                               {bed.eth0, rankRaise + 100, rankRaise + 100, 1}}));

    EXPECT_EQ(bed.rank.set({"eth5"}), std::nullopt);  // eth5 holds: no second call for it
    EXPECT_EQ(bed.rank.interfaces(), (std::vector<std::string>{"eth5"}));
    // Two calls from the first `set` and one that gives eth0 back.
    ASSERT_EQ(bed.manager.reapplied().size(), 3u);
    // Given back as -1, the setting from before, and not as the 100 read from its route. Version 2
    // follows from the one Reapply already made.
    EXPECT_EQ(bed.manager.reapplied()[2], (Reapplied{bed.eth0, -1, -1, 2}));

    EXPECT_EQ(bed.rank.set({}), std::nullopt);
    EXPECT_TRUE(bed.rank.interfaces().empty());
    ASSERT_EQ(bed.manager.reapplied().size(), 4u);
    // eth5 had real metrics, so 300 returns, and its version went from 7 to 8.
    EXPECT_EQ(bed.manager.reapplied()[3], (Reapplied{bed.eth5, 300, 300, 8}));
}

TEST(NetGuardRank, FailuresAndNoNetworkManager) {
    RankBed bed;
    // The unknown name stands in the middle on purpose: eth0 after it is still ranked, and the
    // failure is told all the same.
    EXPECT_EQ(bed.rank.set({"eth5", "nosuch0", "eth0"}), "no interface nosuch0");
    EXPECT_EQ(bed.rank.interfaces(), (std::vector<std::string>{"eth0", "eth5"}));

    RankBed refusing;
    refusing.manager.refuseReapply(true);
    EXPECT_EQ(refusing.rank.set({"eth0"}), "Linux refused to rank eth0");
    // A refused interface is not held, so there is nothing to give back for it later.
    EXPECT_TRUE(refusing.rank.interfaces().empty());

    test::TestBus empty;
    NetGuardRank none(std::make_unique<NetworkManagerRanker>(empty.address()));
    // Asked twice, because a second call after a failure has to give the same reason as the first.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(none.set({"eth0"}), "no interface ranking here: NetworkManager is not running");
    EXPECT_TRUE(none.interfaces().empty());

    // Said before any ranking is needed: where NetworkManager answers, links can be switched.
    EXPECT_EQ(NetGuardRank::unavailable(empty.address()), "no interface ranking here: NetworkManager is not running");
    EXPECT_EQ(NetGuardRank::unavailable(bed.bus.address()), std::nullopt);
}

TEST(NetGuardRank, AReconnectedDeviceIsGivenBackWithoutACall) {
    test::TestBus bus;
    test::FakeNetworkManager manager(bus);
    manager.add(test::FakeNetworkManager::Device{"eth0", "eth0", 1, true, "/", 100, 100, 1});
    NetGuardRank rank(std::make_unique<NetworkManagerRanker>(bus.address(), [] {
        return std::vector<DefaultRoutes::Route>{{"eth0", "10.0.0.1", 100}};
    }));
    ASSERT_EQ(rank.set({"eth0"}), std::nullopt);
    // Reapply changes the running connection and not the stored profile, so a reconnect has
    // already undone the raise. `clear()` then drops the name without sending old metrics to the
    // new connection.
    manager.reconnect("eth0");
    rank.clear();
    // Still the one call that ranked it.
    EXPECT_EQ(manager.reapplied().size(), 1u);
    EXPECT_TRUE(rank.interfaces().empty());
}

/// A socket file at `path` that nobody listens on any more: a helper that is installed but not running.
void leaveDeadSocket(const std::filesystem::path& path) {
    // `bind` creates the socket file and closing the descriptor does not remove it. Since `listen`
    // is not called, a connect to the path is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the copy stops one byte short, so the path keeps its closing
    // null.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(NetGuardRank, TheLiveRankingUsesTheHelperWhenItsSocketExists) {
    test::TestBus bus;
    test::FakeNetworkManager manager(bus);
    const auto eth0 = manager.add(test::FakeNetworkManager::Device{"eth0", "eth0", 1, true, "/", -1, -1, 1});
    test::TempFolder folder;
    const auto socket = folder / "helper.sock";
    const auto routes = [] { return std::vector<DefaultRoutes::Route>{{"eth0", "10.0.0.1", 100}}; };
    const auto options = [&](bool root) {
        return NetGuardRank::LiveOptions{
            .root = root, .helperSocket = socket.string(), .networkBus = bus.address(), .routes = routes};
    };

    // No helper: this process ranks, and gives back.
    const auto inProcess = NetGuardRank::live(options(false));
    // Two calls, one that ranks and one that gives back; the same pair after the socket appears
    // brings the count to 4.
    EXPECT_EQ(inProcess({"eth0"}), std::nullopt);
    EXPECT_EQ(inProcess({}), std::nullopt);
    EXPECT_EQ(manager.reapplied(), (std::vector<Reapplied>{{eth0, rankRaise + 100, rankRaise + 100, 1}, {eth0, -1, -1, 2}}));

    // The choice is made once: a helper that appears later is not used by a ranking made before.
    leaveDeadSocket(socket);
    EXPECT_EQ(inProcess({"eth0"}), std::nullopt);
    EXPECT_EQ(inProcess({}), std::nullopt);
    EXPECT_EQ(manager.reapplied().size(), 4u);

    // Made after the socket file exists, so this ranking goes to the helper. Nobody listens there,
    // and the failure is returned instead of ranking in this process as a way out.
    const auto throughHelper = NetGuardRank::live(options(false));
    const auto failure = throughHelper({"eth0"});
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with("privileged helper not available")) << *failure;
    EXPECT_EQ(manager.reapplied().size(), 4u) << "nothing ranked in this process";

    // Root ranks itself even where the helper's socket is.
    EXPECT_EQ(NetGuardRank::live(options(true))({"eth0"}), std::nullopt);
    // One more than the 4 before: root's ranking went straight to NetworkManager.
    EXPECT_EQ(manager.reapplied().size(), 5u);
}

}  // namespace
