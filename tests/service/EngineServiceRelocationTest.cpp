// The engine service's relocation step: the watch runs when the mount table changed since the last tick and at
// least once a minute by the service's uptime, each change one journal line.
#include "tests/service/ServiceTestKit.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

using test::journalLines;
using test::ServiceBed;
using test::serviceSnapshot;

TEST(EngineServiceRelocation, AChangedMountTableAtTheNextTickOtherwiseOnceAMinute) {
    ServiceBed bed;
    EngineService service(bed.options(), bed.queue);
    const auto tickAt = [&](double seconds) {
        bed.seconds = seconds;
        service.tick({.snapshot = serviceSnapshot(bed)});
    };
    tickAt(0);
    EXPECT_EQ(bed.relocationWatches, 1) << "the first tick looks at once";
    for (const double at : {2.0, 4.0, 30.0}) tickAt(at);
    EXPECT_EQ(bed.relocationWatches, 1);

    bed.mountInfo = *bed.mountInfo + "90 36 8:17 / /media/owner/Ext rw - ext4 /dev/sdb1 rw\n";
    tickAt(32);
    EXPECT_EQ(bed.relocationWatches, 2) << "a disk came";
    tickAt(34);
    EXPECT_EQ(bed.relocationWatches, 2);
    bed.mountInfo.reset();
    tickAt(36);
    EXPECT_EQ(bed.relocationWatches, 3) << "an unreadable table differs too";

    for (const double at : {38.0, 60.0, 95.0}) tickAt(at);
    EXPECT_EQ(bed.relocationWatches, 3);
    tickAt(96);
    EXPECT_EQ(bed.relocationWatches, 4) << "a minute after the last pass";

    bed.relocationChanges = {"/home/owner/.npm: Ext is away; an empty local folder stands in for it",
                             "/home/owner/.gradle/caches: linked again to /media/owner/Ext/caches"};
    tickAt(156);
    EXPECT_EQ(bed.relocationWatches, 5);
    EXPECT_EQ(journalLines(bed, "relocation: "), 2);
    EXPECT_NE(std::find(bed.journal.begin(), bed.journal.end(),
                        "relocation: /home/owner/.npm: Ext is away; an empty local folder stands in for it"),
              bed.journal.end());
}

}  // namespace
}  // namespace vorna
