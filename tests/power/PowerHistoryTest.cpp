// PowerHistory: damaged files, save timing, outage retention and blocking, compaction and the range readers.
#include "VornaCore/power/PowerHistory.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/store/VornaStore.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

// Checks how PowerHistory treats its files: day files under `days` and the list in `outages.json`.
// Most tests put files in a HistoryRig folder, open a history on it, record readings at chosen
// times, then save or compact and read the files back. The range readers at the end are static and
// take the folder itself, so they need no open history. All times are offsets from one fixed noon
// in UTC, which makes day keys, ages and limits exact.
const Date historyNoon = Date::fromSince1970(1767268800);  // 2026-01-01T12:00:00Z
// Must stay the UTC day of historyNoon, because the tests use it to find the file that a step at
// noon belongs to.
const std::string historyToday = "2026-01-01";

/// A power folder with a clock the test moves.
struct HistoryRig {
    test::TempFolder folder;
    // Read through the rig at each call of the history's clock, so a change also reaches histories
    // that are already open.
    Date now = historyNoon;
    fs::path days() const { return folder / "days"; }
    fs::path dayFile(const std::string& key) const { return days() / (key + ".json"); }
    // The clock captures the rig's address, so the rig must outlive the history and stay in place.
    // A second call gives a new history over the same files, as after a restart.
    PowerHistory open() {
        return PowerHistory(folder.path(), [this] { return now; });
    }
};

PowerReading historyUps(bool onBattery, std::int64_t percent) {
    return {.kind = PowerReading::Kind::ups, .name = "UPS", .percent = percent, .onBattery = onBattery};
}

// A failed ASSERT leaves only this helper; the test is marked as failed but its next lines still
// run.
void writeRecords(const fs::path& file, const nlohmann::json& json) { ASSERT_TRUE(VornaStore::writeJSON(json, file)); }

// Twelve five-minute buckets from 10:00 to 11:00 of the given day, each with 10 Wh and a peak that
// rises from 100 W to 111 W. Together they fill exactly one hour: 120 Wh over 3600 s with a peak
// of 111 W.
std::vector<PowerBucket> fineDay(Date dayStart) {
    std::vector<PowerBucket> buckets;
    for (int index = 0; index < 12; ++index) {
        buckets.push_back({.start = dayStart + 36000 + index * 300, .length = 300, .covered = 300,
                           .ups = PowerBucket::Meter{10, 300, 100.0 + index}});
    }
    return buckets;
}

nlohmann::json asJson(const std::vector<PowerBucket>& buckets) {
    // Starts as an array, because a default json value is null and an empty day would then not be
    // a list.
    auto json = nlohmann::json::array();
    for (const auto& each : buckets) json.push_back(each.toJson());
    return json;
}

TEST(PowerHistory, DayKeys) {
    EXPECT_EQ(PowerHistory::dayKey(historyNoon), historyToday);
    // One second before 1970 belongs to the day before, so the division into days must round down
    // and not towards zero.
    EXPECT_EQ(PowerHistory::dayKey(Date::fromSince1970(-1)), "1969-12-31");
    EXPECT_EQ(PowerHistory::parseDayKey(historyToday), Date::fromSince1970(1767225600));
    // Refused are a date the calendar lacks, a month without its leading zero, the name of a file
    // moved aside, an empty string and letters in place of digits.
    for (const char* bad : {"2026-02-30", "2026-1-01", "2026-01-01.json.damaged-5", "", "abcd-ef-gh"}) {
        EXPECT_EQ(PowerHistory::parseDayKey(bad), std::nullopt) << bad;
    }
}

