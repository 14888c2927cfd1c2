// PowerSummary: step minimums, calendar-aligned bars across zone changes, totals, outages and estimates.
#include "VornaCore/power/PowerSummary.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/power/PowerHistory.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace vorna;
using Meter = PowerBucket::Meter;

const Calendar summaryBerlin("Europe/Berlin", "en_US_POSIX");
const std::string berlinZone = "Europe/Berlin";

// The calendar's answer is dereferenced unchecked, so pass only dates and hours that exist in
// Berlin.
Date berlin(int year, int month, int day, int hour = 0) { return *summaryBerlin.date(year, month, day, hour); }

// Reads from a folder with no history in it, so the bars follow from the range and step alone. The
// folder is static, so all calls share one. `to` is passed a second time as the current time,
// which leaves no part of the range in the future.
PowerSummary emptyRead(Date from, Date to, double step) {
    static const test::TempFolder empty;
    return PowerSummary::read(from, to, step, berlinZone, to, empty.path());
}

TEST(PowerSummary, StepMinimumAndBars) {
    const Date to = berlin(2026, 1, 15);
    struct Case {
        const char* name;
        double days;
        double step;
        std::size_t bars;
        double firstLength;
    };
    // A step that would give too many bars is widened, first to a week and then to three. 30 days
    // by 10 minutes would be 4320 bars, so weeks are used: 30 / 7 rounds up to 5. 365 days give 53
    // weeks. 1825 days would still be 261 weeks, so bars of 21 days are used: 1825 / 21 rounds up
    // to 87. Huge steps must end in one bar over the whole range without overflowing the date
    // arithmetic.
    const Case cases[] = {
        {"24 h by hours", 1, 3600, 24, 3600},
        {"24 h by minutes: one week", 1, 60, 1, 86400},
        {"30 days by days", 30, 86400, 30, 86400},
        {"30 days by 10 minutes: weeks", 30, 600, 5, 7 * 86400},
        {"365 days by days: one week", 365, 86400, 53, 7 * 86400},
        {"1825 days by days: three weeks", 1825, 86400, 87, 21 * 86400},
        {"six years: five", 6 * 365, 86400, 87, 21 * 86400},
        {"not a number: the minimum", 1, std::nan(""), 1, 86400},
        {"a step beyond every day count: one bar", 30, 1e15, 1, 30 * 86400},
        {"a step of the largest double: one bar", 30, std::numeric_limits<double>::max(), 1, 30 * 86400},
    };
    for (const auto& each : cases) {
        const auto summary = emptyRead(to - each.days * 86400, to, each.step);
        EXPECT_EQ(summary.bars.size(), each.bars) << each.name;
        ASSERT_FALSE(summary.bars.empty()) << each.name;
        EXPECT_LE(summary.bars.size(), 101u) << each.name;
        // Measured from `summary.from` and not from the requested start, because the six-year case
        // has its start moved.
        EXPECT_DOUBLE_EQ(summary.bars[0].length, std::min(each.firstLength, to - summary.from)) << each.name;
        // Bars of a day or more must start at local midnight even after a clock change, which
        // adding multiples of 86400 seconds would miss. The loop begins at 1 because the first bar
        // starts wherever the range does. The NaN step fails this comparison and skips the check.
        if (each.step >= 86400) {
            for (std::size_t index = 1; index < summary.bars.size(); ++index) {
                EXPECT_EQ(summaryBerlin.startOfDay(summary.bars[index].start), summary.bars[index].start) << each.name;
            }
        }
    }
    // A range that is too long loses its oldest part: 2190 days become 1825, counted back from
    // `to` in days of exactly 86400 seconds.
    EXPECT_EQ(emptyRead(to - 6 * 365 * 86400.0, to, 86400).from, to - 1825 * 86400.0);
}

