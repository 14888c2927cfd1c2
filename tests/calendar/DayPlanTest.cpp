// DayPlan: which events and reminders one day shows and in what order, lateness, and the grid marks.
#include "VornaCore/calendar/DayPlan.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/calendar/MonthGrid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using vorna::AgendaEvent;
using vorna::Calendar;
using vorna::Date;
using vorna::DayReminder;
namespace DayPlan = vorna::DayPlan;

namespace {

// The year is fixed at 2026 and the optional is dereferenced unchecked, so the month, day and time
// must exist.
Date utcDate(int month, int day, int hour, int minute = 0) {
    return *Calendar("UTC", "en_US").date(2026, month, day, hour, minute);
}
Date february(int day, int hour = 0) { return utcDate(2, day, hour); }
Date planMarch(int day, int hour = 0, int minute = 0) { return utcDate(3, day, hour, minute); }
Date april(int day, int hour = 0) { return utcDate(4, day, hour); }

// Id and title are separate here because the ordering tests need equal titles with different ids.
// Many cases leave the title empty, which makes the id the tie-breaker.
AgendaEvent event(std::string id, std::string title, Date start, Date end, bool allDay = false) {
    AgendaEvent result;
    result.id = std::move(id);
    result.title = std::move(title);
    result.start = start;
    result.end = end;
    result.allDay = allDay;
    return result;
}

// Takes the event by value and returns the changed copy, so it can wrap an event() call inside an
// initializer list.
AgendaEvent declined(AgendaEvent event) {
    event.declined = true;
    return event;
}

AgendaEvent tentative(AgendaEvent event) {
    event.tentative = true;
    return event;
}

// The braces fill DayReminder by position, so this line must follow the order of its fields. The
// last four values are the same for each reminder built here, so no expectation in these tests
// turns on a difference in them.
DayReminder reminder(std::string id, std::string title, std::optional<Date> due, bool timed,
                     std::string list = "Inbox") {
    return DayReminder{std::move(id), std::move(title), due, timed, std::move(list), 0.5, 0.5, 0.5, false};
}

// A template because both events and reminders are reduced to ids; the element type only needs an
// id member.
template <class T>
std::vector<std::string> ids(const std::vector<T>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.id);
    return result;
}

using Ids = std::vector<std::string>;

}  // namespace

// A timed event belongs to a day when it overlaps the span from that midnight up to, but not
// including, the next. One ending at 00:00 on the 10th stays with the 9th, and one starting at
// 00:00 on the 11th is left out. An event without length still counts on the day of its instant.
// Declined events are dropped, tentative ones kept.
TEST(DayPlan, TakesTheEventsThatOverlapTheDay) {
    const Calendar utc("UTC", "en_US");
    const std::vector<AgendaEvent> events = {
        event("ends-at-midnight", "", planMarch(9, 22), planMarch(10)),
        event("nine-b", "", planMarch(10, 9), planMarch(10, 10)),
        declined(event("declined", "", planMarch(10, 9), planMarch(10, 10))),
        tentative(event("nine-A", "", planMarch(10, 9), planMarch(10, 10))),
        event("no-length-at-midnight", "", planMarch(10), planMarch(10)),
        event("into-today", "", planMarch(9, 22), planMarch(10, 0, 30)),
        event("next-midnight", "", planMarch(11), planMarch(11, 1)),
        event("into-tomorrow", "", planMarch(10, 23), planMarch(11, 2)),
    };
    // The third argument picks the day to show and the fourth is now. The day may be given as any
    // instant in it: 15:00 here still selects the whole of the 10th.
    const auto today = DayPlan::day(events, {}, planMarch(10, 15), planMarch(10, 15), utc);
    // Order is by start, so the event begun on the 9th leads. "nine-A" and "nine-b" share 09:00
    // and an empty title, which leaves the id to decide, against their input order.
    EXPECT_EQ(ids(today.timed), (Ids{"into-today", "no-length-at-midnight", "nine-A", "nine-b", "into-tomorrow"}));
    EXPECT_TRUE(today.allDay.empty());
    // An event keeps its own times in each day it shows in.
    EXPECT_EQ(today.timed.front().start, planMarch(9, 22));

    const auto yesterday = DayPlan::day(events, {}, planMarch(9), planMarch(10, 15), utc);
    // Both start at 22:00 on the 9th, so the id orders them again. "into-today" appears on both
    // days because it crosses midnight.
    EXPECT_EQ(ids(yesterday.timed), (Ids{"ends-at-midnight", "into-today"}));
}

