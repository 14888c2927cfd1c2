// IcsItem: what the reader keeps of one .ics file, its events and to-dos taken out of libical's tree once.
#pragma once

#include "Velmo_Day/DayStore/Vdir.h"

#include <libical/ical.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A time zone that an item's own VTIMEZONE defines. The system database's zones live for the process;
/// these live as long as the item whose times point to them.
struct IcsZoneRelease {
    void operator()(icaltimezone* zone) const { icaltimezone_free(zone, 1); }
};
using IcsOwnedZone = std::unique_ptr<icaltimezone, IcsZoneRelease>;

/// One ATTENDEE with a mailto: address and that person's answer.
struct IcsAttendee {
    std::string address;  ///< case-folded, without "mailto:"
    icalparameter_partstat status = ICAL_PARTSTAT_NEEDSACTION;
};

/// An RDATE: an extra start, with an end of its own when it was given as a period.
struct IcsExtraDate {
    icaltimetype start = icaltime_null_time();
    std::optional<icaltimetype> end;
};

/// One VEVENT: a series' master or the override of one of its occurrences.
struct IcsEvent {
    std::string uid;  ///< empty when it has none; invalid UTF-8 replaced, since it only names occurrences
    std::string title;
    icaltimetype start = icaltime_null_time();
    std::optional<icaltimetype> end;             ///< DTEND
    std::optional<icaldurationtype> duration;    ///< DURATION, when there is no DTEND
    std::optional<icaltimetype> recurrenceId;    ///< only on an override
    bool cancelled = false;
    std::vector<std::string> texts;              ///< URL, LOCATION, DESCRIPTION, those present, in that order
    std::vector<IcsAttendee> attendees;
};

/// The VEVENTs of one UID: the master with its recurrence, and the overrides of single occurrences.
struct IcsSeries {
    std::optional<IcsEvent> master;  ///< absent when the file holds only overrides
    std::vector<IcsEvent> overrides;
    /// RRULE, a COUNT already turned into the UNTIL of its last occurrence so the iterator can start
    /// near any range. Held apart: it is large and most events have none.
    std::unique_ptr<const icalrecurrencetype> rule;
    std::vector<IcsExtraDate> extraDates;     ///< RDATE
    std::vector<icaltimetype> exceptions;     ///< EXDATE
    /// Every occurrence's wall readings (IcsTime::naive) lie in [earliest, latest], so a range far from
    /// them skips the series without any time arithmetic. `latest` is INT64_MAX for an endless rule.
    std::int64_t earliest = 0;
    std::int64_t latest = 0;
    /// The longest occurrence of the master, in wall seconds (an upper bound).
    std::int64_t span = 0;
};

/// One VTODO that is neither completed nor cancelled, and not the override of an occurrence.
struct IcsTodo {
    std::string uid;  ///< as in the file; empty when it has none
    std::string title;
    std::optional<icaltimetype> due;
    bool repeats = false;
};

struct IcsItem {
    std::vector<IcsOwnedZone> zones;  ///< first, so it is destroyed after everything pointing into it
    std::vector<IcsSeries> series;
    std::vector<IcsTodo> todos;
    VdirKinds kinds;

    /// Reads whatever the text holds that is valid: lines libical cannot read (X-LIC-ERROR) are left out,
    /// a component without its END is closed at the end of the text, a VEVENT without DTSTART is dropped.
    /// Titles and texts come with invalid UTF-8 replaced.
    static IcsItem parse(std::string_view text);
};

/// A mail address as ATTENDEE values and the user's own addresses are compared: trimmed, without a
/// leading "mailto:" (any letter case), case-folded.
std::string icsMailAddress(std::string_view value);

/// Upper bound on the iterations spent on one rule at once (turning a COUNT into an UNTIL, or one range),
/// so that a rule with an absurd count or an every-second frequency cannot stall the reader.
inline constexpr int icsMaxRecurrenceSteps = 100000;
