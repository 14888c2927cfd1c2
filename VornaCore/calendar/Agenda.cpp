// Agenda: the condensing of a list of events into one moment's agenda.
#include "VornaCore/calendar/Agenda.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/calendar/KeyedSort.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace vorna::Agenda {

// Filters the events into all-day and timed lists and sorts both. `soon` is then picked, which
// relies on the order by start, and only afterwards are the other timed events split between
// `rest` and `more`. `tomorrow` needs a second pass over `events`, as the timed list holds only
// today's.
Day day(const std::vector<AgendaEvent>& events, Date now, double lead, int rows, bool showAllDay,
        const Calendar& calendar) {
    // Checked first because the cast to std::size_t below would turn a negative count into a huge
    // limit.
    if (rows < 0) throw std::invalid_argument("Agenda::day: rows must be 0 or more, not " + std::to_string(rows));

    Day agenda;
    const auto today = calendar.interval(Calendar::Unit::day, now);
    std::vector<AgendaEvent> timed;
    for (const auto& event : events) {
        if (event.declined) continue;
        const bool startsToday = today && today->contains(event.start);
        const bool running = event.start < now && event.end > now;
        if (!startsToday && !running) continue;
        if (event.allDay) {
            if (showAllDay) agenda.allDay.push_back(event);
        } else if (event.end > now) {
            timed.push_back(event);
        }
    }
    KeyedSort::stableSort(agenda.allDay, [](const AgendaEvent& event) { return KeyedSort::textKey(event.title); });
    KeyedSort::stableSort(timed, [](const AgendaEvent& event) {
        return std::pair(event.start, KeyedSort::textKey(event.id));
    });

    // The earliest start in the window wins: with a `lead` of 900, an event begun 300 seconds ago
    // beats one starting in 60, while one begun exactly 600 seconds ago no longer qualifies.
    for (const auto& event : timed) {
        const double untilStart = event.start - now;
        if (-justStarted < untilStart && untilStart <= lead) {
            agenda.soon = event;
            break;
        }
    }
    for (auto& event : timed) {
        if (agenda.soon && Text::equivalent(event.id, agenda.soon->id)) continue;
        if (agenda.rest.size() < static_cast<std::size_t>(rows)) {
            agenda.rest.push_back(std::move(event));
        } else {
            // With `rows` 2 and five events left, `more` ends at 3.
            ++agenda.more;
        }
    }

    // A calendar day ahead, so across a daylight-saving change "tomorrow" is still the next day.
    const auto dayAfter = calendar.adding(Calendar::Unit::day, 1, now);
    const auto tomorrow = dayAfter ? calendar.interval(Calendar::Unit::day, *dayAfter) : std::nullopt;
    if (!tomorrow) return agenda;
    for (const auto& event : events) {
        if (event.declined || event.allDay || !tomorrow->contains(event.start)) continue;
        // On equal starts the event listed first stays.
        if (!agenda.tomorrow || event.start < agenda.tomorrow->start) agenda.tomorrow = event;
    }
    return agenda;
}

std::int64_t minutes(const AgendaEvent& event, Date now) {
    // 61 seconds ahead gives 2, 30 seconds past gives 0 and 90 seconds past gives -1.
    return std::llround(std::ceil((event.start - now) / 60));
}

}  // namespace vorna::Agenda