TEST(PowerSummary, DayBarsFollowLocalMidnight) {
    // The first bar runs only from 15:00 to midnight, 9 hours, and two whole days follow it.
    const auto afternoon = emptyRead(berlin(2026, 1, 10, 15), berlin(2026, 1, 13), 86400);
    ASSERT_EQ(afternoon.bars.size(), 3u);
    EXPECT_DOUBLE_EQ(afternoon.bars[0].length, 9 * 3600);
    // Clocks go forward on 29 March 2026, so the middle bar has 23 hours.
    const auto march = emptyRead(berlin(2026, 3, 28), berlin(2026, 3, 31), 86400);
    ASSERT_EQ(march.bars.size(), 3u);
    EXPECT_DOUBLE_EQ(march.bars[1].length, 23 * 3600);
    // Clocks go back on 25 October 2026, so the middle bar has 25 hours.
    const auto october = emptyRead(berlin(2026, 10, 24), berlin(2026, 10, 27), 86400);
    ASSERT_EQ(october.bars.size(), 3u);
    EXPECT_DOUBLE_EQ(october.bars[1].length, 25 * 3600);
}

TEST(PowerSummary, FromAfterToIsEmpty) {
    const Date to = berlin(2026, 1, 15);
    // A start one hour after the end is pulled back to the end, which gives an empty range rather
    // than a negative one. Coverage must then be 0, not the NaN of 0 / 0.
    const auto summary = emptyRead(to + 3600, to, 3600);
    EXPECT_EQ(summary.from, to);
    EXPECT_TRUE(summary.bars.empty());
    EXPECT_TRUE(summary.totals.empty());
    EXPECT_EQ(summary.covered, 0);
    EXPECT_EQ(summary.elapsed, 0);
    EXPECT_EQ(summary.coverage(), 0);
}

TEST(PowerSummary, TotalsMainAndCoverage) {
    const Date from = berlin(2026, 1, 15);
    const Date to = from + 3600;
    // A meter holds watt-hours, metered seconds and peak watts. 120 Wh in 300 s become a total of
    // 0.12 kWh with an average of 120 × 3600 / 300 = 1440 W; the peak of 1500 W is carried over.
    const std::vector<PowerBucket> buckets = {
        {.start = from, .length = 300, .covered = 300, .ups = Meter{120, 300, 1500}, .mac = Meter{30, 300, 400}}};
    const auto summary = PowerSummary::make(buckets, {}, from, to, to, 3600, summaryBerlin);
    ASSERT_EQ(summary.totals.size(), 2u);
    EXPECT_EQ(summary.totals[0], (PowerSummary::Total{PowerMeasure::ups, 0.12, 300, 1440, 1500, false}));
    EXPECT_EQ(summary.totals[1].measure, PowerMeasure::mac);
    EXPECT_EQ(summary.main()->measure, PowerMeasure::ups);
    ASSERT_EQ(summary.bars.size(), 1u);
    EXPECT_DOUBLE_EQ(summary.bars[0].coverage, 300.0 / 3600);
    EXPECT_EQ(summary.bars[0].wh, (std::map<PowerMeasure, double>{{PowerMeasure::ups, 120}, {PowerMeasure::mac, 30}}));

    // Without a UPS the charger is the main source, although the Mac's own meter ran for longer,
    // 300 s against 200 s.
    const std::vector<PowerBucket> laptop = {
        {.start = from, .length = 300, .covered = 300, .mac = Meter{30, 300, 400}, .charger = Meter{40, 200, 300}}};
    const auto charged = PowerSummary::make(laptop, {}, from, to, to, 3600, summaryBerlin);
    EXPECT_EQ(charged.main()->measure, PowerMeasure::charger);
    EXPECT_EQ(charged.mainFirst()[0].measure, PowerMeasure::charger);
    EXPECT_EQ(charged.mainFirst()[1].measure, PowerMeasure::mac);
    EXPECT_DOUBLE_EQ(charged.bars[0].coverage, 200.0 / 3600) << "coverage counts the main source's seconds";

    // The current time is 600 s into the hour. The first 300 s bar has passed completely, so its
    // coverage is 200 / 300. Bar 5 starts at 1500 s, so nothing of it has elapsed and its coverage
    // must be 0 without dividing by zero.
    const auto halfPassed = PowerSummary::make(laptop, {}, from, to, from + 600, 300, summaryBerlin);
    EXPECT_DOUBLE_EQ(halfPassed.bars[0].coverage, 200.0 / 300);
    EXPECT_EQ(halfPassed.bars[5].coverage, 0) << "a bar in the future";
    // A negative step is raised to the minimum of 300 s, and 3600 / 300 gives 12 bars.
    EXPECT_EQ(PowerSummary::make(laptop, {}, from, to, to, -1, summaryBerlin).bars.size(), 12u) << "300 s";
}

