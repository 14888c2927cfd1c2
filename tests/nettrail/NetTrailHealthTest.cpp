// NetTrailHealth and NetTrailSelfTest: verdicts on an injected clock, loading, and the failure texts.
#include "VornaCore/nettrail/NetTrailHealth.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailSelfTest.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace trail_health_test {

using namespace vorna;
using State = NetTrailHealth::State;

// Checks the verdicts, the loading and the self-test texts with no collector running. Ages are
// added to this fixed instant and handed to overall() and stale(), so the verdicts do not depend
// on the real clock. Loading goes through a temporary store, where a record is written, read back
// and then robbed of single keys. The last table passes rows of seen traffic straight to
// failures() and compares the texts it returns.
const Date written = Date::fromSince1970(1'740'819'600);

TEST(NetTrailHealth, OverallAndStaleTable) {
    struct Case {
        State collector, names, attribution;
        double age;
        State overall;
        bool stale;
    };
    // The age limit is inclusive: a starting collector is still starting at 180 seconds, and
    // degraded and stale at 181. After a day an off collector is stale but its verdict stays off,
    // while an unavailable one does not count as stale. With the collector ok, starting names
    // outrank degraded attribution, and names still learning or attribution switched off lower the
    // verdict to degraded. Age -60, a clock that went back, is not stale.
    const std::vector<Case> cases = {
        {State::starting, State::starting, State::starting, 0, State::starting, false},
        {State::starting, State::starting, State::starting, 180, State::starting, false},
        {State::starting, State::starting, State::starting, 181, State::degraded, true},
        {State::unavailable, State::ok, State::ok, 86'400, State::unavailable, false},
        {State::off, State::ok, State::ok, 86'400, State::off, true},
        {State::ok, State::learning, State::ok, 10, State::degraded, false},
        {State::ok, State::starting, State::degraded, 10, State::starting, false},
        {State::ok, State::ok, State::ok, 10, State::ok, false},
        {State::ok, State::ok, State::off, 10, State::degraded, false},
        {State::ok, State::ok, State::ok, -60, State::ok, false},
    };
    for (const auto& c : cases) {
        NetTrailHealth health(written);
        health.collector = c.collector;
        health.names = c.names;
        health.attribution = c.attribution;
        EXPECT_EQ(health.overall(written + c.age), c.overall) << NetTrailHealth::stateName(c.collector) << " " << c.age;
        EXPECT_EQ(health.stale(written + c.age), c.stale) << NetTrailHealth::stateName(c.collector) << " " << c.age;
    }
}

TEST(NetTrailHealth, LoadNeedsEveryRequiredKey) {
    test::TempFolder store;
    EXPECT_FALSE(NetTrailHealth::load(store.path()));
    NetTrailHealth health(written);
    health.macBuild = NetTrailHealth::currentMacBuild();
    health.coverage = 0.5;
    health.lastSelfTest = written - 60;
    health.selfTestOK = true;
    ASSERT_TRUE(NetTrailFiles::write(health, NetTrailFiles::health(store.path()), store.path()));
    // An empty result compares unequal to the record, so a failed load shows up here as a plain
    // mismatch.
    EXPECT_EQ(NetTrailHealth::load(store.path()), health);
    EXPECT_FALSE(health.macBuild.empty());

    // Coverage is optional: without its key the record still loads, with the field left empty.
    auto json = health.toJson();
    json.erase("coverage");
    ASSERT_TRUE(Files::atomicWrite(NetTrailFiles::health(store.path()), json.dump()));
    const auto loaded = NetTrailHealth::load(store.path());
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->coverage);

    for (const char* key : {"privcheck", "collector", "updated"}) {
        // A new copy of the full record for each key, so that one key at a time is missing and the
        // failure can be put down to it.
        auto lacking = health.toJson();
        lacking.erase(key);
        ASSERT_TRUE(Files::atomicWrite(NetTrailFiles::health(store.path()), lacking.dump()));
        EXPECT_FALSE(NetTrailHealth::load(store.path())) << key;
    }
    // A state name outside the known set rejects the whole record; it does not fall back to some
    // default state.
    auto unknownState = health.toJson();
    unknownState["names"] = "sleeping";
    EXPECT_FALSE(NetTrailHealth::fromJson(unknownState));
}

TEST(NetTrailSelfTest, FailureTable) {
    using NetTrailSelfTest::Expected;
    using NetTrailSelfTest::Seen;
    const NetAddress target = *NetAddress::parse("127.0.0.1");
    const NetAddress elsewhere = *NetAddress::parse("127.0.0.2");
    constexpr std::int32_t child = 500;
    constexpr std::int32_t tcp = 6;
    // Mind the field order: here the protocol comes before the bytes, while a Seen row starts with
    // the pid and ends with the protocol.
    const Expected thousand{"tcp", target, 443, tcp, 1'000};
    struct Case {
        const char* what;
        Expected expected;
        std::vector<Seen> seen;
        std::vector<std::string> failures;
    };
    // For 1'000 expected bytes, 900 to 1'300 pass, and 899 and 1'301 fail. The row under another
    // pid also has protocol 17 and is still reported by its pid, while a row on port 80 counts as
    // not seen. In the last case neither row fits alone, one having 5 bytes and the other the
    // wrong address, yet the two together give no failure.
    const std::vector<Case> cases = {
        {"900 of 1000", thousand, {{child, target, 443, 900, tcp}}, {}},
        {"899 of 1000", thousand, {{child, target, 443, 899, tcp}}, {"tcp: bytes differ"}},
        {"1300 of 1000", thousand, {{child, target, 443, 1'300, tcp}}, {}},
        {"1301 of 1000", thousand, {{child, target, 443, 1'301, tcp}}, {"tcp: bytes differ"}},
        {"tx 0 takes any bytes", {"tcp", target, 443, tcp, 0}, {{child, target, 443, 7, tcp}}, {}},
        {"another address", thousand, {{child, elsewhere, 443, 1'000, tcp}}, {"tcp: address differs"}},
        {"another pid", thousand, {{child + 1, target, 443, 1'000, 17}}, {"tcp: seen under another pid"}},
        {"nothing", thousand, {{child, target, 80, 1'000, tcp}}, {"tcp: not seen"}},
        {"one of two passes",
         thousand,
         {{child, target, 443, 5, tcp}, {child, elsewhere, 443, 1'000, tcp}},
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetTrailSelfTest::failures({c.expected}, c.seen, child), c.failures) << c.what;
    }
    EXPECT_TRUE(NetTrailSelfTest::failures({}, {}, child).empty());
}

}  // namespace trail_health_test
