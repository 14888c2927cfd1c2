// Tests of the engine service's network trail step: the collector follows the trail's switch from tick to tick
// and saves its day and ledger when the service stops.
#include "tests/service/ServiceTestKit.h"

#include "VornaCore/nettrail/KnownOwners.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/NetTrailMessages.h"

namespace vorna::test {
namespace {

TEST(EngineServiceTrail, TheCollectorFollowsTheSwitchAndSavesOnStop) {
    ServiceBed bed;
    NetTrailSettings{.enabled = true, .notifyMac = true, .enabledAt = bed.start}.save(bed.store);
    EngineService service(bed.options(), bed.queue);
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto health = NetTrailHealth::load(bed.store);
            return health && health->collector == NetTrailHealth::State::ok;
        },
        std::chrono::seconds(5)))
        << "health.json tells of a working collector within 5 s";
    EXPECT_TRUE(std::filesystem::exists(bed.defaults / "nettrail.key")) << "the key lies beside the settings files";

    NetTrailSettings{.enabled = false, .notifyMac = true, .enabledAt = bed.start}.save(bed.store);
    bed.seconds += 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    bed.seconds += 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    const auto off = NetTrailHealth::load(bed.store);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->collector, NetTrailHealth::State::off);
    EXPECT_EQ(journalLines(bed, "network trail: stopped"), 1);

    // On again, then the service stops: the day and the ledger are on disk.
    std::filesystem::remove_all(NetTrailFiles::directory(bed.store) / "days");
    NetTrailSettings{.enabled = true, .notifyMac = true, .enabledAt = bed.start}.save(bed.store);
    bed.seconds += 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    service.stop();
    const std::string today = NetTrailFiles::dayString(bed.start + bed.seconds, Calendar::current());
    EXPECT_TRUE(NetTrailFiles::loadDay(today, bed.store));
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(bed.store)));
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::knownCopy(bed.store)));
    EXPECT_EQ(NetTrailHealth::load(bed.store)->collector, NetTrailHealth::State::off);
}

}  // namespace
}  // namespace vorna::test
