// StatusFiles: the status's age limits, history points and rebuilt totals, the lineage file's empty-map rule,
// and the host-app check over a fixture process table.
#include "VornaCore/assessment/StatusFiles.h"

#include "VornaCore/assessment/MetricHistory.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/process/ProcessTable.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

// Passed in wherever a test needs the present, so ages are exact and do not depend on the real
// clock.
constexpr double stamp = 1'765'000'000;

// Only the time varies between snapshots. The single process gives the tests some content to
// recognise after reading back.
VornaSnapshot snapshotAt(double seconds) {
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = Date::fromSince1970(seconds);
    snapshot.metrics.cpu.logicalCores = 4;
    snapshot.metrics.memory.totalBytes = 8'000'000'000;
    snapshot.processes = {{.pid = 42, .name = "cc1plus", .cpuPercent = 98.5, .memoryBytes = 1'000'000}};
    return snapshot;
}

// A failed ASSERT leaves only this helper, and the calling test goes on. As a void function it may
// use ASSERT, which the constructor of FakeProcesses could not do directly.
void writeText(const fs::path& file, const std::string& text) { ASSERT_TRUE(Files::atomicWrite(file, text).ok()); }

TEST(StatusFiles, AStatusCountsAsFreshUpToExactlyItsMaximumAge) {
    test::TempFolder store;
    ASSERT_TRUE(VornaStore::saveStatus(snapshotAt(stamp), store.path()).ok());

    // The age is the given time minus the stamp: 10 seconds against a limit of 10 is still fresh,
    // and 10.001 is not.
    const auto fresh = VornaStore::cachedStatus(10, store.path(), Date::fromSince1970(stamp + 10));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->processes, snapshotAt(stamp).processes);
    EXPECT_FALSE(VornaStore::cachedStatus(10, store.path(), Date::fromSince1970(stamp + 10.001)));
    // Every ordered comparison with NaN is false, so the check has to be one that a false result
    // turns into "not fresh", even at age zero.
    EXPECT_FALSE(VornaStore::cachedStatus(std::nan(""), store.path(), Date::fromSince1970(stamp)));
    // An infinite limit accepts any age, here a billion seconds.
    EXPECT_TRUE(VornaStore::cachedStatus(std::numeric_limits<double>::infinity(), store.path(),
                                         Date::fromSince1970(stamp + 1e9)));
}

TEST(StatusFiles, AStatusStampedAheadOfTheClockCountsOnlyWithinTheSkew) {
    test::TempFolder store;
    ASSERT_TRUE(VornaStore::saveStatus(snapshotAt(stamp), store.path()).ok());
    const struct {
        double ahead;  ///< of the reader's clock
        double maxAge;
        bool fresh;
    } cases[] = {
        {5, 10, true},
        {5, 0, true},
        {5.001, 10, false},
        {3600, 10, false},
        {3600, std::numeric_limits<double>::infinity(), false},
    };
    // A stamp may lie up to exactly 5 seconds ahead, even with a limit of 0. Beyond that it is
    // refused whatever the limit, so infinity does not save a stamp an hour ahead.
    for (const auto& c : cases) {
        // Moves the reader's clock back and not the stamp forward, so one saved file serves all
        // the cases.
        const Date now = Date::fromSince1970(stamp - c.ahead);
        EXPECT_EQ(VornaStore::cachedStatus(c.maxAge, store.path(), now).has_value(), c.fresh) << c.ahead;
    }

}

TEST(StatusFiles, AMissingOrIncompleteStatusGivesNothing) {
    test::TempFolder store;
    EXPECT_FALSE(VornaStore::cachedStatus(60, store.path(), Date::fromSince1970(stamp)));
    auto json = snapshotAt(stamp).toJson();
    // The rest of the status stays valid; one missing key is enough to give nothing, not a partly
    // filled snapshot.
    json.erase("apps");
    writeText(store / "status.json", json.dump());
    EXPECT_FALSE(VornaStore::cachedStatus(60, store.path(), Date::fromSince1970(stamp)));
    writeText(store / "status.json", "{\"metrics\":");
    EXPECT_FALSE(VornaStore::cachedStatus(60, store.path(), Date::fromSince1970(stamp)));
}

