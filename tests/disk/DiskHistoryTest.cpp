// Tests of DiskHistory: free-space points and their change over days, size snapshots, the baseline, and writers
// in several processes at once.
#include "VornaCore/disk/DiskHistory.h"
#include "VornaCore/disk/SnapshotText.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <set>

namespace vorna {
namespace {

// Exercises the disk history through its files: points of free space, snapshots of folder sizes,
// and the text form the snapshots are stored in. Each test records into a temporary store with
// dates it passes in, so nothing depends on the clock, then reads the store back. The snapshot
// text is held against the general JSON coder byte for byte, because recording may copy old
// entries without decoding them. The last test has several processes write to one store at once.
constexpr Date historyNow = Date::fromSince1970(1750000000);
// In seconds, the unit in which dates are added and subtracted here.
constexpr double historyDay = 86400;

TEST(DiskHistoryRecord, OnePointAnHourPerPath) {
    test::TempFolder store;
    DiskHistory::recordFree({{"/", 100}}, historyNow, store.path());
    // 59 minutes after the last point of the same path is too soon, so 90 is not kept; at exactly
    // 3600 seconds a new point is taken.
    DiskHistory::recordFree({{"/", 90}}, historyNow + 59 * 60, store.path());
    EXPECT_EQ(DiskHistory::freePoints(store.path()).size(), 1u);
    DiskHistory::recordFree({{"/", 80}}, historyNow + 3600, store.path());
    EXPECT_EQ(DiskHistory::freePoints(store.path()).size(), 2u);

    test::TempFolder twice;
    // The hourly rule also holds within one call: the second "/" is dropped and the first value,
    // 1, stays, while "/data" is counted on its own.
    DiskHistory::recordFree({{"/", 1}, {"/", 2}, {"/data", 3}}, historyNow, twice.path());
    const auto points = DiskHistory::freePoints(twice.path());
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (DiskHistory::FreePoint{historyNow, "/", 1}));
    EXPECT_EQ(points[1].path, "/data");
}

TEST(DiskHistoryRecord, PointsThirtyDaysOldAreDropped) {
    test::TempFolder store;
    DiskHistory::recordFree({{"/a", 1}}, historyNow - 30 * historyDay, store.path());
    DiskHistory::recordFree({{"/b", 2}}, historyNow - 30 * historyDay + 1, store.path());
    // This recording does the pruning. Seen from its date, "/a" is exactly 30 days old and goes,
    // while "/b" is one second younger and stays.
    DiskHistory::recordFree({{"/c", 3}}, historyNow, store.path());
    const auto points = DiskHistory::freePoints(store.path());
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].path, "/b");
    EXPECT_EQ(points[1].path, "/c");
}

TEST(DiskHistoryChange, ClosestPointToTheTarget) {
    struct Case {
        std::vector<double> ages;  // in days, in file order
        std::optional<double> expectedAge;
    };
    // The target is 7 days back. Ages 8 and 6 are equally far from it, and the older wins; in the
    // second row 6.5 is only half a day off and beats 8. The last row is a single point 30 minutes
    // old, too recent to compare with.
    for (const auto& [ages, expectedAge] : std::initializer_list<Case>{
             {{8, 6, 0.5}, 8},
             {{8, 6.5, 0.5}, 6.5},
             {{30.0 / (24 * 60)}, std::nullopt},
         }) {
        test::TempFolder store;
        for (std::size_t index = 0; index < ages.size(); ++index) {
            // Each point gets its own value, 1000 plus its index, from which the change in bytes
            // is reckoned below.
            DiskHistory::recordFree({{"/", 1000 + static_cast<std::int64_t>(index)}},
                                    historyNow - ages[index] * historyDay, store.path());
        }
        // This point lies exactly on the target, so it would be chosen if the path were not taken
        // into account.
        DiskHistory::recordFree({{"/other", 1}}, historyNow - 7 * historyDay, store.path());
        const auto change = DiskHistory::freeChange("/", 7, 5000, historyNow, store.path());
        if (!expectedAge) {
            EXPECT_FALSE(change);
            continue;
        }
        ASSERT_TRUE(change);
        // The date shows which point was picked, since each age in a row is different.
        EXPECT_EQ(change->since, historyNow - *expectedAge * historyDay);
        // The change is the free space now less the free space then, so a gain is positive: 5000 -
        // 1000 = 4000 for the first point and 3999 for the second.
        EXPECT_GT(change->bytes, 3000);
    }
}