TEST(PowerSummary, OpenOutages) {
    const Date now = berlin(2026, 1, 15, 12);
    // Neither this outage nor the next has an end. What separates them is how long ago they were
    // last seen: 700 s is too long to count as still running, 300 s is not.
    const PowerOutage stale{.start = now - 2000, .ups = "A", .lastSeen = now - 700};
    const PowerOutage running{.start = now - 2000, .ups = "B", .lastSeen = now - 300};
    const PowerOutage older{.start = now - 9000, .end = now - 8000, .ups = "C", .lastSeen = now - 8000};
    // Joins the UPS names of the outages found in a window, so one string checks both the
    // selection and the order.
    const auto names = [&](Date from, Date to) {
        std::string found;
        for (const auto& outage : PowerSummary::make({}, {older, stale, running}, from, to, now, 300, summaryBerlin).outages) {
            found += outage.ups;
        }
        return found;
    };
    // A was last seen 700 s ago, before this window of 600 s opens, and C ended long before. Only
    // B reaches into it.
    EXPECT_EQ(names(now - 600, now), "B");
    EXPECT_EQ(names(now - 10000, now + 7200), "ABC") << "newest start first";
    // This window lies wholly in the future, yet a running outage still belongs to it.
    EXPECT_EQ(names(now + 3600, now + 7200), "B");
}

TEST(PowerSummary, Estimate) {
    const Date from = berlin(2026, 1, 1);
    PowerSummary summary{.from = from, .to = from + 7 * 86400, .elapsed = 3600};
    // One hour of metered time is too little for an estimate; six hours are enough. The average is
    // then spread over the whole range: 50 W × 168 h = 8.4 kWh.
    EXPECT_EQ(summary.estimateKWh({.seconds = 3600, .averageW = 50}), std::nullopt);
    EXPECT_NEAR(*summary.estimateKWh({.seconds = 21600, .averageW = 50}), 8.4, 1e-12);
    // With no time elapsed there is no estimate, however many seconds the total holds.
    summary.elapsed = 0;
    EXPECT_EQ(summary.estimateKWh({.seconds = 21600, .averageW = 50}), std::nullopt);
}

TEST(PowerSummary, JsonRoundTrip) {
    const Date from = berlin(2026, 1, 15);
    const std::vector<PowerBucket> buckets = {
        {.start = from, .length = 300, .covered = 300, .ups = Meter{120, 300, 1500}, .upsEstimated = true}};
    // The outage has no end, so the round trip also has to preserve an absent value.
    const PowerOutage outage{.start = from, .ups = "U", .startPercent = 90, .lowest = 80, .lastSeen = from + 60};
    const auto summary = PowerSummary::make(buckets, {outage}, from, from + 3600, from + 120, 600, summaryBerlin);
    const auto json = summary.toJson();
    // Measures without a meter are left out of the object, so only the UPS appears.
    EXPECT_EQ(json["bars"][0]["wh"], nlohmann::json({{"ups", 120.0}}));
    EXPECT_EQ(json["totals"][0]["estimated"], true);
    EXPECT_EQ(PowerSummary::fromJson(json), summary);
}

}  // namespace