TEST(StatusFiles, AStatusThatCannotBeEncodedLeavesTheOldFile) {
    test::TempFolder store;
    ASSERT_TRUE(VornaStore::saveStatus(snapshotAt(stamp), store.path()).ok());
    const auto before = Files::read(store / "status.json");
    VornaSnapshot broken = snapshotAt(stamp + 5);
    // JSON has no way to write NaN, so encoding must fail, and it must do so before the old file
    // is touched.
    broken.metrics.cpu.usage = std::nan("");
    EXPECT_FALSE(VornaStore::saveStatus(broken, store.path()).ok());
    EXPECT_EQ(Files::read(store / "status.json"), before);
}

TEST(StatusFiles, TheHistoryKeepsItsPointsAndRebuildsItsTotalsFromThem) {
    test::TempFolder store;
    // A missing file is no error: it reads as a history without points and with both totals at
    // zero.
    const MetricHistory empty = VornaStore::loadHistory(store.path());
    EXPECT_TRUE(empty.points().empty());
    EXPECT_EQ(empty.totalIn(), 0);
    EXPECT_EQ(empty.totalOut(), 0);

    const auto at = [](double seconds, double in, double out) {
        return MetricHistory::Point{.date = Date::fromSince1970(stamp + seconds), .cpu = 0.5, .memory = 0.25,
                                    .netIn = in, .netOut = out, .watts = 7.5};
    };
    // The points are 30 and then 60 seconds apart, one gap that counts towards the totals and one
    // that is too long.
    const MetricHistory history({at(0, 10, 1), at(30, 1000, 200), at(90, 5000, 5000)});
    ASSERT_TRUE(VornaStore::saveHistory(history, store.path()).ok());
    const auto stored = VornaStore::readJSON(store / "history.json");
    ASSERT_TRUE(stored && stored->is_array());
    // The file is a plain array of the points. No totals are stored, so they must be worked out
    // again on loading.
    EXPECT_EQ(stored->size(), 3u);

    const MetricHistory loaded = VornaStore::loadHistory(store.path());
    EXPECT_EQ(loaded.points(), history.points());
    // An interval counts with the rate of its later point: 30 seconds at 1000 give 30000, and the
    // first point's rate of 10 is not used. Counting the long gap would add 60 * 5000 = 300000.
    EXPECT_EQ(loaded.totalIn(), 1000 * 30);  // the 60-second gap adds nothing
    EXPECT_EQ(loaded.totalOut(), 200 * 30);

    auto damaged = *stored;
    // One incomplete point makes the whole history read as empty; the two good points are not
    // kept.
    damaged[1].erase("netIn");
    writeText(store / "history.json", damaged.dump());
    EXPECT_TRUE(VornaStore::loadHistory(store.path()).points().empty());
}

TEST(StatusFiles, AnEmptyLineageWritesNoNewFileButEmptiesAnOldOne) {
    test::TempFolder store;
    const fs::path file = store / "lineage.json";
    ASSERT_TRUE(VornaStore::saveLineage({}, store.path()).ok());
    EXPECT_FALSE(fs::exists(file));

    // The value -1 must survive the round trip like any other.
    const VornaStore::Lineage lineage{{"4242:1765000000", 4100}, {"4300:1765000100", -1}};
    ASSERT_TRUE(VornaStore::saveLineage(lineage, store.path()).ok());
    EXPECT_EQ(VornaStore::loadLineage(store.path()), lineage);

    // With a file already there, the empty map has to be written; skipping it would let the old
    // entries come back on the next load.
    ASSERT_TRUE(VornaStore::saveLineage({}, store.path()).ok());
    EXPECT_EQ(Files::read(file), "{}");
    EXPECT_TRUE(VornaStore::loadLineage(store.path()).empty());
}