TEST(DiskHistoryChange, UnreadableFilesGiveNothing) {
    test::TempFolder store;
    // Nothing has been recorded yet, so the file does not exist; that too gives no change and no
    // error.
    EXPECT_FALSE(DiskHistory::freeChange("/", 7, 1, historyNow, store.path()));
    // An output stream creates a file but not its folders, so they have to exist before the texts
    // are written.
    std::filesystem::create_directories(DiskHistory::freeFile(store.path()).parent_path());
    // In turn: an empty file, a date without a time, an entry without its free space, and an
    // object where a list belongs. Opening the stream truncates the file, so each text replaces
    // the one before.
    for (const char* text : {"", "[{\"date\":\"2025-06-01\",\"path\":\"/\",\"free\":1}]",
                             "[{\"date\":\"2025-06-01T00:00:00Z\",\"path\":\"/\"}]", "{}"}) {
        std::ofstream(DiskHistory::freeFile(store.path())) << text;
        EXPECT_FALSE(DiskHistory::freeChange("/", 7, 1, historyNow, store.path())) << text;
    }
}

// A fixed time zone, so that where one day ends does not depend on the machine running the tests.
const Calendar historyBerlin("Europe/Berlin", "en_US");

// The root has no children, so a snapshot of this report holds a single size, the volume's own
// path with `bytes`. The default is 100 MiB.
DiskUsage::Report historyReport(const std::string& volume, const std::string& key, std::int64_t bytes = 100LL << 20) {
    DiskUsage::Report report;
    report.volume.path = volume;
    report.root = {volume, volume, bytes, 1, {}, std::nullopt, true, 0};
    report.accessKey = key;
    report.complete = true;
    return report;
}

// Keeps the order in which the snapshots are loaded, which the tests below rely on when they look
// at the first and the last.
std::vector<std::pair<std::string, Date>> historyKeys(const std::filesystem::path& store, const std::string& volume = "/") {
    std::vector<std::pair<std::string, Date>> keys;
    for (const auto& snapshot : DiskHistory::loadSnapshots(volume, store)) keys.emplace_back(snapshot.accessKey, snapshot.date);
    return keys;
}

TEST(DiskHistorySnapshots, OnePerLocalDayAndKey) {
    test::TempFolder store;
    // 2025-06-10 12:00 in Berlin (UTC+2).
    const Date noon = Date::fromSince1970(1749549600);
    DiskHistory::recordSnapshot(historyReport("/", "-"), noon, store.path(), historyBerlin);
    // The same day and key as the line before, so this replaces that snapshot and brings its own
    // date and size. The "fda" one that follows has another key and is kept beside it, even on the
    // same day.
    DiskHistory::recordSnapshot(historyReport("/", "-", 200LL << 20), noon + 3600, store.path(), historyBerlin);
    DiskHistory::recordSnapshot(historyReport("/", "fda"), noon + 7200, store.path(), historyBerlin);
    EXPECT_EQ(historyKeys(store.path()), (std::vector<std::pair<std::string, Date>>{{"-", noon + 3600}, {"fda", noon + 7200}}));
    EXPECT_EQ(DiskHistory::loadSnapshots("/", store.path())[0].sizes, (DiskUsage::SizeMap{{"/", 200LL << 20}}));

    // 23:59 and 00:01 in Berlin are two days, though less than a day and on one UTC day.
    test::TempFolder midnight;
    const Date late = Date::fromSince1970(1749592740);  // 2025-06-10 23:59 in Berlin
    DiskHistory::recordSnapshot(historyReport("/", "-"), late, midnight.path(), historyBerlin);
    DiskHistory::recordSnapshot(historyReport("/", "-"), late + 120, midnight.path(), historyBerlin);
    EXPECT_EQ(historyKeys(midnight.path()).size(), 2u);
}

