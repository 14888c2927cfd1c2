// PowerHistory recording: steps into buckets, outage tracking, and the demo history read back as a summary.
#include "VornaCore/power/PowerHistory.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/power/PowerSummary.h"
#include "VornaCore/store/VornaStore.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using Meter = PowerBucket::Meter;

// Replays short runs of readings into a PowerHistory and compares what it holds in memory with a
// table of expected buckets and outages. Each case gets its own folder and history, records its
// readings in order and never saves, so the day map, the dirty set, the outage list and the last
// reading show the effect of recording alone. The demo tests at the end go the other way:
// writeDemo fills a folder, PowerSummary reads it back, and the day files are checked for their
// bucket lengths.
const Date ten = Date::fromSince1970(1767261600);  // 2026-01-01T10:00:00Z
const Date midnight = Date::fromSince1970(1767312000);  // 2026-01-02T00:00:00Z

// The arguments of one record call. Wall time and uptime are separate so that a case can let the
// two clocks disagree, as after a clock change or a restart.
struct RecordedReading {
    PowerSample sample;
    std::optional<PowerReading> ups;
    Date wall;
    double uptime = 0;
};

// The fixed name is the one that the expected outages carry in their `ups` field.
PowerReading recordingUps(bool onBattery, std::int64_t percent) {
    return {.kind = PowerReading::Kind::ups, .name = "UPS", .percent = percent, .onBattery = onBattery};
}

// A row that leaves out days or outages expects none, since the omitted vectors are empty and the
// test compares them too.
struct RecordingCase {
    const char* name;
    std::vector<RecordedReading> readings;
    /// Every day in memory with buckets, by key.
    PowerHistory::Days days;
    std::vector<PowerOutage> outages;
};

// GoogleTest finds this by argument lookup and prints the case by name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const RecordingCase& each, std::ostream* out) { *out << each.name; }

// Fills in what the expected buckets share, a start and the 300 s length, so that a row states
// only its measurements.
PowerBucket at(Date start, PowerBucket bucket) {
    bucket.start = start;
    bucket.length = 300;
    return bucket;
}