// Titles compare by scalar values in composed form, then by id. The letter e followed by U+0301
// therefore equals U+00E9 and sorts after "three"; compared as typed, it would land between "b"
// and "same". The two spellings tie, and "e-1" precedes "e-2" by id.
TEST(DayPlan, OrdersAllDayEventsByScalarValuesAndShowsThemOnEachDay) {
    const Calendar utc("UTC", "en_US");
    const std::vector<AgendaEvent> events = {
        event("b", "b", planMarch(10), planMarch(11), true),
        event("three-days", "three", planMarch(9), planMarch(12), true),
        event("same-2", "same", planMarch(10), planMarch(11), true),
        event("B", "B", planMarch(10), planMarch(11), true),
        event("e-2", "\u00e9", planMarch(10), planMarch(11), true),
        event("a", "a", planMarch(10), planMarch(11), true),
        event("e-1", "e\u0301", planMarch(10), planMarch(11), true),
        event("same-1", "same", planMarch(10), planMarch(11), true),
    };
    EXPECT_EQ(ids(DayPlan::day(events, {}, planMarch(10), planMarch(10), utc).allDay),
              (Ids{"B", "a", "b", "same-1", "same-2", "three-days", "e-1", "e-2"}));
    // The three-day event runs from the 9th to an exclusive end on the 12th: its first and last
    // days show it, the 12th does not.
    for (int day : {9, 11}) {
        EXPECT_EQ(ids(DayPlan::day(events, {}, planMarch(day), planMarch(10), utc).allDay), Ids{"three-days"});
    }
    EXPECT_TRUE(DayPlan::day(events, {}, planMarch(12), planMarch(10), utc).allDay.empty());
}

// Overdue holds what was due before today began, ordered by due date. The 08:00 reminder has
// already passed at 11:00 but stays in today's list, since its day is not over. Undated reminders
// appear in neither list.
TEST(DayPlan, SplitsRemindersIntoOverdueOnlyOnToday) {
    const Calendar utc("UTC", "en_US");
    const std::vector<DayReminder> reminders = {
        reminder("eight", "Eight", planMarch(10, 8), true),
        reminder("tomorrow", "Tomorrow", planMarch(11, 9), true),
        reminder("yesterday", "Yesterday", planMarch(9, 17), true),
        reminder("timed-midnight", "A", planMarch(10), true),
        reminder("untimed-2", "Z", planMarch(10), false),
        reminder("undated", "Undated", std::nullopt, false),
        reminder("untimed-1", "Z", planMarch(10), false),
        reminder("last-week", "Last week", planMarch(3), false),
    };
    const Date now = planMarch(10, 11);
    const auto today = DayPlan::day({}, reminders, now, now, utc);
    // At one instant the untimed reminders come first, whatever their titles; equal titles go by id.
    EXPECT_EQ(ids(today.reminders), (Ids{"untimed-1", "untimed-2", "timed-midnight", "eight"}));
    EXPECT_EQ(ids(today.overdue), (Ids{"last-week", "yesterday"}));
    EXPECT_FALSE(today.isEmpty());

    // A past day lists its own reminders in place and has no overdue section. Otherwise the same
    // late reminder would turn up on several days.
    const auto yesterday = DayPlan::day({}, reminders, planMarch(9, 12), now, utc);
    EXPECT_EQ(ids(yesterday.reminders), Ids{"yesterday"});
    EXPECT_TRUE(yesterday.overdue.empty());
    EXPECT_TRUE(DayPlan::day({}, reminders, planMarch(11), now, utc).overdue.empty());

    // Overdue reminders alone are enough to make a day non-empty, so a caller checking isEmpty()
    // will not hide them.
    DayPlan::Day onlyOverdue;
    EXPECT_TRUE(onlyOverdue.isEmpty());
    onlyOverdue.overdue = today.overdue;
    EXPECT_FALSE(onlyOverdue.isEmpty());
}

// The sort keys are list, then title, then id. "Alpha" comes last because "Home" precedes "Work",
// and the two "Milk" entries in Home fall back to h1 before h2. Reminders with a due date are left
// out.
TEST(DayPlan, ListsUndatedRemindersByListThenTitle) {
    const std::vector<DayReminder> reminders = {
        reminder("w1", "Alpha", std::nullopt, false, "Work"),
        reminder("dated", "Dated", planMarch(10), false, "Home"),
        reminder("h2", "Milk", std::nullopt, false, "Home"),
        reminder("h1", "Milk", std::nullopt, false, "Home"),
        reminder("h3", "Bread", std::nullopt, false, "Home"),
    };
    EXPECT_EQ(ids(DayPlan::undated(reminders)), (Ids{"h3", "h1", "h2", "w1"}));
}