TEST(DiskHistorySnapshots, AgeAndCountLimits) {
    test::TempFolder store;
    const Date now = Date::fromSince1970(1749549600);
    const double day = 86400;
    DiskHistory::recordSnapshot(historyReport("/", "old"), now - 31 * day, store.path(), historyBerlin);
    // The age limit is 31 days and a snapshot exactly that old is dropped, so one second decides
    // between "old" and "young". It applies across keys: recording "now" removes "old".
    DiskHistory::recordSnapshot(historyReport("/", "young"), now - 31 * day + 1, store.path(), historyBerlin);
    DiskHistory::recordSnapshot(historyReport("/", "now"), now, store.path(), historyBerlin);
    const auto kept = historyKeys(store.path());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].first, "young");

    test::TempFolder many;
    // Each snapshot has its own key, otherwise the rule of one per day and key would replace them
    // and the count would never reach the limit. With 41 recorded and 40 kept, the oldest, k0, is
    // the one to go.
    for (int index = 0; index < 41; ++index) {
        DiskHistory::recordSnapshot(historyReport("/", "k" + std::to_string(index)), now + index, many.path(), historyBerlin);
    }
    const auto newest = historyKeys(many.path());
    ASSERT_EQ(newest.size(), 40u);
    EXPECT_EQ(newest.front().first, "k1");
    EXPECT_EQ(newest.back().first, "k40");

    // The root volume has a fixed file name; for others the slashes of the path become underscores
    // and spaces stay, so each volume here has a file of its own.
    EXPECT_EQ(DiskHistory::snapshotFile("/", store.path()), store.path() / "disk-history" / "startup.json");
    EXPECT_EQ(DiskHistory::snapshotFile("/Volumes/Backup Disk", store.path()),
              store.path() / "disk-history" / "_Volumes_Backup Disk.json");
    DiskHistory::recordSnapshot(historyReport("/Volumes/Backup Disk", "-"), now, store.path(), historyBerlin);
    EXPECT_TRUE(std::filesystem::exists(store.path() / "disk-history" / "_Volumes_Backup Disk.json"));
}

TEST(DiskHistorySnapshots, Baseline) {
    const Date now = Date::fromSince1970(1749549600);
    // Takes ages in hours and returns the age of the snapshot chosen, so the expectations below
    // read directly as ages.
    const auto baselineAge = [&now](const std::vector<std::pair<std::string, double>>& snapshots,
                                    const std::string& key) -> std::optional<double> {
        test::TempFolder store;
        std::vector<DiskHistory::Snapshot> list;
        // The snapshots are written straight to the file rather than recorded, so the limits and
        // the replacing done by recordSnapshot cannot alter the list under test.
        for (const auto& [snapshotKey, hours] : snapshots) list.push_back({now - hours * 3600, snapshotKey, {}});
        auto json = nlohmann::json::array();
        for (const auto& snapshot : list) json.push_back(snapshot.toJson());
        (void)VornaStore::writeJSON(json, DiskHistory::snapshotFile("/", store.path()));
        const auto found = DiskHistory::baseline("/", key, now, store.path());
        if (!found) return std::nullopt;
        return (now - found->date) / 3600;
    };
    EXPECT_EQ(baselineAge({{"-", 30 * 24}, {"-", 8 * 24}, {"-", 6.5 * 24}, {"-", 21}}, "-"), 6.5 * 24);
    EXPECT_EQ(baselineAge({{"-", 8 * 24}, {"-", 6 * 24}}, "-"), 8 * 24);
    // 19 hours is too recent to serve as a baseline, even when there is nothing else.
    EXPECT_EQ(baselineAge({{"-", 19}}, "-"), std::nullopt);
    // Only snapshots with the same access key are compared, since another access sees other
    // folders. The "fda" one is exactly a week old, yet the one of 30 days is taken; with no
    // snapshot of the same key there is no baseline.
    EXPECT_EQ(baselineAge({{"fda", 7 * 24}, {"-", 30 * 24}}, "-"), 30 * 24);
    EXPECT_EQ(baselineAge({{"fda", 7 * 24}}, "-"), std::nullopt);
}