// A step between two readings counts when both clocks moved forward by at most 30 s. Its energy is
// watts × seconds / 3600: 36 W for 20 s is 0.2 Wh, written as Meter{Wh, seconds, highest watts}.
// The whole step goes into the bucket that holds its midpoint: readings at +290 s and +310 s meet
// at +300 s, the start of the second bucket, while +280 s and +300 s meet at +290 s, still in the
// first.
const RecordingCase recordingCases[] = {
    {"30 s at 120 W adds 1 Wh", {{{.ups = 120}, {}, ten, 100}, {{.ups = 120}, {}, ten + 30, 130}},
     {{"2026-01-01", {at(ten, {.covered = 30, .ups = Meter{1, 30, 120}})}}}},
    {"31 s adds nothing", {{{.ups = 120}, {}, ten, 100}, {{.ups = 120}, {}, ten + 31, 131}}},
    {"wall 20 s, uptime 40 s", {{{.mac = 10}, {}, ten, 100}, {{.mac = 10}, {}, ten + 20, 140}}},
    {"wall 40 s, uptime 20 s", {{{.mac = 10}, {}, ten, 100}, {{.mac = 10}, {}, ten + 40, 120}}},
    {"clock went back", {{{.mac = 10}, {}, ten, 100}, {{.mac = 10}, {}, ten - 10, 110}}},
    {"midpoint 10:05:00 goes into 10:05", {{{.mac = 36}, {}, ten + 290, 100}, {{.mac = 36}, {}, ten + 310, 120}},
     {{"2026-01-01", {at(ten + 300, {.covered = 20, .mac = Meter{0.2, 20, 36}})}}}},
    {"midpoint 10:04:50 goes into 10:00", {{{.mac = 36}, {}, ten + 280, 100}, {{.mac = 36}, {}, ten + 300, 120}},
     {{"2026-01-01", {at(ten, {.covered = 20, .mac = Meter{0.2, 20, 36}})}}}},
    {"across midnight by the midpoint", {{{.charger = 36}, {}, midnight - 10, 100}, {{.charger = 36}, {}, midnight + 20, 130}},
     {{"2026-01-02", {at(midnight, {.covered = 30, .charger = Meter{0.3, 30, 36}})}}}},
    {"estimated UPS, watts of the later reading", {{{.ups = 10}, {}, ten, 100}, {{.ups = 72, .upsEstimated = true}, {}, ten + 25, 125}},
     {{"2026-01-01", {at(ten, {.covered = 25, .ups = Meter{0.5, 25, 72}, .upsEstimated = true})}}}},
    {"no watts but on UPS battery", {{{}, {}, ten, 100}, {{.onUPSBattery = true}, {}, ten + 30, 130}},
     {{"2026-01-01", {at(ten, {.covered = 30, .onBattery = 30})}}}},
    {"no watts at all", {{{}, {}, ten, 100}, {{}, {}, ten + 30, 130}}},
    {"the first reading adds nothing", {{{.ups = 120}, {}, ten, 100}}},
    {"outage ended at 10:01", {{{}, recordingUps(true, 90), ten, 100}, {{}, recordingUps(true, 85), ten + 10, 110},
                               {{}, recordingUps(false, 86), ten + 60, 160}},
     {},
     {{.start = ten, .end = ten + 60, .ups = "UPS", .startPercent = 90, .lowest = 85, .endPercent = 86,
       .lastSeen = ten + 10}}},
    {"outage ended at 10:03: the machine was off", {{{}, recordingUps(true, 90), ten, 100},
                                                    {{}, recordingUps(true, 85), ten + 10, 110},
                                                    {{}, recordingUps(false, 86), ten + 180, 120}},
     {},
     {{.start = ten, .end = ten + 180, .ups = "UPS", .startPercent = 90, .lowest = 85, .endPercent = 86,
       .lastSeen = ten + 10, .offFrom = ten + 10}}},
    {"on battery 25 h later: a new outage", {{{}, recordingUps(true, 90), ten, 100},
                                             {{}, recordingUps(true, 70), ten + 90000, 200}},
     {},
     {{.start = ten, .end = ten, .ups = "UPS", .startPercent = 90, .lowest = 90, .lastSeen = ten},
      {.start = ten + 90000, .ups = "UPS", .startPercent = 70, .lowest = 70, .lastSeen = ten + 90000}}},
    {"a battery makes no outage",
     {{{}, PowerReading{.kind = PowerReading::Kind::battery, .percent = 50, .onBattery = true}, ten, 100}}},
};

class PowerHistoryRecording : public testing::TestWithParam<RecordingCase> {};

TEST_P(PowerHistoryRecording, Table) {
    const RecordingCase& each = GetParam();
    test::TempFolder folder;
    // The history's own clock stands still at `ten`; the steps are dated by the wall time given to
    // record, which is how one case reaches the next day.
    PowerHistory history(folder.path(), [] { return ten; });
    for (const auto& reading : each.readings) history.record(reading.sample, reading.ups, reading.wall, reading.uptime);
    PowerHistory::Days days;
    for (const auto& [key, buckets] : history.days()) {
        // A day held in memory without buckets is passed over, so a case that records nothing can
        // expect an empty map.
        if (buckets.empty()) continue;
        days[key] = buckets;
        // Nothing has been saved, so a day with buckets must still be marked for writing.
        EXPECT_TRUE(history.dirty().contains(key));
    }
    // Comparing the counts first catches an extra day, which the loop over the expected days would
    // not visit.
    ASSERT_EQ(days.size(), each.days.size());
    for (const auto& [key, buckets] : each.days) {
        // A missing day fails here: `days[key]` inserts an empty vector for it. Equal sizes also
        // keep the indexing below in range.
        ASSERT_EQ(days[key].size(), buckets.size()) << key;
        for (std::size_t index = 0; index < buckets.size(); ++index) {
            const PowerBucket& got = days[key][index];
            const PowerBucket& want = buckets[index];
            EXPECT_EQ(got.start, want.start);
            EXPECT_DOUBLE_EQ(got.covered, want.covered);
            for (const PowerMeasure measure : allPowerMeasures) {
                // Both must have the meter or both lack it; the dereferences below depend on that.
                ASSERT_EQ(got.meter(measure).has_value(), want.meter(measure).has_value());
                if (!want.meter(measure)) continue;
                // Energy comes from a product and a division, so it is compared with a small
                // tolerance.
                EXPECT_NEAR(got.meter(measure)->wh, want.meter(measure)->wh, 1e-9);
                EXPECT_DOUBLE_EQ(got.meter(measure)->seconds, want.meter(measure)->seconds);
                EXPECT_DOUBLE_EQ(got.meter(measure)->maxW, want.meter(measure)->maxW);
            }
            EXPECT_EQ(got.onBattery, want.onBattery);
            EXPECT_EQ(got.upsEstimated, want.upsEstimated);
        }
    }
    EXPECT_EQ(history.outages(), each.outages);
    ASSERT_FALSE(each.readings.empty());
    // The last reading moves on even when its step was refused. After the clock went back it is
    // `ten - 10` at uptime 110, and the next step is measured from there.
    EXPECT_EQ(history.last(), (PowerHistory::Last{each.readings.back().wall, each.readings.back().uptime}));
}