TEST(PowerHistory, DamagedDayMovedAsideNeverOverAnEarlierCopy) {
    HistoryRig rig;
    ASSERT_TRUE(Files::createDirectories(rig.days()));
    // Valid JSON but an object, where a day file must hold an array of buckets; that counts as
    // damaged.
    ASSERT_TRUE(Files::atomicWrite(rig.dayFile(historyToday), "{}"));
    // The name ends in the clock's whole seconds, here those of historyNoon.
    const std::string aside = rig.dayFile(historyToday).string() + ".damaged-" + std::to_string(1767268800);
    auto history = rig.open();
    history.record({.mac = 10}, std::nullopt, historyNoon, 100);
    // The first reading only sets the starting point; this one completes a 30 s step, which needs
    // the day's buckets.
    history.record({.mac = 10}, std::nullopt, historyNoon + 30, 130);
    EXPECT_EQ(Files::read(aside), "{}");
    ASSERT_EQ(history.days().at(historyToday).size(), 1u);
    EXPECT_DOUBLE_EQ(history.days().at(historyToday)[0].covered, 30);

    // A second damaged copy in the same second leaves the first in place, and the step is not recorded.
    ASSERT_TRUE(Files::atomicWrite(rig.dayFile(historyToday), "[1]"));
    // The rig's clock has not moved, so this history arrives at the same name for the damaged
    // file, and that name is taken.
    auto other = rig.open();
    other.record({.mac = 10}, std::nullopt, historyNoon + 60, 160);
    other.record({.mac = 10}, std::nullopt, historyNoon + 90, 190);
    EXPECT_EQ(Files::read(aside), "{}");
    EXPECT_EQ(Files::read(rig.dayFile(historyToday)), "[1]");
    // The day must not be held in memory, or a later save could replace the file that could not be
    // moved.
    EXPECT_FALSE(other.days().contains(historyToday));
    EXPECT_EQ(other.last(), (PowerHistory::Last{historyNoon + 90, 190}));
}

TEST(PowerHistory, SaveTiming) {
    HistoryRig rig;
    auto history = rig.open();
    history.record({.mac = 10}, std::nullopt, historyNoon, 100);
    history.record({.mac = 10}, std::nullopt, historyNoon + 30, 130);
    // Nothing has been saved by this history before, so the day file is written without waiting
    // for the 60 s interval.
    history.save(historyNoon + 30, 60, false);
    EXPECT_TRUE(fs::exists(rig.dayFile(historyToday)));
    EXPECT_TRUE(history.dirty().empty());

    history.record({.mac = 10}, std::nullopt, historyNoon + 60, 160);
    history.record({.mac = 10}, historyUps(true, 90), historyNoon + 80, 180);  // an outage starts
    EXPECT_TRUE(history.outagesDirty());
    // The interval holds back day files only: 89 - 30 = 59 s is too early for them, but a changed
    // outage list is written at once.
    history.save(historyNoon + 89, 60, false);
    EXPECT_FALSE(history.dirty().empty()) << "59 s after the last save: no day file";
    EXPECT_FALSE(history.outagesDirty());
    EXPECT_EQ(Json::as<std::vector<PowerOutage>>(*VornaStore::readJSON(rig.folder / "outages.json"))->size(), 1u);

    // A time before the last save would otherwise hold back writing until the clock had caught up,
    // here for more than an hour.
    history.save(historyNoon - 3600, 60, false);
    EXPECT_TRUE(history.dirty().empty()) << "the clock went back: written at once";
}

