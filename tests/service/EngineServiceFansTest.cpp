// The engine service's fans: the heat rule's two calls, heartbeats, the choice at launch and the return after sleep.
#include "VornaCore/fans/FanChoices.h"
#include "VornaCore/fans/FanSettings.h"
#include "tests/service/ServiceTestKit.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

using test::ServiceBed;
using test::serviceSnapshot;
using FanCall = std::tuple<int, std::string, double>;

// Stores the settings and the choice for fan 0. Tests call it before they build the service, so
// the choice counts as one found at launch. A failed ASSERT here leaves this helper but not the
// calling test.
void chooseFan(ServiceBed& bed, FanChoices::Choice choice, FanSettings settings = {}) {
    auto suite = bed.suite();
    ASSERT_TRUE(settings.save(suite));
    ASSERT_TRUE(FanChoices::save(suite, {{0, choice}}));
}

TEST(EngineServiceFans, HotChoiceBoostsWhenHotAndGivesBackWhenCool) {
    ServiceBed bed;
    chooseFan(bed, FanPreset::hot);
    EngineService service(bed.options(), bed.queue);
    // One temperature per tick, two seconds apart. The repeated 81 °C shows that a fan already
    // boosted is not set again.
    for (const double celsius : {79.0, 81.0, 81.0, 75.0, 72.0}) {
        service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::ok, celsius)});
        bed.seconds += 2;
    }
    // Boost at 60 % of 1000...6000 rpm; 75 °C is still within the hysteresis, 72 °C is not.
    EXPECT_EQ(bed.fanCalls, (std::vector<FanCall>{{0, "manual", 4000}, {0, "auto", 0}}));
}

TEST(EngineServiceFans, HeartbeatEveryTenSecondsOnlyWhileAFanIsManual) {
    struct Case {
        FanChoices::Choice choice;
        int heartbeats;
    };
    // A preset and a fixed speed both keep the fan manual and need the heartbeat; the automatic
    // choice leaves it to the system. Over 20 s, beats at 0, 10 and 20 s make three.
    for (const Case& each : {Case{FanPreset::max, 3}, Case{3000.0, 3}, Case{FanPreset::automatic, 0}}) {
        ServiceBed bed;
        chooseFan(bed, each.choice);
        EngineService service(bed.options(), bed.queue);
        for (int tick = 0; tick <= 10; ++tick) {  // 0 to 20 s
            bed.seconds = tick * 2;
            service.tick({.snapshot = serviceSnapshot(bed)});
        }
        EXPECT_EQ(bed.heartbeats, each.heartbeats);
    }
}

TEST(EngineServiceFans, RestoreAtLaunchDecidesWhetherTheStoredChoiceApplies) {
    {
        ServiceBed bed;
        chooseFan(bed, FanPreset::max);
        EngineService service(bed.options(), bed.queue);
        service.tick({.snapshot = serviceSnapshot(bed)});
        EXPECT_EQ(bed.fanCalls, (std::vector<FanCall>{{0, "manual", 6000}}));
    }
    ServiceBed bed;
    FanSettings settings;
    settings.restoreAtLaunch = false;
    chooseFan(bed, FanPreset::max, settings);
    EngineService service(bed.options(), bed.queue);
    // A fan still manual from before goes back to the system; the stored choice waits.
    service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::ok, 50, true)});
    bed.seconds = 2;
    // The stored choice is still max, yet this tick must make no call: the return to the system
    // does not release it.
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_EQ(bed.fanCalls, (std::vector<FanCall>{{0, "auto", 0}}));
    // The owner's next choice applies: the same one set again (the fan turns manual) ...
    bed.seconds = 3;
    // The stored value has not changed, so the fan turning manual is the one sign that the owner
    // chose again.
    service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::ok, 50, true)});
    EXPECT_EQ(bed.fanCalls.back(), FanCall(0, "manual", 6000));
    EXPECT_EQ(bed.fanCalls.size(), 2u);
    // ... or another one.
    auto suite = bed.suite();
    // Here the sign is the changed value; the snapshot no longer shows the fan as manual.
    ASSERT_TRUE(FanChoices::save(suite, {{0, 2500.0}}));
    bed.seconds = 4;
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_EQ(bed.fanCalls.back(), FanCall(0, "manual", 2500));
}

TEST(EngineServiceFans, AnAbsentHelperIsSaidOnceAndAskedAgainUntilItAnswers) {
    ServiceBed bed;
    chooseFan(bed, FanPreset::max);
    bed.helperAbsent = true;
    EngineService service(bed.options(), bed.queue);
    for (const double at : {0.0, 2.0, 4.0}) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed)});
    }
    // The bed notes a call even when the helper is absent, so three calls mean three attempts,
    // while the journal gets one line.
    EXPECT_EQ(bed.fanCalls.size(), 3u);
    EXPECT_EQ(test::journalLines(bed, "fans: privileged helper not available"), 1);
    bed.helperAbsent = false;
    for (const double at : {6.0, 8.0}) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed)});
    }
    // The tick at 6 s succeeds and the one at 8 s has nothing left to do, so there is one more
    // call, not two.
    EXPECT_EQ(bed.fanCalls.size(), 4u);
    EXPECT_EQ(bed.fanCalls.back(), FanCall(0, "manual", 6000));
}

TEST(EngineServiceFans, ASleepGivesEveryFanBackAndClearsTheChoices) {
    ServiceBed bed;
    FanSettings settings;
    settings.autoAfterSleep = true;
    chooseFan(bed, FanPreset::max, settings);
    EngineService service(bed.options(), bed.queue);
    service.tick({.snapshot = serviceSnapshot(bed)});
    // A clock that goes back, and comes back again, is no sleep.
    bed.seconds = 2;
    // Time asleep falls to -30 and then rises to 0 again. That rise of 30 s must not pass for a
    // sleep, or the fan would be given back here.
    bed.sleptFor = -30;
    service.tick({.snapshot = serviceSnapshot(bed)});
    bed.seconds = 3;
    bed.sleptFor = 0;
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_EQ(bed.fanCalls.size(), 1u);
    bed.seconds = 4;
    bed.sleptFor = 600;
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_EQ(bed.fanCalls, (std::vector<FanCall>{{0, "manual", 6000}, {0, "auto", 0}}));
    // The stored choice has to go too; otherwise the next tick would set the fan to maximum again.
    EXPECT_TRUE(FanChoices::load(bed.suite()).empty());
    bed.seconds = 6;
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_EQ(bed.fanCalls.size(), 2u);
}

}  // namespace
}  // namespace vorna
