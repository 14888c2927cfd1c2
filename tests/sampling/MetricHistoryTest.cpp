// Tests of MetricHistory: the adding rule with its totals over gaps, points from metrics and snapshots, JSON.
#include "VornaCore/assessment/MetricHistory.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/sampling/SystemMetrics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorna {
namespace {

// Feeds MetricHistory hand-made points, metrics and snapshots, then compares the stored points,
// span and traffic totals with figures worked out by hand. All times are offsets from this one
// date: at() and metrics() add the offset, and secondsOf() takes it off again so that a case can
// list plain seconds. The last test leaves the history aside and checks how a single point is
// written to JSON and read back.
constexpr Date base{1'700'000'000};

MetricHistory::Point at(double seconds, double netIn = 0, double netOut = 0) {
    return MetricHistory::Point{.date = base + seconds, .netIn = netIn, .netOut = netOut};
}

// Offsets in these tests are whole or half seconds, which a double holds exactly even when added
// to base, so the lists can be compared with ==.
std::vector<double> secondsOf(const MetricHistory& history) {
    std::vector<double> seconds;
    for (const auto& point : history.points()) seconds.push_back(point.date - base);
    return seconds;
}

// The cases pin down two limits. A gap under 60 s adds the new point's rate times the gap: 100 in
// and 10 out over 10 s give 1000 and 100. Points more than 600 s older than the newest are
// dropped: at 601 the cutoff is 1, so 0 goes and 300 stays. At 611 the cutoff is 11, so 10 goes
// too, but the 1 * 10 and 2 * 10 it had added remain in the totals.
TEST(MetricHistory, AddsInOrderCountsShortGapsAndKeepsTenMinutes) {
    const struct {
        const char* label;
        std::vector<MetricHistory::Point> points;
        std::vector<double> kept;
        double totalIn;
        double totalOut;
    } cases[] = {
        {"empty", {}, {}, 0, 0},
        {"same date is ignored with its rates", {at(0), at(10, 100, 10), at(10, 999, 999)}, {0, 10}, 1000, 100},
        {"out of order keeps only later points", {at(10), at(5, 50), at(20)}, {10, 20}, 0, 0},
        {"the new point's rates over a gap under a minute", {at(0, 7, 7), at(59.5, 1000, 200)}, {0, 59.5},
         1000 * 59.5, 200 * 59.5},
        {"a gap of a minute counts nothing", {at(0), at(60, 1000, 200)}, {0, 60}, 0, 0},
        {"a point past the window stands alone, totals kept", {at(0), at(10, 1, 2), at(611, 1000, 1000)}, {611},
         10, 20},
        {"a point exactly at the cutoff stays", {at(0), at(300), at(600)}, {0, 300, 600}, 0, 0},
        {"one second more drops it", {at(0), at(300), at(600), at(601)}, {300, 600, 601}, 0, 0},
    };
    for (const auto& c : cases) {
        // The whole list goes in through the constructor, so that must apply the same rule point
        // by point instead of just storing what it is given.
        const MetricHistory history(c.points);
        EXPECT_EQ(secondsOf(history), c.kept) << c.label;
        EXPECT_DOUBLE_EQ(history.totalIn(), c.totalIn) << c.label;
        EXPECT_DOUBLE_EQ(history.totalOut(), c.totalOut) << c.label;
    }
}

// Span is the newest date less the oldest, here 125 - 5 = 120, so a single point gives 0 just as
// an empty history does.
TEST(MetricHistory, SpanIsZeroUntilTwoPoints) {
    EXPECT_EQ(MetricHistory().span(), 0);
    EXPECT_EQ(MetricHistory({at(5)}).span(), 0);
    EXPECT_EQ(MetricHistory({at(5), at(65), at(125)}).span(), 120);
}

// Memory of 400 used out of 1000 is what becomes the 0.4 expected in the points below.
SystemMetrics metrics(double seconds) {
    SystemMetrics metrics;
    metrics.timestamp = base + seconds;
    metrics.cpu.usage = 0.25;
    metrics.cpu.system = 0.05;
    metrics.memory.totalBytes = 1000;
    metrics.memory.usedBytes = 400;
    return metrics;
}

TEST(MetricHistory, PointFromMetrics) {
    MetricHistory history;
    history.add(metrics(0), 61.5, std::pair{300.0, 40.0});
    auto empty = metrics(10);
    empty.memory = {};
    // With the system share cleared, the stored point must have no cpuSystem at all, not a 0 that
    // would read as a measurement.
    empty.cpu.system.reset();
    history.add(empty, std::nullopt, std::nullopt);

    ASSERT_EQ(history.points().size(), 2u);
    EXPECT_EQ(history.points()[0], (MetricHistory::Point{.date = base,
                                                          .cpu = 0.25,
                                                          .memory = 0.4,
                                                          .cpuCelsius = 61.5,
                                                          .netIn = 300,
                                                          .netOut = 40,
                                                          .cpuSystem = 0.05}));
    // No total memory divides by 1, and no pair of rates means no traffic.
    EXPECT_EQ(history.points()[1], (MetricHistory::Point{.date = base + 10, .cpu = 0.25, .memory = 0}));
}

TEST(MetricHistory, PointFromSnapshot) {
    VornaSnapshot snapshot;
    snapshot.metrics = metrics(0);
    SensorReport report;
    report.cpuCelsius = 55;
    // The report gives a percentage while a point holds a fraction, hence 0.37 in the expected
    // point.
    report.gpuPercent = 37;
    report.systemWatts = 18.5;
    report.networkInBytesPerSec = 1200;
    report.networkOutBytesPerSec = 300;
    report.diskReadBytesPerSec = 4096;
    report.diskWriteBytesPerSec = 8192;
    snapshot.sensors = report;

    MetricHistory history;
    history.add(snapshot);
    snapshot.metrics = metrics(30);
    // Without a report the second point has no temperature, GPU load or watts, but its network and
    // disk rates are plain 0, as those fields are not optional.
    snapshot.sensors.reset();
    history.add(snapshot);

    ASSERT_EQ(history.points().size(), 2u);
    EXPECT_EQ(history.points()[0], (MetricHistory::Point{.date = base,
                                                          .cpu = 0.25,
                                                          .memory = 0.4,
                                                          .cpuCelsius = 55,
                                                          .netIn = 1200,
                                                          .netOut = 300,
                                                          .cpuSystem = 0.05,
                                                          .gpu = 0.37,
                                                          .diskRead = 4096,
                                                          .diskWrite = 8192,
                                                          .watts = 18.5}));
    EXPECT_EQ(history.points()[1],
              (MetricHistory::Point{.date = base + 30, .cpu = 0.25, .memory = 0.4, .cpuSystem = 0.05}));
    // The 30 s gap is short enough to count. Using the first point's rate instead would have given
    // 1200 * 30 = 36000.
    EXPECT_EQ(history.totalIn(), 0);  // the second point's rates are 0
}

TEST(MetricHistoryPoint, JsonForm) {
    const MetricHistory::Point full{.date = base,
                                    .cpu = 0.5,
                                    .memory = 0.25,
                                    .cpuCelsius = 50.5,
                                    .netIn = 1,
                                    .netOut = 2,
                                    .cpuSystem = 0.125,
                                    .gpu = 0.75,
                                    .diskRead = 3,
                                    .diskWrite = 4,
                                    .watts = 9.5};
    // fromJson returns an optional, so this comparison also fails if the read is refused.
    EXPECT_EQ(MetricHistory::Point::fromJson(full.toJson()), full);

    // Optional values that are absent are left out of the object, while zero rates are still
    // written, since reading requires them.
    const auto bare = MetricHistory::Point{.date = base, .cpu = 0.5, .memory = 0.25}.toJson();
    EXPECT_EQ(bare, nlohmann::json::parse(R"({"date":"2023-11-14T22:13:20Z","cpu":0.5,"memory":0.25,"netIn":0,
        "netOut":0,"diskRead":0,"diskWrite":0})"));

    auto withNull = bare;
    // An explicit null in an optional field is read as absent and does not spoil the point.
    withNull["gpu"] = nullptr;
    const auto read = MetricHistory::Point::fromJson(withNull);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->gpu);
    EXPECT_FALSE(read->watts);

    for (const char* key : {"date", "cpu", "memory", "netIn", "netOut", "diskRead", "diskWrite"}) {
        auto missing = bare;
        missing.erase(key);
        EXPECT_FALSE(MetricHistory::Point::fromJson(missing)) << key;
    }
    // A value of the wrong type makes the whole read fail, even in an optional field that could
    // have been left out.
    auto wrongType = bare;
    wrongType["watts"] = "9";
    EXPECT_FALSE(MetricHistory::Point::fromJson(wrongType));
}

}  // namespace
}  // namespace vorna