TEST(DiskHistorySnapshots, DamagedFilesAreAnEmptyHistoryAndAreRewritten) {
    // In turn: a list cut short, an object instead of a list, a date that cannot be read, a size
    // that is not whole, an entry without sizes, and bytes that are not UTF-8. One bad entry makes
    // the whole file count as empty.
    for (const char* text : {"[{\"date\":\"2025-06-01T00:00:00Z\",\"accessKey\":\"-\",\"sizes\":{\"/\":1}",
                             "{}", "[{\"date\":\"June\",\"accessKey\":\"-\",\"sizes\":{}}]",
                             "[{\"date\":\"2025-06-01T00:00:00Z\",\"accessKey\":\"-\",\"sizes\":{\"/\":1.5}}]",
                             "[{\"date\":\"2025-06-01T00:00:00Z\",\"accessKey\":\"-\"}]", "\xff\xfe"}) {
        test::TempFolder store;
        const auto file = DiskHistory::snapshotFile("/", store.path());
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
        EXPECT_TRUE(DiskHistory::loadSnapshots("/", store.path()).empty()) << text;
        EXPECT_FALSE(DiskHistory::baseline("/", "-", Date::fromSince1970(1749549600), store.path())) << text;
        // Recording must not fail on the damaged text: it starts a new history holding just this
        // snapshot.
        DiskHistory::recordSnapshot(historyReport("/", "-"), Date::fromSince1970(1749549600), store.path(), historyBerlin);
        EXPECT_EQ(DiskHistory::loadSnapshots("/", store.path()).size(), 1u) << text;
    }
}

// The snapshot file's own writer and reader agree with the store coder on every text, plain or not.
TEST(DiskHistorySnapshotText, SameBytesAsTheStoreCoder) {
    // Chosen for what is hard to write: quotes, a backslash, a line break, non-ASCII names, a
    // negative size, an empty map, bytes that are not valid UTF-8 and the largest 64-bit size.
    const std::vector<DiskHistory::Snapshot> snapshots = {
        {Date::fromSince1970(1749549600), "-+user/a,/b", {{"/home/o", 1}, {"/home/o/\u0417\u0430", -2}, {"/x\"y\\z\n", 3}}},
        {Date::fromSince1970(1749549601), "fda", {}},
        {Date::fromSince1970(1749549602), "\xff", {{std::string("/bad\xc3", 5), 9223372036854775807}}},
    };
    auto json = nlohmann::json::array();
    for (const auto& snapshot : snapshots) json.push_back(snapshot.toJson());
    const auto coded = Json::write(json);
    ASSERT_TRUE(coded);
    EXPECT_EQ(DiskHistory::SnapshotText::write(snapshots), *coded);
    EXPECT_EQ(DiskHistory::SnapshotText::write({}), "[]");

    const auto back = DiskHistory::SnapshotText::read(*coded);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[0], snapshots[0]);
    EXPECT_EQ((*back)[1], snapshots[1]);
    // The invalid byte was written as the replacement character, so it does not come back as it
    // was; that is why the third snapshot is not compared whole like the other two.
    EXPECT_EQ((*back)[2].accessKey, "\ufffd");
    // Valid JSON in a form the writer does not produce: spaces, members in another order with an
    // unknown one among them, an escaped slash, and 1.0, which is taken as the whole number 1.
    for (const char* text : {" [ ]", "[{\"sizes\":{\"/a\":1},\"date\":\"2025-06-10T10:00:00Z\",\"accessKey\":\"k\",\"x\":0}]",
                             "[{\"accessKey\":\"k\",\"date\":\"2025-06-10T10:00:00Z\",\"sizes\":{\"\\u002fa\":1.0}}]"}) {
        const auto read = DiskHistory::SnapshotText::read(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read, Json::as<std::vector<DiskHistory::Snapshot>>(*Json::parse(text))) << text;
    }
    // Refused in turn: an unclosed list, a number with a leading zero, a fraction, a number beyond
    // 64 bits, a date that cannot be read, and text after the end of the list.
    for (const char* text : {"[", "[{\"accessKey\":\"k\",\"date\":\"2025-06-10T10:00:00Z\",\"sizes\":{\"/a\":01}}]",
                             "[{\"accessKey\":\"k\",\"date\":\"2025-06-10T10:00:00Z\",\"sizes\":{\"/a\":1.5}}]",
                             "[{\"accessKey\":\"k\",\"date\":\"2025-06-10T10:00:00Z\",\"sizes\":{\"/a\":99999999999999999999}}]",
                             "[{\"accessKey\":\"k\",\"date\":\"June\",\"sizes\":{}}]", "[]x"}) {
        EXPECT_FALSE(DiskHistory::SnapshotText::read(text)) << text;
    }
}