TEST(PowerHistory, OutagesOlderThanFiveYearsAreDropped) {
    HistoryRig rig;
    // An outage of ten minutes that ended the given number of days before noon. The limit is 5 ×
    // 365 = 1825 days, so 1826 and 1824 lie on either side of it.
    const auto ended = [&](double daysAgo) {
        return PowerOutage{.start = historyNoon - daysAgo * 86400 - 600, .end = historyNoon - daysAgo * 86400,
                           .ups = "UPS", .lastSeen = historyNoon - daysAgo * 86400 - 300};
    };
    // Without an end, the age is judged by lastSeen. Both open outages began about 1900 days ago,
    // yet just the one last seen 1826 days ago is dropped.
    const PowerOutage openOld{.start = historyNoon - 1900 * 86400, .ups = "UPS", .lastSeen = historyNoon - 1826 * 86400};
    const PowerOutage openKept{.start = historyNoon - 1900 * 86400 + 1, .ups = "UPS",
                               .lastSeen = historyNoon - 1824 * 86400};
    writeRecords(rig.folder / "outages.json",
                 nlohmann::json::array({openOld.toJson(), openKept.toJson(), ended(1826).toJson(),
                                        ended(1824).toJson()}));
    auto history = rig.open();
    history.record({}, historyUps(true, 99), historyNoon, 1);  // continues nothing open for a day: a new outage
    history.save(historyNoon, 60, false);
    const auto stored = Json::as<std::vector<PowerOutage>>(*VornaStore::readJSON(rig.folder / "outages.json"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 3u);
    // Compared by its start alone, since the new outage recorded above may close this open one.
    EXPECT_EQ((*stored)[0].start, openKept.start);
    EXPECT_EQ((*stored)[1], ended(1824));
}

TEST(PowerHistory, UnreadableOutageFileBlocksUntilReadable) {
    HistoryRig rig;
    // A directory under the file's name cannot be read as a file by any user, root included, which
    // file permissions would not ensure.
    ASSERT_TRUE(Files::createDirectories(rig.folder / "outages.json"));
    auto history = rig.open();
    EXPECT_TRUE(history.outagesBlocked());
    history.record({}, historyUps(true, 90), historyNoon, 1);
    // Ends the outage, so a finished one waits in memory while the file is blocked.
    history.record({}, historyUps(false, 95), historyNoon + 60, 61);
    history.save(historyNoon + 60, 60, false);
    EXPECT_TRUE(fs::is_directory(rig.folder / "outages.json")) << "never written while blocked";
    // Stays marked as unsaved, so that a later save tries again.
    EXPECT_TRUE(history.outagesDirty());

    fs::remove(rig.folder / "outages.json");
    const PowerOutage stored{.start = historyNoon - 7200, .end = historyNoon - 7000, .ups = "UPS",
                             .lastSeen = historyNoon - 7100};
    const PowerOutage same{.start = historyNoon, .end = historyNoon + 30, .ups = "old copy",
                           .lastSeen = historyNoon};
    // Written newest first, so the checks below also show that the merged list is sorted by start.
    writeRecords(rig.folder / "outages.json", nlohmann::json::array({same.toJson(), stored.toJson()}));
    // Just 1 s after the last save: reading the list again and writing it do not wait for the
    // interval.
    history.save(historyNoon + 61, 60, false);
    EXPECT_FALSE(history.outagesBlocked());
    const auto written = Json::as<std::vector<PowerOutage>>(*VornaStore::readJSON(rig.folder / "outages.json"));
    ASSERT_TRUE(written);
    // Two and not three, because outages with the same start are merged into one.
    ASSERT_EQ(written->size(), 2u);
    EXPECT_EQ((*written)[0], stored);
    EXPECT_EQ((*written)[1].ups, "UPS") << "the recorded outage wins over a stored one of the same start";
}

TEST(PowerHistory, CoarseSumsIntoHours) {
    const Date day = *PowerHistory::parseDayKey(historyToday);
    const auto hours = PowerHistory::coarse(fineDay(day), 3600);
    ASSERT_EQ(hours.size(), 1u);
    EXPECT_EQ(hours[0].start, day + 36000);
    EXPECT_EQ(hours[0].length, 3600);
    EXPECT_DOUBLE_EQ(hours[0].covered, 3600);
    // Energy and seconds are added up, 12 × 10 Wh and 12 × 300 s, but the peak is the highest of
    // the twelve.
    EXPECT_EQ(hours[0].ups, (PowerBucket::Meter{120, 3600, 111}));
    // A length of zero or less cannot divide time into buckets, so the input comes back unchanged.
    EXPECT_EQ(PowerHistory::coarse(fineDay(day), 0), fineDay(day));
    EXPECT_EQ(PowerHistory::coarse(fineDay(day), -3600), fineDay(day));
}

TEST(PowerHistory, CompactionByAge) {
    HistoryRig rig;
    const Date today = *PowerHistory::parseDayKey(historyToday);
    // From midnight the ages are exactly 32, 33 and 731 days; noon would add half a day and push
    // the 32-day file over its limit.
    rig.now = today;  // ages in whole days
    const std::string old33 = PowerHistory::dayKey(today - 33 * 86400);
    const std::string old32 = PowerHistory::dayKey(today - 32 * 86400);
    const std::string old731 = PowerHistory::dayKey(today - 731 * 86400);
    for (const auto& key : {old33, old32, old731}) writeRecords(rig.dayFile(key), asJson(fineDay(*PowerHistory::parseDayKey(key))));
    ASSERT_TRUE(Files::atomicWrite(rig.days() / "notes.json", "x"));
    // dayFile adds another `.json`, so this name has the ending of a day file but a stem that is
    // no day key.
    ASSERT_TRUE(Files::atomicWrite(rig.dayFile(old33 + ".json.damaged-5"), "x"));
    auto history = rig.open();
    history.compact(today);
    // Reads from disk, as compaction must write its result without a call to save.
    const auto read = [&](const std::string& key) {
        return Json::as<std::vector<PowerBucket>>(*VornaStore::readJSON(rig.dayFile(key)));
    };
    EXPECT_EQ(read(old33), PowerHistory::coarse(fineDay(*PowerHistory::parseDayKey(old33)), 3600));
    // Exactly 32 days is not yet older than the limit, so this day keeps its five-minute buckets.
    EXPECT_EQ(read(old32), fineDay(*PowerHistory::parseDayKey(old32)));
    EXPECT_FALSE(fs::exists(rig.dayFile(old731)));
    EXPECT_TRUE(fs::exists(rig.days() / "notes.json"));
    EXPECT_TRUE(history.compacted().contains(old33));
}

TEST(PowerHistory, BucketsLookBackAtMostFiveYears) {
    HistoryRig rig;
    const Date to = historyNoon;
    // 157680000 s is 5 × 365 × 86400, leap days not counted.
    const Date limit = to - 157680000;
    const std::string firstKey = PowerHistory::dayKey(limit);
    const Date firstDay = *PowerHistory::parseDayKey(firstKey);
    // Both buckets share one day file, twelve hours apart. The limit falls at noon, so the reader
    // must cut by bucket and not by whole day.
    writeRecords(rig.dayFile(firstKey),
                 asJson({PowerBucket{.start = firstDay, .length = 300}, PowerBucket{.start = limit, .length = 300}}));
    const auto buckets = PowerHistory::buckets(to - 6 * 365 * 86400.0, to, rig.folder.path());
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_EQ(buckets[0].start, limit);
    // A range that ends before it starts is empty, not an error.
    EXPECT_TRUE(PowerHistory::buckets(to, to - 1, rig.folder.path()).empty());
}

TEST(PowerHistory, OpenOutageStaleAfterTenMinutes) {
    HistoryRig rig;
    const Date now = historyNoon;
    // An open outage counts as running until it has gone unseen for 600 s; 601 and 599 lie on
    // either side. A stale one reaches no further than its lastSeen.
    const PowerOutage stale{.start = now - 3000, .ups = "A", .lastSeen = now - 601};
    const PowerOutage running{.start = now - 2000, .ups = "B", .lastSeen = now - 599};
    writeRecords(rig.folder / "outages.json", nlohmann::json::array({stale.toJson(), running.toJson()}));
    const auto names = [&](Date from, Date to) {
        std::string found;
        for (const auto& outage : PowerHistory::outages(from, to, now, rig.folder.path())) found += outage.ups;
        return found;
    };
    EXPECT_EQ(names(now - 700, now), "AB") << "both before their lastSeen";
    EXPECT_EQ(names(now - 600, now + 3600), "B") << "after the stale one's lastSeen";
    EXPECT_EQ(names(now + 86400, now + 90000), "B") << "a running one reaches every later range";
    // Ends before the running outage began at `now - 2000`, but after the stale one began at `now
    // - 3000`.
    EXPECT_EQ(names(now - 9000, now - 2500), "A");
    EXPECT_EQ(PowerHistory::outages(now - 700, now, now, rig.folder.path())[1], running) << "returned unchanged";
}

TEST(PowerHistory, HostileFilesNeverCrashReaders) {
    HistoryRig rig;
    // Empty and cut-off text, valid JSON of the wrong shape, a number too large for a double, and
    // a string where a time belongs.
    const char* contents[] = {"", "[", "null", "{}", "[{}]", "[1,2]", "[{\"start\":1e999}]",
                              R"([{"start":"nope","length":300,"covered":1}])"};
    for (const char* content : contents) {
        ASSERT_TRUE(Files::atomicWrite(rig.dayFile(historyToday), content));
        ASSERT_TRUE(Files::atomicWrite(rig.folder / "outages.json", content));
        EXPECT_TRUE(PowerHistory::buckets(historyNoon - 86400, historyNoon, rig.folder.path()).empty()) << content;
        EXPECT_TRUE(PowerHistory::outages(historyNoon - 86400, historyNoon, historyNoon, rig.folder.path()).empty());
        // Moving a damaged day aside is left to recording; a reader must leave the folder as it
        // found it.
        EXPECT_TRUE(fs::exists(rig.dayFile(historyToday))) << "readers move nothing";
    }
}

}  // namespace