// A timed reminder is late once now is strictly past its due instant, so 11:00 at 11:00 is not
// late. An untimed one is late only when its whole day is over: due on the 10th it is still fine
// at 23:59, while one due on the 9th is late at 00:01 on the 10th. Without a due date nothing is
// ever late.
TEST(DayPlan, LatenessDependsOnWhetherTheReminderIsTimed) {
    const Calendar utc("UTC", "en_US");
    struct Case {
        const char* name;
        std::optional<Date> due;
        bool timed;
        Date now;
        bool late;
    };
    for (const auto& c : std::vector<Case>{
             {"no due date", std::nullopt, true, planMarch(10, 12), false},
             {"timed, passed", planMarch(10, 8), true, planMarch(10, 11), true},
             {"timed, right now", planMarch(10, 11), true, planMarch(10, 11), false},
             {"untimed today, late at night", planMarch(10), false, planMarch(10, 23, 59), false},
             {"untimed yesterday", planMarch(9), false, planMarch(10, 0, 1), true},
         }) {
        EXPECT_EQ(DayPlan::late(reminder("r", "R", c.due, c.timed), c.now, utc), c.late) << c.name;
    }
}

// Events mark each grid day they overlap and are clipped to the grid: the one from 28 February to
// 2 March marks 1 and 2 March, and the one from 11 to 20 April marks only 11 April. An end at
// midnight does not mark the new day. An end before the start is treated like no length, marking
// the start day alone. Declined events and undated reminders mark nothing.
TEST(DayPlan, MarksTheGridDaysThatHoldSomething) {
    const Calendar utc("UTC", "en_US");
    // Sunday-first March 2026: the grid runs from 1 March to 11 April.
    const auto grid = vorna::MonthGrid::month(planMarch(15), utc);
    const std::vector<AgendaEvent> events = {
        event("before-grid", "", february(26), february(27)),
        event("ends-at-grid-start", "", february(28, 22), planMarch(1)),
        event("from-before-grid", "", february(28), planMarch(2, 10)),
        event("ends-at-midnight", "", planMarch(5, 22), planMarch(6)),
        event("all-day", "", planMarch(10), planMarch(11), true),
        event("end-before-start", "", planMarch(15, 10), planMarch(14)),
        event("no-length", "", planMarch(20), planMarch(20)),
        declined(event("declined", "", planMarch(22, 9), planMarch(22, 10))),
        tentative(event("tentative", "", planMarch(23, 9), planMarch(23, 10))),
        event("past-the-grid", "", april(11, 20), april(20)),
    };
    const std::vector<DayReminder> reminders = {
        reminder("before-grid", "", february(28, 23), true),
        reminder("dated", "", planMarch(3, 9), true),
        reminder("undated", "", std::nullopt, false),
        reminder("after-last-cell", "", april(12), false),
    };
    // The set holds the start of each day, not the time of the item: the reminder due at 09:00 on
    // 3 March gives 00:00. That lets a mark be compared with the date of a grid cell.
    const std::set<Date> expected = {planMarch(1), planMarch(2), planMarch(3), planMarch(5), planMarch(10), planMarch(15),
                                     planMarch(20), planMarch(23), april(11)};
    EXPECT_EQ(DayPlan::marked(events, reminders, grid, utc), expected);
    // A Month without weeks has no cells to mark, so the result is an empty set even when there
    // are events.
    EXPECT_TRUE(DayPlan::marked(events, reminders, vorna::MonthGrid::Month{}, utc).empty());
}

// The start of 25 October is 22:00 UTC on the 24th and the start of the 26th is 23:00 UTC on the
// 25th, 25 hours apart. Marks have to be exact local midnights, or they would not equal the
// expected dates.
TEST(DayPlan, MarksDayStartsAcrossDaylightSaving) {
    // 25 October 2026 has 25 hours in Berlin: a 24-hour step from its start would land on the same day.
    const Calendar berlin("Europe/Berlin", "de_DE");
    const auto grid = vorna::MonthGrid::month(*berlin.date(2026, 10, 15), berlin);
    const std::vector<AgendaEvent> events = {
        event("weekend", "", *berlin.date(2026, 10, 24, 12), *berlin.date(2026, 10, 27, 12)),
    };
    const std::set<Date> expected = {*berlin.date(2026, 10, 24), *berlin.date(2026, 10, 25), *berlin.date(2026, 10, 26),
                                     *berlin.date(2026, 10, 27)};
    EXPECT_EQ(DayPlan::marked(events, {}, grid, berlin), expected);
}