// Recording copies the snapshots it keeps as they stand, which is only sound for texts exactly in the writer's
// form; every other text a reader takes is decoded and written again.
TEST(DiskHistorySnapshotText, OnlyTheWritersFormIsKeptAsItStands) {
    const std::vector<DiskHistory::Snapshot> snapshots = {
        {Date::fromSince1970(1749549600), "-+user/a,/b", {{"/home/o", 1}, {"/home/o/\u0417\u0430", -2}, {"/x\"y\\z\n\x01\x7f", 3}}},
        {Date::fromSince1970(1749549601), "fda", {}},
        {Date::fromSince1970(1749549602), "\xff", {{std::string("/bad\xc3", 5), 0}}},
    };
    const std::string text = DiskHistory::SnapshotText::write(snapshots);
    // Splits the text into its snapshots, with the key and date of each at hand, so that recording
    // can choose which to keep without decoding their sizes.
    const auto stored = DiskHistory::SnapshotText::stored(text);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_EQ((*stored)[0].accessKey, "-+user/a,/b");
    EXPECT_EQ((*stored)[2].date, Date::fromSince1970(1749549602));
    // Joined in the text's own memory (some left out, one from elsewhere after them), or apart when out of order.
    const std::string fresh = DiskHistory::SnapshotText::write({snapshots[1]});
    const auto freshStored = DiskHistory::SnapshotText::stored(fresh);
    ASSERT_TRUE(freshStored);
    const auto joined = [&](const std::vector<std::size_t>& order, bool withFresh) {
        // joinInto overwrites its first argument with the result, so each call works on a new copy
        // and leaves `text` as it was.
        std::string copy = text;
        // The pieces are taken from the copy and not from `text`, so the join is tested with
        // pieces of the very string it overwrites.
        const auto list = *DiskHistory::SnapshotText::stored(copy);
        std::vector<DiskHistory::SnapshotText::Stored> chosen;
        for (const auto index : order) chosen.push_back(list[index]);
        if (withFresh) chosen.push_back(freshStored->at(0));
        DiskHistory::SnapshotText::joinInto(copy, chosen);
        return copy;
    };
    using List = std::vector<DiskHistory::Snapshot>;
    EXPECT_EQ(joined({0, 1, 2}, false), text);
    // Leaves out the middle snapshot and adds it again at the end from the other text, as happens
    // when an old snapshot is replaced by a newer one.
    EXPECT_EQ(joined({0, 2}, true), DiskHistory::SnapshotText::write(List{snapshots[0], snapshots[2], snapshots[1]}));
    EXPECT_EQ(joined({}, true), fresh);
    EXPECT_EQ(joined({}, false), "[]");
    // Here the later piece comes first, so moving the pieces forward one by one would overwrite
    // the first snapshot before it was copied.
    EXPECT_EQ(joined({2, 0}, false), DiskHistory::SnapshotText::write(List{snapshots[2], snapshots[0]}));

    const std::string date = "\"2025-06-10T10:00:00Z\"";
    // Each text differs from the writer's form in some detail: a plain slash, a slash as a code,
    // capital hex digits, -0, names out of order, a fraction of a second, a time offset, a space
    // in an empty list. All of them must still be read with the same result as the general coder
    // gives.
    for (const std::string& other : std::vector<std::string>{
             "[{\"accessKey\":\"k\",\"date\":" + date + ",\"sizes\":{\"/a\":1}}]",
             "[{\"accessKey\":\"k\",\"date\":" + date + ",\"sizes\":{\"\\u002fa\":1}}]",
             "[{\"accessKey\":\"k\",\"date\":" + date + ",\"sizes\":{\"\\u001F\":1}}]",
             "[{\"accessKey\":\"k\",\"date\":" + date + ",\"sizes\":{\"\\/a\":-0}}]",
             "[{\"accessKey\":\"k\",\"date\":" + date + ",\"sizes\":{\"\\/b\":1,\"\\/a\":2}}]",
             "[{\"accessKey\":\"k\",\"date\":\"2025-06-10T10:00:00.5Z\",\"sizes\":{}}]",
             "[{\"accessKey\":\"k\",\"date\":\"2025-06-10T12:00:00+02:00\",\"sizes\":{}}]",
             "[ ]",
         }) {
        EXPECT_FALSE(DiskHistory::SnapshotText::stored(other)) << other;
        const auto read = DiskHistory::SnapshotText::read(other);
        ASSERT_TRUE(read) << other;
        EXPECT_EQ(read, Json::as<std::vector<DiskHistory::Snapshot>>(*Json::parse(other))) << other;
    }
}

