// MonthGrid: grid shapes for both first weekdays, week numbers, zones, daylight saving and month shifts.
#include "VornaCore/calendar/MonthGrid.h"

#include "VornaCore/base/Calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using vorna::Calendar;
using vorna::Date;
namespace MonthGrid = vorna::MonthGrid;
namespace chrono = std::chrono;

namespace {

// Weekdays count from 1 for Sunday, so 2 is Monday. Setting the first weekday after construction
// overrides what the locale would choose and lets one locale serve both layouts.
Calendar calendar(const char* zone, const char* locale, int firstWeekday) {
    Calendar result(zone, locale);
    result.setFirstWeekday(firstWeekday);
    return result;
}

// Turns a zone-free calendar day into an instant in the given calendar's zone. The double casts
// are needed because chrono's month and day convert to unsigned only.
Date at(const Calendar& calendar, chrono::year_month_day day, int hour = 0, int minute = 0) {
    return *calendar.date(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
                          static_cast<int>(static_cast<unsigned>(day.day())), hour, minute);
}

// One month to lay out with the grid it should give. The weekdays run from left to right and the
// week numbers from top to bottom, one per row.
struct GridCase {
    const char* name;
    const char* zone;
    const char* locale;
    int firstWeekday;
    chrono::year_month month;
    // The top left cell; the other 41 expected days are counted on from it.
    chrono::year_month_day firstCell;
    std::vector<int> weekdays;
    std::vector<int> weekNumbers;
};

}  // namespace

TEST(MonthGrid, LaysOutSixWeeksFromTheFirstWeekday) {
    using namespace std::chrono_literals;
    const std::vector<int> sundayFirst = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<int> mondayFirst = {2, 3, 4, 5, 6, 7, 1};
    const char* berlin = "Europe/Berlin";
    // The week numbers can be checked by hand. 1 January 2026 is a Thursday, and its week is week
    // 1 in these cases. With Sunday first that week starts on 28 December, so 1 March is 63 days
    // or nine full weeks later and opens week 10. With Monday first the grid starts on 23
    // February, 56 days after 29 December, in week 9.
    const std::vector<GridCase> cases = {
        // 1 March 2026 is a Sunday: six leading days when weeks start on Monday, none on Sunday.
        {"March, Monday first", "UTC", "en_US", 2, 2026y / 3, 2026y / 2 / 23, mondayFirst, {9, 10, 11, 12, 13, 14}},
        {"March, Sunday first", "UTC", "en_US", 1, 2026y / 3, 2026y / 3 / 1, sundayFirst, {10, 11, 12, 13, 14, 15}},
        // 28 days from the first weekday: rows five and six lie wholly in March.
        {"February, Sunday first", "UTC", "en_US", 1, 2026y / 2, 2026y / 2 / 1, sundayFirst, {6, 7, 8, 9, 10, 11}},
        // Days of 23 hours (29 March) and 25 hours (25 October) inside the grid: no later cell may drift.
        {"March in Berlin", berlin, "de_DE", 2, 2026y / 3, 2026y / 2 / 23, mondayFirst, {9, 10, 11, 12, 13, 14}},
        {"October in Berlin", berlin, "de_DE", 2, 2026y / 10, 2026y / 9 / 28, mondayFirst, {40, 41, 42, 43, 44, 45}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Calendar cal = calendar(c.zone, c.locale, c.firstWeekday);
        // The month is asked for through 13:00 on its 15th, so month() has to find the first day
        // and its midnight by itself.
        const auto grid = MonthGrid::month(at(cal, c.month / 15, 13), cal);

        EXPECT_EQ(grid.first, at(cal, c.month / 1));
        EXPECT_EQ(grid.weekdays, c.weekdays);
        EXPECT_EQ(grid.weekNumbers, c.weekNumbers);
        // The sizes are asserted, not just expected, because the loop below indexes into these
        // vectors.
        ASSERT_EQ(grid.weeks.size(), 6u);
        const auto days = grid.days();
        ASSERT_EQ(days.size(), 42u);
        for (std::size_t i = 0; i < days.size(); ++i) {
            // Adding days to sys_days steps through calendar days with no zone involved, and at()
            // then finds the local midnight. The expected dates therefore stay right across the
            // 23-hour and 25-hour days, where adding 86400 seconds would drift.
            const chrono::year_month_day expected{chrono::sys_days(c.firstCell) + chrono::days(i)};
            SCOPED_TRACE(i);
            ASSERT_EQ(grid.weeks[i / 7].size(), 7u);
            // days() is the rows joined in order: index 10 is row 1, column 3.
            EXPECT_EQ(grid.weeks[i / 7][i % 7], days[i]);
            EXPECT_EQ(days[i].date, at(cal, expected));
            EXPECT_EQ(days[i].id(), days[i].date);
            EXPECT_EQ(days[i].day, static_cast<int>(static_cast<unsigned>(expected.day())));
            // Leading and trailing cells belong to neighbouring months. In the Monday-first March
            // grid, 23 February is in the grid but not in the month.
            EXPECT_EQ(days[i].inMonth, expected.year() / expected.month() == c.month);
        }
        for (const auto& week : grid.weeks) {
            EXPECT_EQ(cal.component(Calendar::Component::weekday, week.front().date), c.firstWeekday);
        }
    }
}

// An instant has no month of its own. The last two checks pass the same instant and get March from
// one calendar and April from the other.
TEST(MonthGrid, TheCalendarsZoneDecidesTheMonth) {
    const Calendar utc("UTC", "en_US");
    const Calendar berlin("Europe/Berlin", "de_DE");
    // 23:30 on 31 March in Berlin is 21:30 UTC.
    const Date berlinEvening = *berlin.date(2026, 3, 31, 23, 30);
    EXPECT_EQ(MonthGrid::month(berlinEvening, berlin).first, *berlin.date(2026, 3, 1));
    // 23:30 UTC on 31 March is already 1 April in Berlin.
    const Date utcEvening = *utc.date(2026, 3, 31, 23, 30);
    EXPECT_EQ(MonthGrid::month(utcEvening, utc).first, *utc.date(2026, 3, 1));
    EXPECT_EQ(MonthGrid::month(utcEvening, berlin).first, *berlin.date(2026, 4, 1));
}

// When the target month is too short, the day is clamped to its last one instead of spilling over:
// 31 January plus one month is 28 February in 2026 and 29 February in 2024. Shifts may be negative
// or cross a year, as 30 November 2026 plus three months gives 28 February 2027.
TEST(MonthGrid, ShiftsByMonthsClampingTheDay) {
    const Calendar cal("Europe/Berlin", "de_DE");
    struct Case {
        int year, month, day, hour, months;
        int toYear, toMonth, toDay;
    };
    for (const auto& c : std::vector<Case>{
             {2026, 1, 31, 18, 1, 2026, 2, 28},
             {2026, 3, 31, 9, -1, 2026, 2, 28},
             {2024, 1, 31, 0, 1, 2024, 2, 29},
             {2026, 11, 30, 23, 3, 2027, 2, 28},
             {2026, 5, 15, 12, 0, 2026, 5, 15},
         }) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " + " << c.months);
        // The expected date has no hour, so the result is the start of the day. A shift by 0 also
        // drops the time: 12:00 on 15 May becomes 00:00.
        EXPECT_EQ(MonthGrid::shifted(*cal.date(c.year, c.month, c.day, c.hour), c.months, cal),
                  *cal.date(c.toYear, c.toMonth, c.toDay));
    }
}
