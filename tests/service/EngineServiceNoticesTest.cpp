// The engine service's notices: the power rule across runs and failed deliveries, alerts once per episode, and
// a tick that goes on through damaged files, a removed store and a failing notifier.
#include "VornaCore/assessment/MetricHistory.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/power/PowerRule.h"
#include "tests/service/ServiceTestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorna {
namespace {

using test::ServiceBed;
using test::serviceSnapshot;

PowerReading upsOnBattery(std::int64_t percent) {
    PowerReading reading;
    reading.kind = PowerReading::Kind::ups;
    reading.name = "ups";
    reading.percent = percent;
    reading.onBattery = true;
    return reading;
}

TEST(EngineServiceNotices, APowerEventIsSavedAndHandedOutAgainAfterAFailedDelivery) {
    ServiceBed bed;
    bed.power = upsOnBattery(90);
    bed.notifierFails = true;
    {
        // The block ends the first service, so the second one below can know of the event only
        // from the store.
        EngineService service(bed.options(), bed.queue);
        for (const double at : {0.0, 2.0, 32.0}) {
            bed.seconds = at;
            service.tick({.snapshot = serviceSnapshot(bed)});
        }
    }
    // The bed notes a notice even when its notifier fails, so this counts attempts, not
    // deliveries.
    ASSERT_EQ(bed.notices.size(), 1u);
    EXPECT_EQ(bed.notices[0].first, "Power lost");
    EXPECT_EQ(bed.notices[0].second, "The UPS runs on its battery: 90 %.");
    // A missing or unreadable file reaches fromJson as null instead of dereferencing an empty
    // optional.
    const auto saved = PowerRule::fromJson(Json::parse(Files::read(bed.store / "power-rule.json").value_or("")).value_or(nullptr));
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->waiting);
    EXPECT_EQ(saved->waiting->kind, PowerEvent::Kind::lost);

    // A new run picks the rule up and offers the event again once the retry wait has passed.
    bed.notifierFails = false;
    EngineService again(bed.options(), bed.queue);
    // At 40 s, 8 s after the first run's last tick, the count stays at one: a restart alone does
    // not trigger another attempt. At 100 s the event is offered again.
    bed.seconds = 40;
    again.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_EQ(bed.notices.size(), 1u);
    bed.seconds = 100;
    again.tick({.snapshot = serviceSnapshot(bed)});
    ASSERT_EQ(bed.notices.size(), 2u);
    EXPECT_EQ(bed.notices[1].first, "Power lost");
    // The UPS is still on its battery, yet a delivered event is not repeated, and the saved rule
    // no longer holds it as waiting.
    bed.seconds = 200;
    again.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_EQ(bed.notices.size(), 2u);
    EXPECT_FALSE(PowerRule::fromJson(*Json::parse(*Files::read(bed.store / "power-rule.json")))->waiting);
}

TEST(EngineServiceNotices, AnAlertFiresOncePerEpisodeAndAFailingNotifierStopsNothing) {
    ServiceBed bed;
    bed.notifierFails = true;
    EngineService service(bed.options(), bed.queue);
    const auto tickAt = [&](double at, double celsius) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::ok, celsius)});
    };
    // Hot from 0 to 63 s is one episode and gives one notice; the tick at 63 s adds none to it.
    for (const double at : {0.0, 30.0, 61.0, 63.0}) tickAt(at, 96);
    // One cool tick ends the episode. The heat from 67 to 128 s is therefore a new one, with its
    // own notice at 97 °C.
    tickAt(65, 60);
    for (const double at : {67.0, 128.0}) tickAt(at, 97);
    ASSERT_EQ(bed.notices.size(), 2u);
    EXPECT_EQ(bed.notices[0], std::make_pair(std::string("Processor hot"), std::string("The processor is at 96 °C.")));
    EXPECT_EQ(bed.notices[1].second, "The processor is at 97 °C.");
    // Each alert is a journal line; the failing notifier is said once.
    EXPECT_EQ(test::journalLines(bed, "alert: Processor hot"), 2);
    EXPECT_EQ(test::journalLines(bed, "notifications: "), 1);
    EXPECT_TRUE(VornaStore::cachedStatus(1e9, bed.store, bed.start + 128));
}

TEST(EngineServiceNotices, DamagedFilesAndSettingsAndARemovedStoreKeepTheTicksGoing) {
    ServiceBed bed;
    std::filesystem::create_directories(bed.store);
    for (const char* name : {"trace.json", "history.json", "power-rule.json", "guard.json"}) {
        ASSERT_TRUE(Files::atomicWrite(bed.store / name, "{\"damaged"));
    }
    std::filesystem::create_directories(bed.defaults);
    // Valid JSON this time, but each value has the wrong type, so the settings parse and the fault
    // shows only when a value is used.
    ASSERT_TRUE(Files::atomicWrite(bed.suite().file(),
                                   R"({"fanChoices": "max", "fanSettings": [1], "overloadGuard": "yes", "alertRules": 5})"));
    EngineService service(bed.options(), bed.queue);
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_TRUE(VornaStore::cachedStatus(1e9, bed.store, bed.start));
    // The text "max" where the fan choices belong must not reach the fans.
    EXPECT_TRUE(bed.fanCalls.empty());
    EXPECT_TRUE(PowerRule::fromJson(*Json::parse(*Files::read(bed.store / "power-rule.json"))));
    // The damaged history counts as empty, so only the point of this tick is in it.
    EXPECT_EQ(VornaStore::loadHistory(bed.store).points().size(), 1u);
    EXPECT_TRUE(Json::parse(Files::read(bed.store / "trace.json").value_or("")));

    std::filesystem::remove_all(bed.store);
    bed.seconds = 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_TRUE(VornaStore::cachedStatus(1e9, bed.store, bed.start + 2));
    // Two points although the folder was deleted: the service holds the history in memory and
    // writes it out whole, so the first point returns along with the new one.
    EXPECT_EQ(VornaStore::loadHistory(bed.store).points().size(), 2u);

    // A status that cannot be written is said once, and the tick goes on.
    std::filesystem::remove_all(bed.store);
    // With a plain file at the folder's path, nothing can be created below it, so writing the
    // status fails at both ticks. The old folder has to go first, or the file could not take its
    // place.
    ASSERT_TRUE(Files::atomicWrite(bed.store, "a file where the folder was"));
    for (const double at : {4.0, 6.0}) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed)});
    }
    EXPECT_EQ(test::journalLines(bed, "status.json not written"), 1);
}

}  // namespace
}  // namespace vorna
