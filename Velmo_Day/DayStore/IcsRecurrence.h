// IcsRecurrence: the occurrences of one event series that overlap a range of instants.
#pragma once

#include "Velmo_Day/DayStore/IcsItem.h"
#include "VornaCore/base/Date.h"

#include <vector>

namespace vorna {
class Calendar;
}

namespace IcsRecurrence {

struct Occurrence {
    const IcsEvent* event = nullptr;  ///< whose title, texts and attendees it shows: the master or an override
    vorna::Date start;
    vorna::Date end;
    vorna::Date original;  ///< its start as the series has it; an override's RECURRENCE-ID, so a moved one keeps its name
    bool allDay = false;
};

/// Whether the occurrence overlaps [from, to) as `append` decides it.
bool overlaps(const Occurrence& occurrence, vorna::Date from, vorna::Date to);

/// Appends the occurrences of `series` that overlap [from, to): DTSTART, the RRULE's (libical's iterator,
/// started near the range), the RDATEs, less the EXDATEs, with each overridden occurrence replaced by its
/// override wherever that moved it. A cancelled master gives nothing, a cancelled override removes its
/// occurrence. An override with RANGE=THISANDFUTURE counts for its own occurrence only.
/// An event of no length overlaps when it starts in the range.
void append(const IcsSeries& series, vorna::Date from, vorna::Date to, const vorna::Calendar& calendar,
            std::vector<Occurrence>& out);

}  // namespace IcsRecurrence
