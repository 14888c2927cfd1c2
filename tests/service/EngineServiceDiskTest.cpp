// The engine service's disk step: the volumes' free space recorded every 10 minutes by the service's clock.
#include "VornaCore/disk/DiskHistory.h"
#include "tests/service/ServiceTestKit.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

using test::ServiceBed;
using test::serviceSnapshot;

TEST(EngineServiceDisk, FreeSpaceEveryTenMinutesOnePointAnHour) {
    ServiceBed bed;
    bed.volumes = {{"/", "root", 1000, 400, 0, true, true, "ext4"}, {"/home", "home", 2000, 900, 0, false, true, "ext4"}};
    EngineService service(bed.options(), bed.queue);
    // The read at 0 s starts the ten minutes; at 599 s they are still one second short, so four
    // ticks give one read.
    for (const double at : {0.0, 2.0, 300.0, 599.0}) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed)});
    }
    EXPECT_EQ(bed.volumeReads, 1);
    const auto first = DiskHistory::freePoints(bed.store);
    ASSERT_EQ(first.size(), 2u);
    // One point per volume, in the order of the volumes, stamped with the service's time.
    EXPECT_EQ(first[0], (DiskHistory::FreePoint{bed.start, "/", 400}));
    EXPECT_EQ(first[1], (DiskHistory::FreePoint{bed.start, "/home", 900}));

    bed.volumes[0].freeBytes = 300;
    // These ticks are 600, 600 and 2400 s after the read before, so each reads the volumes. Those
    // at 600 and 1200 s fall within an hour of the first points and add none; 3600 s adds one per
    // volume, making four.
    for (const double at : {600.0, 1200.0, 3600.0}) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed)});
    }
    EXPECT_EQ(bed.volumeReads, 4);
    const auto points = DiskHistory::freePoints(bed.store);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[2], (DiskHistory::FreePoint{bed.start + 3600, "/", 300}));

    // A clock set back records again at once.
    bed.seconds = 10;
    // The clock now stands 3590 s before the last read. Without this rule no volume would be read
    // until it had caught up.
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_EQ(bed.volumeReads, 5);
}

}  // namespace
}  // namespace vorna
