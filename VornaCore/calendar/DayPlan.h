// DayPlan: one day's events and reminders, the undated reminders and the marked grid days; DayReminder.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/calendar/AgendaEvent.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna {

class Calendar;

namespace MonthGrid {
struct Month;
}

/// One reminder as the store reads it; identified by `id`.
struct DayReminder {
    std::string id;            ///< its identity in lists and the last key of every order
    std::string title;
    std::optional<Date> due;   ///< absent for a reminder without a due date
    bool timed = false;        ///< the due date carries a time of day; otherwise only its day counts
    std::string list;          ///< the name of the reminder list holding it
    double red = 0.5;          ///< the list's colour as sRGB fractions
    double green = 0.5;
    double blue = 0.5;
    bool repeats = false;

    bool operator==(const DayReminder&) const = default;
};

/// Pure operations; the current instant is always passed in as `now`. Titles, ids and list names are
/// ordered by Unicode scalar values after NFC, case-sensitively; every sort is stable.
namespace DayPlan {

struct Day {
    std::vector<AgendaEvent> allDay;     ///< the day's all-day events, by title, then id
    std::vector<AgendaEvent> timed;      ///< the day's other events, by start, then id
    std::vector<DayReminder> overdue;    ///< due before the day; only when the day is today
    std::vector<DayReminder> reminders;  ///< due within the day, timed or not

    bool isEmpty() const { return allDay.empty() && timed.empty() && overdue.empty() && reminders.empty(); }
    bool operator==(const Day&) const = default;
};

/// The plan of the day holding `selected`. Declined events are left out; an event belongs to every day
/// it overlaps, and one of no length to the day it starts. Reminders are ordered by due instant, untimed
/// before timed, then title and id.
Day day(const std::vector<AgendaEvent>& events, const std::vector<DayReminder>& reminders, Date selected, Date now,
        const Calendar& calendar);

/// The reminders without a due date, by list name, then title, then id.
std::vector<DayReminder> undated(const std::vector<DayReminder>& reminders);

/// A timed reminder is late once its instant has passed; an untimed one only from the day after its day.
bool late(const DayReminder& reminder, Date now, const Calendar& calendar);

/// The starts of the grid's days that hold a non-declined event (ends are exclusive) or a dated reminder.
std::set<Date> marked(const std::vector<AgendaEvent>& events, const std::vector<DayReminder>& reminders,
                      const MonthGrid::Month& grid, const Calendar& calendar);

}  // namespace DayPlan
}  // namespace vorna
