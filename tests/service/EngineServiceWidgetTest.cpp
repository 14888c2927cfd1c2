// The engine service's widget summary: saved into the app group the suite names when what it leads with changes
// and otherwise once a minute, and a failed write said once while the tick goes on.
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/notch/WidgetSnapshot.h"
#include "tests/service/ServiceTestKit.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

using test::ServiceBed;
using test::serviceSnapshot;

TEST(EngineServiceWidget, ATickSavesTheSummaryWhenItsLevelOrFileChanged) {
    ServiceBed bed;
    EngineService service(bed.options(), bed.queue);
    service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::overloaded)});
    const auto file = WidgetSnapshot::url(WidgetSnapshot::defaultAppGroup, bed.dataHome);
    auto summary = WidgetSnapshot::load(*file);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->level, LoadLevel::overloaded);
    EXPECT_EQ(summary->date, bed.start);

    bed.seconds = 2;
    service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::busy)});
    summary = WidgetSnapshot::load(*file);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->level, LoadLevel::busy);
    EXPECT_EQ(summary->date, bed.start + 2);

    ASSERT_TRUE(bed.suite().setString(WidgetSnapshot::appGroupKey, "other.group"));
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_TRUE(WidgetSnapshot::load(bed.dataHome / "other.group" / "widget.json"));

    ASSERT_TRUE(bed.suite().setString(WidgetSnapshot::appGroupKey, "../escape"));
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_FALSE(std::filesystem::exists(bed.home / "escape"));
    EXPECT_EQ(test::journalLines(bed, "widget.json"), 0);
}

TEST(EngineServiceWidget, AnUnchangedLevelIsSavedOnceAMinute) {
    ServiceBed bed;
    EngineService service(bed.options(), bed.queue);
    const auto file = *WidgetSnapshot::url(WidgetSnapshot::defaultAppGroup, bed.dataHome);
    const auto savedAt = [&] { return WidgetSnapshot::load(file)->date; };
    for (const double at : {0.0, 2.0, 58.0}) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::busy)});
        EXPECT_EQ(savedAt(), bed.start) << at;
    }
    bed.seconds = 60;
    service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::busy)});
    EXPECT_EQ(savedAt(), bed.start + 60);

    // A clock set back saves at once rather than waiting for the old time to come again.
    bed.seconds = 10;
    service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::busy)});
    EXPECT_EQ(savedAt(), bed.start + 10);

    // A file removed by hand comes back at the next minute at the latest.
    std::filesystem::remove(file);
    bed.seconds = 70;
    service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::busy)});
    EXPECT_EQ(savedAt(), bed.start + 70);
}

TEST(EngineServiceWidget, AFailedWriteIsSaidOnceAndTheTickGoesOn) {
    ServiceBed bed;
    ASSERT_TRUE(Files::atomicWrite(bed.dataHome, "a file where the data home was"));
    EngineService service(bed.options(), bed.queue);
    for (const double at : {0.0, 2.0}) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed)});
    }
    EXPECT_EQ(test::journalLines(bed, "widget.json not written"), 1);
    EXPECT_TRUE(VornaStore::cachedStatus(1e9, bed.store, bed.start + 2));

    std::filesystem::remove(bed.dataHome);
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_TRUE(WidgetSnapshot::load(*WidgetSnapshot::url(WidgetSnapshot::defaultAppGroup, bed.dataHome)));
}

}  // namespace
}  // namespace vorna