TEST(DiskHistorySnapshots, RecordingWritesWhatTheStoreCoderWould) {
    const Date now = Date::fromSince1970(1749549600);
    // Puts `text` in the snapshot file, records one more snapshot over it and compares the file's
    // bytes with the whole list written by the general coder. This covers both ways of recording,
    // copying old entries and decoding them.
    const auto recordedOver = [&](const std::string& text) {
        test::TempFolder store;
        const auto file = DiskHistory::snapshotFile("/", store.path());
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
        // A text that cannot be read would count as an empty history, as it does when recording.
        auto expected = DiskHistory::SnapshotText::read(text).value_or(std::vector<DiskHistory::Snapshot>());
        // The new snapshot is expected at the end. The old ones used here are one and two days old
        // and have other keys, so neither the age limit nor the daily rule removes them.
        expected.push_back({now, "-", {{"/", 100LL << 20}}});
        DiskHistory::recordSnapshot(historyReport("/", "-"), now, store.path(), historyBerlin);
        auto json = nlohmann::json::array();
        for (const auto& snapshot : expected) json.push_back(snapshot.toJson());
        EXPECT_EQ(Files::read(file), Json::write(json).valueOr("")) << text;
    };
    // In the writer's form, with text the coder escapes; a file of another form; a sorted map written unsorted.
    recordedOver(DiskHistory::SnapshotText::write(
        {{now - 2 * historyDay, "a\"\u00e9\x02/", {{"/a", 1}, {"/a/\\", 2}}}, {now - historyDay, "b", {}}}));
    // Not in the writer's form, so it is decoded and written anew: the names come out sorted, 1.0
    // becomes 1 and the spaces are gone.
    recordedOver(R"([ {"date":"2025-06-08T10:00:00.75Z", "accessKey":"k", "sizes":{"/b":2,"/a":1.0}} ])");
}

/// Runs `work(index)` in `count` forked children at once and waits for them all.
void historyInChildren(int count, const std::function<void(int)>& work) {
    std::vector<pid_t> children;
    for (int index = 0; index < count; ++index) {
        const pid_t child = ::fork();
        // The child must leave through _exit: returning would carry on with the parent's test run
        // in a second process, and a normal exit would flush buffers copied from the parent. A
        // failed expectation in `work` does not change the exit status, so results have to be
        // checked in the parent afterwards.
        if (child == 0) {
            work(index);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit status of its own, so both conditions are needed
        // to notice a crash.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// The engine service, the command line and the host app write the same files from processes of their own.
TEST(DiskHistoryLock, WritersInSeveralProcessesLoseNothing) {
    test::TempFolder store;
    const Date now = Date::fromSince1970(1749549600);
    // Each process uses its own key and all dates fall within 20 seconds of one day, so every
    // round replaces that key's last snapshot and one per key remains. Eight keys are well below
    // the limit of 40, so a key that is missing afterwards was lost when one process wrote over
    // another's work.
    historyInChildren(8, [&](int index) {
        for (int round = 0; round < 20; ++round) {
            DiskHistory::recordSnapshot(historyReport("/", "key" + std::to_string(index)), now + round, store.path(),
                                        historyBerlin);
        }
    });
    std::set<std::string> keys;
    for (const auto& [key, date] : historyKeys(store.path())) keys.insert(key);
    EXPECT_EQ(keys.size(), 8u);

    // The same for the points: each process writes once and under its own path, so the hourly rule
    // drops none, and a lost write shows as fewer than 8 points.
    historyInChildren(8, [&](int index) { DiskHistory::recordFree({{"/v" + std::to_string(index), index}}, now, store.path()); });
    EXPECT_EQ(DiskHistory::freePoints(store.path()).size(), 8u);
}

}  // namespace
}  // namespace vorna
