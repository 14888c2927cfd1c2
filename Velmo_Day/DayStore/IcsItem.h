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

/// An RRULE held whole by the series. libical's rule names its calendar scale (RSCALE) through a pointer into
/// the parsed property, which goes with the parsed tree; the rule kept here points to a copy of that name
/// instead. libical's iterator lowercases the name in place, so the copy is writable and never moves.
class IcsRule {
public:
    explicit IcsRule(const icalrecurrencetype& rule);
    IcsRule(const IcsRule&) = delete;
    IcsRule& operator=(const IcsRule&) = delete;

    /// The rule, its scale pointing into this object: valid while the object lives.
    const icalrecurrencetype& value() const { return rule_; }

private:
    mutable std::string scale_;
    icalrecurrencetype rule_;
};

/// One VEVENT: a series' master or the override of one of its occurrences.
struct IcsEvent {
    std::string uid;  ///< empty when it has none; invalid UTF-8 replaced, since it only names occurrences
    std::string title;
    icaltimetype start = icaltime_null_time();
    std::optional<icaltimetype> end;             ///< DTEND
    std::optional<icaldurationtype> duration;    ///< DURATION, when there is no DTEND
    /// Only on an override, in the value type of the master's DTSTART when the item has a master (see parse).
    std::optional<icaltimetype> recurrenceId;
    bool cancelled = false;
    std::vector<std::string> texts;              ///< URL, LOCATION, DESCRIPTION, those present, in that order
    std::vector<IcsAttendee> attendees;
};

/// The VEVENTs of one UID: the master with its recurrence, and the overrides of single occurrences.
struct IcsSeries {
    std::optional<IcsEvent> master;  ///< absent when the file holds only overrides
    std::vector<IcsEvent> overrides;
    /// RRULE, a COUNT already turned into the UNTIL of its last occurrence so the iterator can start
    /// near any range; none when libical cannot expand it. Held apart: it is large and most events have none.
    std::unique_ptr<const IcsRule> rule;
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
    std::string uid;  ///< as libical reads it (IcsText::uid); empty when it has none
    std::string title;
    std::optional<icaltimetype> due;
    /// It has a repeat rule (IcsRepeat), readable or not, as the writer judges it when it is ticked.
    bool repeats = false;
};

struct IcsItem {
    std::vector<IcsOwnedZone> zones;  ///< first, so it is destroyed after everything pointing into it
    std::vector<IcsSeries> series;
    std::vector<IcsTodo> todos;
    VdirKinds kinds;
    /// What the reader had to leave out of what libical could read, for the log (the caller names the file).
    std::vector<std::string> omissions;

    /// Reads whatever the text holds that is valid: lines libical cannot read (X-LIC-ERROR) are left out,
    /// a component without its END is closed at the end of the text, a VEVENT without DTSTART is dropped, a
    /// rule libical cannot expand, or not in bounded work (IcsRuleCheck), leaves its first occurrence. Of several masters (VEVENT or VTODO without
    /// RECURRENCE-ID) of one UID, or of several VTODOs without UID, the last counts, as khal has it.
    /// Each override's RECURRENCE-ID takes the master's value type: a DATE-TIME on an all-day series is its
    /// date in UTC (a large calendar service writes those), a DATE on a timed series is that day at DTSTART's
    /// time of day. Titles and texts come with invalid UTF-8 replaced.
    static IcsItem parse(std::string_view text);
};

/// A mail address as ATTENDEE values and the user's own addresses are compared: trimmed, without a
/// leading "mailto:" (any letter case), case-folded.
std::string icsMailAddress(std::string_view value);

/// Upper bound on the work spent on one rule at once, so that a rule with an absurd count, an every-second
/// frequency or filters that rarely match cannot stall the reader: the occurrences taken for one range, and
/// libical's time steps (each one it tests, matching or not) in turning a COUNT into an UNTIL.
inline constexpr int icsMaxRecurrenceSteps = 100000;

/// Upper bound on libical's time steps for one range a month long (with the series' longest occurrence and
/// the zones' slack around it). A rule that needs more, such as one every few minutes, is one the reader cannot
/// expand. A step takes about 1.3 µs on a current laptop, so 10,000 steps stay well under 100 ms even on a
/// machine several times slower.
inline constexpr double icsMonthSteps = 10000;