TEST(StatusFiles, ALineageFileThatIsNoMapOfPidsReadsAsEmpty) {
    test::TempFolder store;
    // 2147483648 is 2^31, one more than a signed 32-bit number holds. A number given as text or
    // with a fraction is refused too, and so is an array.
    for (const char* text : {"[1,2]", "{\"1:2\":2147483648}", "{\"1:2\":\"4100\"}", "{\"1:2\":41.5}", "not json"}) {
        writeText(store / "lineage.json", text);
        EXPECT_TRUE(VornaStore::loadLineage(store.path()).empty()) << text;
    }
}

/// A made-up /proc with processes of chosen names and owners.
class FakeProcesses {
public:
    // Linux gives process start times as ticks since boot, so the tree needs a boot time (btime)
    // to place them.
    FakeProcesses() { writeText(tree() / "proc" / "stat", "cpu  1 0 1 10 0 0 0 0 0 0\nbtime 1700000000\n"); }

    void add(int pid, const std::string& name, std::uint32_t uid) {
        const fs::path folder = tree() / "proc" / std::to_string(pid);
        // Follows the order of fields in Linux's /proc/<pid>/stat. The name stands in parentheses
        // and may contain spaces, as the names used below do.
        writeText(folder / "stat", std::to_string(pid) + " (" + name + ") S 1 " + std::to_string(pid) + " " +
                                       std::to_string(pid) + " 0 -1 0 0 0 0 0 10 5 0 0 20 0 1 0 500 1000 50\n");
        const std::string id = std::to_string(uid);
        // The Uid line holds the real, effective, saved and file system ids; all four are equal,
        // so it does not matter which one is read.
        writeText(folder / "status", "Name:\t" + name + "\nUid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n");
    }

    ProcessTable& table() {
        // Built on the first call and then kept, so every check in a test goes through the same
        // table. It is rooted in the made-up tree, not in the machine's own processes.
        if (!table_) {
            ProcessTable::Options options;
            options.root = tree().string();
            options.store = folder_ / "store";
            table_ = std::make_unique<ProcessTable>(std::move(options));
        }
        return *table_;
    }

    fs::path store() const { return folder_ / "store"; }

private:
    fs::path tree() const { return folder_ / "tree"; }

    // Declared before the table, so it is destroyed after it and the folder outlives the table
    // that reads from it.
    test::TempFolder folder_;
    std::unique_ptr<ProcessTable> table_;
};

TEST(StatusFiles, TheHostAppRunsWhenTheStatusIsRecentOrItsProcessIsOurs) {
    constexpr std::uint32_t me = 1000;
    FakeProcesses processes;
    // Each of these three misses in one way: another owner, one letter too many, or different
    // capitals.
    processes.add(10, "Velmo Vorna", 1001);
    processes.add(11, "Velmo Vornas", me);
    processes.add(12, "velmo vorna", me);
    const auto running = [&](double age) {
        return VornaStore::appIsRunning(processes.store(), Date::fromSince1970(stamp + age), &processes.table(), me);
    };

    EXPECT_FALSE(running(0)) << "no status, and none of the processes is the app of this user";
    ASSERT_TRUE(VornaStore::saveStatus(snapshotAt(stamp), processes.store()).ok());
    // A status counts here up to an age of 20 seconds. At 21 the answer depends on the processes
    // alone, and none of them fits; five seconds ahead is still within the skew.
    EXPECT_TRUE(running(20));
    EXPECT_FALSE(running(21));
    EXPECT_TRUE(running(-5));
    EXPECT_FALSE(running(-3600)) << "a status stamped an hour ahead stands for no sampling";

    // The same check at 21 seconds was false before, so only this process, with an accepted name
    // and the right owner, can turn it true. It is also seen by a table built before it was added.
    processes.add(20, "Velmo Brisko", me);
    EXPECT_TRUE(running(21));
}

}  // namespace
