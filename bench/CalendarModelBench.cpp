// Calendar model hot paths: building a month grid, one day's plan and the grid's marks over 5,000 events.
#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/DateText.h"
#include "VornaCore/calendar/DayPlan.h"
#include "VornaCore/calendar/MonthGrid.h"

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

using vorna::AgendaEvent;
using vorna::Calendar;
using vorna::Date;
using vorna::DayReminder;

namespace {

// Times the calendar model on repeatable input: makeLoad builds events and reminders from a fixed
// seed, and the day plan and the grid marks then run over them. Loads, calendars and dates are
// made before the timed loops, so only the model call is measured. The fixed dates fall in March
// 2026, inside the generated span, so the selected day and the grid have events to find.
struct Load {
    std::vector<AgendaEvent> events;
    std::vector<DayReminder> reminders;
};

/// Three months of a busy calendar, the same on every run: mostly timed meetings, some all-day and
/// multi-day events, a few declined, and reminders with and without due dates and times.
Load makeLoad(const Calendar& calendar, int eventCount, int reminderCount) {
    // Cyrillic, accented letters and an emoji make some titles multi-byte UTF-8.
    const std::array<const char*, 8> titles = {"Standup",        "Планёрка", "Design review", "Lunch with Zoë",
                                               "Café ☕ meeting", "1:1 Anna", "Ретро",         "Interview"};
    const Date base = *calendar.date(2026, 2, 1);
    // The draws form one sequence: adding, removing or reordering a `pick` changes every event and
    // reminder after it, and so makes timings incomparable with earlier ones.
    std::mt19937 random(20260310);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    Load load;
    load.events.reserve(static_cast<std::size_t>(eventCount));
    for (int i = 0; i < eventCount; ++i) {
        // Offsets 0 to 89 run from 1 February to 1 May. Days are added through the calendar
        // because Berlin changes its clocks on 29 March 2026, where steps of 86,400 s would drift
        // off midnight.
        const Date day = *calendar.adding(Calendar::Unit::day, pick(0, 89), base);
        AgendaEvent event;
        event.title = std::string(titles[static_cast<std::size_t>(pick(0, 7))]) + " " + std::to_string(i % 97);
        // One draw decides the kind: 0 and 1 are all-day over 2 to 4 days, 2 to 4 all-day for one
        // day, 90 to 96 tentative, 97 to 99 declined. The last two groups are therefore timed
        // events.
        const int shape = pick(0, 99);
        if (shape < 5) {
            event.allDay = true;
            event.start = day;
            // The end is exclusive: a one-day event ends where the next day begins.
            event.end = *calendar.adding(Calendar::Unit::day, shape < 2 ? pick(2, 4) : 1, day);
        } else {
            event.start = *calendar.settingTime(pick(7, 20), pick(0, 3) * 15, 0, day);
            // Lengths are 15 minutes to 2 hours. The latest start is 20:45, so a timed event ends
            // by 22:45 and does not cross midnight.
            event.end = event.start + pick(1, 8) * 900.0;
        }
        // The running number alone keeps ids unique, even when two events share a calendar and a
        // start.
        event.id = "calendar-" + std::to_string(i % 5) + "/event-" + std::to_string(i) + ":" +
                   std::to_string(static_cast<long long>(event.start.secondsSince1970));
        event.declined = shape >= 97;
        event.tentative = shape >= 90 && shape < 97;
        event.texts = {"Room " + std::to_string(i % 12), "https://zoom.us/j/" + std::to_string(1000 + i)};
        load.events.push_back(std::move(event));
    }
    for (int i = 0; i < reminderCount; ++i) {
        DayReminder reminder;
        reminder.id = "list-" + std::to_string(i % 3) + "/todo-" + std::to_string(i);
        reminder.title = std::string(titles[static_cast<std::size_t>(pick(0, 7))]) + " follow-up";
        reminder.list = i % 3 == 0 ? "Работа" : "Home";
        // Of every ten reminders one has no due date, four are timed and five are due on a bare
        // day; 300 give 30, 120 and 150.
        if (i % 10 != 0) {
            reminder.timed = i % 2 == 0;
            const Date day = *calendar.adding(Calendar::Unit::day, pick(0, 89), base);
            reminder.due = reminder.timed ? *calendar.settingTime(pick(8, 18), 0, 0, day) : day;
        }
        load.reminders.push_back(std::move(reminder));
    }
    return load;
}

void MonthGridMonth(benchmark::State& state) {
    const Calendar calendar("Europe/Berlin", "de_DE");
    const Date date = *calendar.date(2026, 3, 10, 15);
    for (auto _ : state) benchmark::DoNotOptimize(vorna::MonthGrid::month(date, calendar));
}
BENCHMARK(MonthGridMonth);

// The month view names its 42 days this way at every refresh, the rows their times.
void DateTextWithSkeleton(benchmark::State& state) {
    const Calendar calendar("Europe/Berlin", "ru_RU");
    const Date date = *calendar.date(2026, 3, 10, 15);
    for (auto _ : state) benchmark::DoNotOptimize(vorna::DateText::withSkeleton(date, "dMMMM", calendar));
}
BENCHMARK(DateTextWithSkeleton);

void DayPlanDay(benchmark::State& state) {
    const Calendar calendar("Europe/Berlin", "de_DE");
    const Load load = makeLoad(calendar, static_cast<int>(state.range(0)), 300);
    const Date selected = *calendar.date(2026, 3, 10);
    // Eleven o'clock on the selected day itself, so its timed events, which start between 7:00 and
    // 20:45, can fall on both sides of now.
    const Date now = *calendar.date(2026, 3, 10, 11);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vorna::DayPlan::day(load.events, load.reminders, selected, now, calendar));
    }
    // The rate counts events alone; the 300 reminders are work on top of it.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(DayPlanDay)->Arg(5000);

void DayPlanMarked(benchmark::State& state) {
    const Calendar calendar("Europe/Berlin", "de_DE");
    const Load load = makeLoad(calendar, static_cast<int>(state.range(0)), 300);
    // Built once outside the loop, so the marks are timed without the cost of the grid.
    const auto grid = vorna::MonthGrid::month(*calendar.date(2026, 3, 10), calendar);
    for (auto _ : state) benchmark::DoNotOptimize(vorna::DayPlan::marked(load.events, load.reminders, grid, calendar));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(DayPlanMarked)->Arg(5000);

}  // namespace
