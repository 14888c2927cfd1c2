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

// Under load the health score moves by a point or two at most samples: only a move into another band, clear of
// its edge, is saved before the minute is out.
TEST(EngineServiceWidget, AWaveringHealthScoreIsSavedOnceAMinute) {
    ServiceBed bed;
    EngineService service(bed.options(), bed.queue);
    const auto file = *WidgetSnapshot::url(WidgetSnapshot::defaultAppGroup, bed.dataHome);
    const auto tickWith = [&](double at, std::optional<int> score) {
        bed.seconds = at;
        auto snapshot = serviceSnapshot(bed, LoadLevel::busy);
        if (score) snapshot.health = Health{*score, {}};
        service.tick({.snapshot = snapshot});
        return WidgetSnapshot::load(file);
    };
    ASSERT_TRUE(tickWith(0, 81));
    const int wavering[] = {79, 80, 78, 82, 80, 79, 81, 78, 77, 83, 80, 79, 81, 80, 78, 79, 82, 81, 80, 79};
    double at = 0;
    for (const int score : wavering) {
        at += 2;
        const auto summary = tickWith(at, score);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->date, bed.start) << "score " << score << " at " << at << " s";
        EXPECT_EQ(summary->health, 81);
    }
    // Clear of the band's edge, or gone: saved at once.
    const struct {
        double at;
        std::optional<int> score;
    } moves[] = {{42, 60}, {44, 40}, {46, std::nullopt}, {48, 92}};
    for (const auto& move : moves) {
        const auto summary = tickWith(move.at, move.score);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->date, bed.start + move.at);
        EXPECT_EQ(summary->health, move.score);
    }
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
