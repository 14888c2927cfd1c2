// Agenda: what a small agenda display shows at one moment: the next events of today and tomorrow.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/calendar/AgendaEvent.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vorna {
class Calendar;
}

namespace vorna::Agenda {

/// An event that began up to this many seconds ago still counts as the one about to begin.
inline constexpr double justStarted = 600;

struct Day {
    std::optional<AgendaEvent> soon;   ///< starts within the lead time or has just started
    std::vector<AgendaEvent> rest;     ///< today's next timed events without `soon`, by start, at most `rows`
    std::int64_t more = 0;             ///< today's timed events that did not fit into `rest`
    std::vector<AgendaEvent> allDay;   ///< today's all-day events by title; empty when they are not shown
    std::optional<AgendaEvent> tomorrow;  ///< the earliest timed event of the next calendar day

    bool operator==(const Day&) const = default;
};

/// The agenda at `now`. Declined events are never shown; events that have ended are gone; an event
/// running since an earlier day counts as today's. `lead` is in seconds; `rows` must be 0 or more
/// (std::invalid_argument otherwise). Day boundaries come from `calendar`.
Day day(const std::vector<AgendaEvent>& events, Date now, double lead, int rows, bool showAllDay,
        const Calendar& calendar);

/// Whole minutes from `now` to the event's start, rounded up: 0 or negative once it has begun.
std::int64_t minutes(const AgendaEvent& event, Date now);

}  // namespace vorna::Agenda
