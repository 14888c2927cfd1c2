// SimHealth: reading "sim-health.json" strictly, and the rule that the service is down.
#include "VornaCore/queue/SimHealth.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace {

using namespace vorna;

// The outer "probeStart" is 0 on purpose: a stored 0 must come back as a value, not as absent. The
// device's stamp is too large for 32 bits.
const char* const healthText =
    R"({"state":"notResponding","since":1700000000,"checked":1700000100.5,"misses":3,)"
    R"("detail":"simctl list gave no answer in 15 s","devices":{"UDID-1":{"name":"iPhone 15","misses":2,)"
    R"("down":true,"since":1700000050,"checked":1700000090,"probePID":4321,"probeStart":1700000040000000}},)"
    R"("probePID":999,"probeStart":0})";

TEST(SimHealth, ReadsTheStoredRecord) {
    test::TempFolder store;
    EXPECT_FALSE(SimHealth::load(store.path())) << "no file, no record";
    ASSERT_TRUE(Files::atomicWrite(store / "sim-health.json", healthText));
    const auto health = SimHealth::load(store.path());
    ASSERT_TRUE(health);
    const SimHealth expected{
        .state = SimHealth::State::notResponding,
        .since = Date{1700000000},
        .checked = Date{1700000100.5},
        .misses = 3,
        .detail = "simctl list gave no answer in 15 s",
        .devices = {{"UDID-1", SimHealth::Device{.name = "iPhone 15", .misses = 2, .down = true,
                                                 .since = Date{1700000050}, .checked = Date{1700000090},
                                                 .probePID = 4321, .probeStart = 1700000040000000}}},
        .probePID = 999,
        .probeStart = 0,
    };
    // The whole record is compared, so a value that is lost or lands in the wrong field fails
    // here.
    EXPECT_EQ(*health, expected);
    // An unset check time lies far before 1970, so a new record cannot pass for a fresh check.
    EXPECT_EQ(SimHealth().checked.secondsSince1970, -62135769600.0);
}

TEST(SimHealth, ARecordMissingARequiredKeyOrNamingNoStateIsNoRecord) {
    // Every case below changes one thing in its own copy of this good record, so a refusal has a
    // single cause.
    const auto whole = nlohmann::json::parse(healthText);
    for (const char* key : {"state", "checked", "misses", "devices"}) {
        auto json = whole;
        json.erase(key);
        EXPECT_FALSE(SimHealth::fromJson(json)) << "without " << key;
    }
    // One bad device entry refuses the whole record; it is not just left out.
    for (const char* key : {"name", "misses", "down", "checked"}) {
        auto json = whole;
        json["devices"]["UDID-1"].erase(key);
        EXPECT_FALSE(SimHealth::fromJson(json)) << "device without " << key;
    }
    auto unknown = whole;
    unknown["state"] = "hung";
    EXPECT_FALSE(SimHealth::fromJson(unknown));
    auto wideProbe = whole;
    // 4294967296 is 2 to the power of 32: cut down to 32 bits it would become 0, so it has to be
    // refused before narrowing.
    wideProbe["probePID"] = 4294967296LL;
    EXPECT_FALSE(SimHealth::fromJson(wideProbe));
    EXPECT_FALSE(SimHealth::fromJson(nlohmann::json::array()));
}

TEST(SimHealth, BelievedDownForSixHundredSecondsAfterACheck) {
    const Date checked{1700000000};
    // `since` stays unset, because the 600 s count from the last check and not from the start of
    // the trouble.
    SimHealth health{.state = SimHealth::State::notResponding, .checked = checked};
    EXPECT_TRUE(health.isDown());
    EXPECT_TRUE(health.believedDown(checked + 599));
    // The limit itself is outside: 599 s still counts as down, 600 s does not.
    EXPECT_FALSE(health.believedDown(checked + 600));
    EXPECT_TRUE(health.believedDown(checked - 100)) << "a check after now is fresh";
    for (const auto state : {SimHealth::State::ok, SimHealth::State::unavailable}) {
        health.state = state;
        // These two states are not down even at the very moment of the check.
        EXPECT_FALSE(health.isDown());
        EXPECT_FALSE(health.believedDown(checked));
    }
}

// A hand-edited count at either limit: one more missed answer is still a miss, so the service (or the simulator)
// is believed down, never "ok" again through a count that wrapped round.
TEST(SimHealth, MissCountsFromTheFileStopAtTheLimits) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    const Date now{1700000000};
    struct Row {
        std::int64_t misses;
        std::int64_t after;
        SimHealth::State state;
    };
    // At the top the count stays where it is, as adding 1 would overflow a signed number, which
    // C++ leaves undefined. A negative count is taken as 0, so -7 and the lowest value both become
    // 1, a first miss that leaves the state "ok".
    for (const auto& row : {Row{most, most, SimHealth::State::notResponding}, Row{most - 1, most, SimHealth::State::notResponding},
                            Row{-7, 1, SimHealth::State::ok}, Row{std::numeric_limits<std::int64_t>::min(), 1, SimHealth::State::ok}}) {
        const auto service = SimHealth{.misses = row.misses}.after(SimHealth::Outcome::noAnswer(), now);
        EXPECT_EQ(service.misses, row.after) << row.misses;
        EXPECT_EQ(service.state, row.state) << row.misses;
        SimHealth record;
        record.devices["UDID-1"] = SimHealth::Device{.name = "iPhone", .misses = row.misses};
        // `after` returns a new record that ends with this statement, so the device is copied out
        // of it and not bound by reference.
        const auto device = record.after("UDID-1", "iPhone", SimHealth::Outcome::noAnswer(), now).devices.at("UDID-1");
        EXPECT_EQ(device.misses, row.after) << row.misses;
        // A simulator follows the same rule as the service: it is down from the second miss on.
        EXPECT_EQ(device.down, row.state == SimHealth::State::notResponding) << row.misses;
    }
}

}  // namespace