// The cases are numbered by their place in the table, so a row put in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Steps, PowerHistoryRecording, testing::ValuesIn(recordingCases));

TEST(PowerHistoryDemo, UpsDemoReadsBackWithTwoOutages) {
    test::TempFolder folder;
    const Calendar berlin("Europe/Berlin", "en_US_POSIX");
    const Date now = Date::fromSince1970(1767268800);
    ASSERT_TRUE(PowerHistory::writeDemo(folder.path(), now, true, berlin));
    const auto summary = PowerSummary::read(now - 35 * 86400, now, 86400, "Europe/Berlin", now, folder.path());
    // Must stop the test on a wrong count, as both entries are taken by index below.
    ASSERT_EQ(summary.outages.size(), 2u);
    const PowerOutage& b = summary.outages[0];
    const PowerOutage& a = summary.outages[1];
    EXPECT_TRUE(a.offFrom);
    EXPECT_EQ(a.endPercent, 100);
    // 292 s on battery, ended by the first reading on mains, 30 s apart.
    EXPECT_EQ(b.duration(), 300);
    EXPECT_FALSE(b.offFrom);
    EXPECT_LE(summary.bars.size(), 101u);
    EXPECT_TRUE(summary.main() && summary.main()->measure == PowerMeasure::ups);

    for (const auto& entry : fs::directory_iterator(folder / "days")) {
        const auto key = entry.path().stem().string();
        const auto buckets = Json::as<std::vector<PowerBucket>>(*VornaStore::readJSON(entry.path()));
        ASSERT_TRUE(buckets) << key;
        // Days from the key's UTC midnight to now, with a fraction. Now is 12:00 UTC, so the key
        // 31 days back has age 31.5 and keeps 300 s buckets, while the one 32 days back has age
        // 32.5 and must hold hours.
        const double age = (now - *PowerHistory::parseDayKey(key)) / 86400;
        for (const auto& bucket : *buckets) EXPECT_EQ(bucket.length, age > 32 ? 3600 : 300) << key;
    }
}

// With the UPS switched off in writeDemo, the same range must give no outage and just two totals,
// the Mac before the charger.
TEST(PowerHistoryDemo, ChargerDemoHasNoUps) {
    test::TempFolder folder;
    const Date now = Date::fromSince1970(1767268800);
    ASSERT_TRUE(PowerHistory::writeDemo(folder.path(), now, false, Calendar("Europe/Berlin", "en_US_POSIX")));
    const auto summary = PowerSummary::read(now - 35 * 86400, now, 86400, "Europe/Berlin", now, folder.path());
    EXPECT_TRUE(summary.outages.empty());
    ASSERT_EQ(summary.totals.size(), 2u);
    EXPECT_EQ(summary.totals[0].measure, PowerMeasure::mac);
    EXPECT_EQ(summary.totals[1].measure, PowerMeasure::charger);
    EXPECT_GT(summary.totals[1].kwh, 0);
}

}  // namespace
