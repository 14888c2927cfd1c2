// DayPlan: filtering and ordering of one day's events and reminders, and the marks of a month grid.
#include "VornaCore/calendar/DayPlan.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/calendar/KeyedSort.h"
#include "VornaCore/calendar/MonthGrid.h"

#include <algorithm>
#include <tuple>

namespace vorna::DayPlan {

namespace {

using KeyedSort::textKey;

void sortReminders(std::vector<DayReminder>& reminders) {
    KeyedSort::stableSort(reminders, [](const DayReminder& reminder) {
        // At one instant an untimed reminder (its whole day) comes before a timed one.
        return std::tuple(reminder.due.value_or(Date::distantPast()), reminder.timed ? 1 : 0, textKey(reminder.title),
                          textKey(reminder.id));
    });
}

/// The starts of the days from the one holding `rangeStart` up to the first at or after `rangeEnd`: each the
/// start of the day after the one before (calendar addition of a day, then start of day). Asked of the
/// calendar once per grid rather than once per event and day. Should the calendar yield no next day (only
/// at the far ends of its range) the list ends early.
std::vector<Date> dayStarts(Date rangeStart, Date rangeEnd, const Calendar& calendar) {
    std::vector<Date> starts{calendar.startOfDay(rangeStart)};
    while (starts.back() < rangeEnd) {
        const auto next = calendar.adding(Calendar::Unit::day, 1, starts.back());
        if (!next) break;
        const Date nextStart = calendar.startOfDay(*next);
        if (nextStart <= starts.back()) break;
        starts.push_back(nextStart);
    }
    return starts;
}

/// The index of the day holding `date`: the last start at or before it (`date` is never before the first).
std::size_t dayIndex(const std::vector<Date>& starts, Date date) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), date);
    return after == starts.begin() ? 0 : static_cast<std::size_t>(after - starts.begin()) - 1;
}

}  // namespace

Day day(const std::vector<AgendaEvent>& events, const std::vector<DayReminder>& reminders, Date selected, Date now,
        const Calendar& calendar) {
    const Date dayStart = calendar.startOfDay(selected);
    const auto dayEnd = calendar.adding(Calendar::Unit::day, 1, dayStart);
    if (!dayEnd) return {};

    Day plan;
    for (const auto& event : events) {
        if (event.declined || event.start >= *dayEnd) continue;
        // An event ending exactly at midnight stays with the day before, unless it also starts then.
        if (event.end <= dayStart && event.start < dayStart) continue;
        (event.allDay ? plan.allDay : plan.timed).push_back(event);
    }
    KeyedSort::stableSort(plan.allDay,
                          [](const AgendaEvent& event) { return std::pair(textKey(event.title), textKey(event.id)); });
    KeyedSort::stableSort(plan.timed,
                          [](const AgendaEvent& event) { return std::pair(event.start, textKey(event.id)); });

    const bool today = calendar.isSameDay(dayStart, now);
    for (const auto& reminder : reminders) {
        if (!reminder.due) continue;
        if (dayStart <= *reminder.due && *reminder.due < *dayEnd) {
            plan.reminders.push_back(reminder);
        } else if (today && *reminder.due < dayStart) {
            plan.overdue.push_back(reminder);
        }
    }
    sortReminders(plan.reminders);
    sortReminders(plan.overdue);
    return plan;
}

std::vector<DayReminder> undated(const std::vector<DayReminder>& reminders) {
    std::vector<DayReminder> result;
    std::copy_if(reminders.begin(), reminders.end(), std::back_inserter(result),
                 [](const DayReminder& reminder) { return !reminder.due; });
    KeyedSort::stableSort(result, [](const DayReminder& reminder) {
        return std::tuple(textKey(reminder.list), textKey(reminder.title), textKey(reminder.id));
    });
    return result;
}

bool late(const DayReminder& reminder, Date now, const Calendar& calendar) {
    if (!reminder.due) return false;
    return *reminder.due < (reminder.timed ? now : calendar.startOfDay(now));
}

std::set<Date> marked(const std::vector<AgendaEvent>& events, const std::vector<DayReminder>& reminders,
                      const MonthGrid::Month& grid, const Calendar& calendar) {
    if (grid.weeks.empty() || grid.weeks.front().empty() || grid.weeks.back().empty()) return {};
    const Date rangeStart = grid.weeks.front().front().date;
    const auto rangeEnd = calendar.adding(Calendar::Unit::day, 1, grid.weeks.back().back().date);
    if (!rangeEnd) return {};

    const std::vector<Date> starts = dayStarts(rangeStart, *rangeEnd, calendar);
    // Where the list of days ended early, the day at its end has no known end: marks stop before it.
    const Date end = std::min(*rangeEnd, starts.back());
    std::vector<bool> held(starts.size());
    for (const auto& event : events) {
        if (event.declined || event.start >= end || event.end < rangeStart) continue;
        // Ends are exclusive; an event of no length, or one ending before it starts, marks its start day.
        const Date stop = event.end > event.start ? event.end : event.start + 1;
        for (std::size_t day = dayIndex(starts, std::max(event.start, rangeStart));
             starts[day] < end && starts[day] < stop; ++day) {
            held[day] = true;
        }
    }
    for (const auto& reminder : reminders) {
        if (reminder.due && rangeStart <= *reminder.due && *reminder.due < end) {
            held[dayIndex(starts, *reminder.due)] = true;
        }
    }

    std::set<Date> days;
    for (std::size_t day = 0; day < starts.size(); ++day) {
        if (held[day]) days.insert(days.end(), starts[day]);
    }
    return days;
}

}  // namespace vorna::DayPlan
