// Tests of TrailCollector with the helper's stream of a helper of the test's own: a full table of streamed
// connects gives up its oldest and says so, and a close the stream never told is recorded unattributed whenever
// it may be the user's.
#include "tests/service/FakeStreamHelper.h"
#include "tests/service/TrailCollectorTestKit.h"

#include <thread>

namespace vorna::test {
namespace {

/// A stream record of the connection `cookie` of process `tgid` (child of `ppid`) of `uid`, to 1.1.4.1.
std::string streamedConnect(std::int64_t cookie, std::int32_t tgid, std::int32_t ppid, std::uint32_t uid) {
    const nlohmann::json line = {{"cookie", cookie}, {"pid", tgid},           {"tgid", tgid},
                                 {"ppid", ppid},     {"uid", uid},            {"comm", "fake-agent"},
                                 {"remote", "1.1.4.1"}, {"remotePort", 443},  {"netns", streamNetns()},
                                 {"time", 1'800'000'000}};
    return line.dump() + "\n";
}

/// The destroy event of the user's connection `cookie` to 1.1.4.1, which no poll saw, as the kernel names it.
SocketTable::Socket streamedClose(std::int64_t cookie, std::uint32_t uid) {
    auto event = trailSocket(cookie, "1.1.4.1", 0);
    event.uid = uid;
    return event;
}

bool streamDetailSays(const NetTrailHealth& health, const std::string& line) {
    return std::find(health.detail.begin(), health.detail.end(), line) != health.detail.end();
}

TEST(TrailCollectorStream, AFullTableOfStreamedConnectsGivesUpItsOldestAndSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "the stream believes only a helper run by root";
    TrailBed bed;
    FakeAgentProcess agent;
    const auto socket = bed.home / "helper.sock";
    // Fifty thousand connects whose sockets no poll or close ever meets (as from a flood the collector cannot
    // see), then the agent's.
    FakeStreamHelper helper(socket, [&](int) {
        std::string text = R"({"ok":true,"span":600})" "\n";
        for (std::int64_t cookie = 1; cookie <= 50'000; ++cookie) text += streamedConnect(cookie, 4'000'000, 0, ::geteuid());
        return text + streamedConnect(99'999, agent.pid, 1, ::geteuid());
    });
    auto options = bed.options();
    options.helperSocket = socket.string();
    TrailCollector collector(options);
    collector.start();
    const std::string givenUp = "the helper's stream: records given up unmet for room: 1";
    EXPECT_TRUE(waitUntil([&] {
        collector.poll();
        return streamDetailSays(collector.health(), givenUp);
    }, std::chrono::seconds(30))) << "health says a record was given up";
    bed.sockets->announce(streamedClose(99'999, ::geteuid()));
    collector.poll();
    collector.stop();

    const auto day = bed.day("2027-01-15");
    ASSERT_TRUE(day);
    std::map<std::string, std::int64_t> connections;
    for (const auto& [key, session] : day->sessions) connections[session.session.agent] += session.connections();
    EXPECT_EQ(connections, (std::map<std::string, std::int64_t>{{"fake-agent", 1}}))
        << "the newest record found room, and its close its session";
}

TEST(TrailCollectorStream, ACloseTheStreamNeverToldIsRecordedUnattributedWhenItMayBeTheUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "the stream believes only a helper run by root";
    constexpr std::uint32_t user = 4242;
    struct Case {
        const char* name;
        std::uint32_t eventUid;
        bool whole;     ///< the stream has run whole for longer than a poll before the close
        bool recorded;  ///< in the day's unattributed connections; else left out as another user's
    };
    const std::vector<Case> cases = {
        {"the kernel names the user", user, true, true},
        {"the kernel names uid 0, the stream whole", 0, true, false},
        {"the kernel names uid 0, the stream just begun", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrailBed bed;
        Defaults suite(std::string(QueueGuardSettings::suite), bed.defaults);
        ASSERT_TRUE(suite.setReal(TrailHostSettings::pollKey, 0.1));
        const auto socket = bed.home / "helper.sock";
        FakeStreamHelper helper(socket, {R"({"ok":true,"span":600})" "\n"});
        auto options = bed.options();
        options.helperSocket = socket.string();
        options.uid = user;
        TrailCollector collector(options);
        collector.start();
        if (c.whole) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        bed.sockets->announce(streamedClose(30, c.eventUid));
        // The close waits a moment for the stream, then is settled at a later poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        bed.advance(TrailCollector::healthEvery);
        collector.poll();
        const auto health = collector.health();
        collector.stop();

        const auto day = bed.day("2027-01-15");
        const bool recorded = day && day->sessions.contains("unattributed-0-0") &&
                              day->sessions.at("unattributed-0-0").connections() == 1;
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_EQ(streamDetailSays(health, "1 closes of connections never seen (any user)"), !c.recorded);
    }
}

}  // namespace
}  // namespace vorna::test
