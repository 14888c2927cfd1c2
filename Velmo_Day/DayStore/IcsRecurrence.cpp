// IcsRecurrence: the occurrences of one event series that overlap a range of instants.
#include "Velmo_Day/DayStore/IcsRecurrence.h"

#include "Velmo_Day/DayStore/IcsRuleCheck.h"
#include "Velmo_Day/DayStore/IcsTime.h"
#include "VornaCore/base/Calendar.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace IcsRecurrence {
namespace {

using vorna::Date;

bool overlaps(Date start, Date end, Date from, Date to) {
    // The range is half-open, so an event ending exactly at `from` is out, as is one starting
    // exactly at `to`. The second clause exists for events of no length: with start and end both
    // equal to `from`, `end > from` fails although the event starts in the range.
    return start < to && (end > from || (end == start && start >= from));
}

std::int64_t dayNumber(const icaltimetype& time) {
    const std::int64_t seconds = IcsTime::naive(time);
    // Division truncates towards zero, so a reading before 1970 with a remainder needs one day
    // less: -1 second gives 0 - 1 = day -1, while -86400 divides evenly and stays day -1.
    return seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
}

// Compares the written dates only, leaving out time and zone, so that an exception given as a DATE
// can match a timed occurrence on that day.
bool sameDay(const icaltimetype& a, const icaltimetype& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

/// How an occurrence's end follows from its start: DTEND keeps the master's length (whole days for an
/// all-day event, exact seconds otherwise), DURATION adds its days on the wall clock and its time exactly,
/// neither gives one day for an all-day event and no length otherwise. An end before the start is the start.
class Length {
public:
    Length(const IcsEvent& event, const vorna::Calendar& calendar) : event_(event), calendar_(calendar) {
        if (event.end && !event.start.is_date) {
            const auto start = IcsTime::instant(event.start, calendar);
            const auto end = IcsTime::instant(*event.end, calendar);
            // Stays empty when either instant cannot be found; `end` then gives the occurrence no
            // length.
            if (start && end) exact_ = *end - *start;
        }
    }

    // `wall` and `start` must be the same moment, as a reading and as an instant. An empty result
    // means the end could not be placed, and the callers drop the occurrence.
    std::optional<Date> end(const icaltimetype& wall, Date start) const {
        std::optional<Date> end = start;
        if (event_.duration) {
            const icaldurationtype& duration = *event_.duration;
            if (!duration.is_neg) {
                const int days = static_cast<int>(duration.weeks * 7 + duration.days);
                const double seconds = duration.hours * 3600.0 + duration.minutes * 60.0 + duration.seconds;
                // Days and hours part ways when the clocks change: PT36H is always 129600 seconds
                // after `start`, but P1DT12H first moves the reading to the same time next day,
                // then adds 43200 seconds.
                if (days == 0 && !wall.is_date) {
                    end = start + seconds;
                } else if (const auto dayEnd = IcsTime::instant(IcsTime::addingDays(wall, days), calendar_)) {
                    end = *dayEnd + seconds;
                } else {
                    return std::nullopt;
                }
            }
        } else if (event_.end) {
            if (wall.is_date) {
                // A master from 1 March to 4 March spans 3 days, so an occurrence on 10 March ends
                // at the start of 13 March, however many hours those days have.
                end = IcsTime::instant(
                    IcsTime::addingDays(wall, static_cast<int>(dayNumber(*event_.end) - dayNumber(event_.start))), calendar_);
            } else if (exact_) {
                end = start + *exact_;
            }
        } else if (wall.is_date) {
            end = IcsTime::instant(IcsTime::addingDays(wall, 1), calendar_);
        }
        if (!end) return std::nullopt;
        return std::max(*end, start);
    }

private:
    const IcsEvent& event_;
    const vorna::Calendar& calendar_;
    std::optional<double> exact_;
};

bool subDaily(icalrecurrencetype_frequency frequency) {
    return frequency == ICAL_HOURLY_RECURRENCE || frequency == ICAL_MINUTELY_RECURRENCE ||
           frequency == ICAL_SECONDLY_RECURRENCE;
}

std::int64_t unitSeconds(icalrecurrencetype_frequency frequency) {
    if (frequency == ICAL_HOURLY_RECURRENCE) return 3600;
    if (frequency == ICAL_MINUTELY_RECURRENCE) return 60;
    return 1;
}

/// An iterator over the rule that begins near the wall reading `low` rather than at DTSTART. For daily
/// and longer frequencies libical can move its start itself; for shorter ones it loses the step's phase
/// when it does, so the iterator starts instead at a DTSTART moved forward by whole steps, which keeps
/// every later occurrence where it was.
icalrecur_iterator* iteratorNear(const icalrecurrencetype& rule, const icaltimetype& start, std::int64_t low) {
    const std::int64_t first = IcsTime::naive(start);
    if (low > first) {
        if (subDaily(rule.freq)) {
            const std::int64_t step = unitSeconds(rule.freq) * std::max<std::int64_t>(1, rule.interval);
            // Stopping a whole step short keeps the moved start before `low`. For every 6 hours
            // the step is 21600; with `low` 100000 seconds after DTSTART, 100000 / 21600 - 1 = 3
            // steps, a start 64800 seconds on.
            const std::int64_t steps = (low - first) / step - 1;
            if (steps > 0) {
                icaltimetype moved = IcsTime::fromNaive(first + steps * step, false);
                moved.zone = start.zone;
                return icalrecur_iterator_new(rule, moved);
            }
        } else if (icalrecur_iterator* iterator = icalrecur_iterator_new(rule, start)) {
            icaltimetype near = IcsTime::fromNaive(low, start.is_date != 0);
            near.zone = start.zone;
            if (icalrecur_iterator_set_start(iterator, near)) return iterator;
            // When libical refuses the new start, a fresh iterator from DTSTART replaces this one;
            // the caller skips what lies before `low`, at the cost of more steps.
            icalrecur_iterator_free(iterator);
        }
    }
    return icalrecur_iterator_new(rule, start);
}

struct Candidate {
    icaltimetype wall;
    std::optional<icaltimetype> end;  ///< an RDATE period's own end
};

/// The master's occurrences, less the exceptions and the overridden ones.
void masterOccurrences(const IcsSeries& series, Date from, Date to, const vorna::Calendar& calendar,
                       const std::vector<Date>& overridden, std::vector<Occurrence>& out) {
    const IcsEvent& master = *series.master;
    // Wall readings of starts that can overlap the range, with room for any zone's offset.
    const std::int64_t low =
        static_cast<std::int64_t>(std::floor(from.secondsSince1970)) - series.span - 2 * IcsTime::wallSlack;
    const std::int64_t high = static_cast<std::int64_t>(std::ceil(to.secondsSince1970)) + IcsTime::wallSlack;
    // This is only a coarse filter on wall readings, both ends included; `overlaps` decides on
    // instants at the end.
    const auto inWindow = [&](const icaltimetype& wall) {
        const std::int64_t at = IcsTime::naive(wall);
        return at >= low && at <= high;
    };

    std::vector<Candidate> candidates;
    // DTSTART counts even when the rule does not produce it. When the rule does, the two share a
    // start and the later one is dropped below.
    if (inWindow(master.start)) candidates.push_back({master.start, std::nullopt});
    if (series.rule) {
        // Ending the rule at the range's end keeps each call of the iterator from walking past it.
        const icalrecurrencetype rule = IcsRuleCheck::limited(series.rule->value(), master.start, high);
        if (icalrecur_iterator* iterator = iteratorNear(rule, master.start, low)) {
            // Occurrences skipped for lying before `low` use up steps too, so the cap bounds the
            // work as well as the results.
            for (int step = 0; step < icsMaxRecurrenceSteps; ++step) {
                icaltimetype next = icalrecur_iterator_next(iterator);
                if (icaltime_is_null_time(next)) break;
                const std::int64_t at = IcsTime::naive(next);
                if (at > high) break;
                if (at < low) continue;
                next.zone = master.start.zone;
                candidates.push_back({next, std::nullopt});
            }
            icalrecur_iterator_free(iterator);
        }
    }
    for (const IcsExtraDate& extra : series.extraDates) {
        if (inWindow(extra.start)) candidates.push_back({extra.start, extra.end});
    }
    if (candidates.empty()) return;

    // Points into `candidates`, which must not grow from here on.
    std::vector<std::pair<Date, const Candidate*>> starts;
    starts.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
        if (const auto start = IcsTime::instant(candidate.wall, calendar)) starts.emplace_back(*start, &candidate);
    }
    // Equal starts keep the order DTSTART, rule, RDATE, and the first of them is the one kept.
    std::stable_sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<std::optional<Date>> exceptions;
    exceptions.reserve(series.exceptions.size());
    for (const icaltimetype& exception : series.exceptions) {
        // Stays index for index with `series.exceptions`; a DATE gets an empty entry because it is
        // compared by day.
        exceptions.push_back(exception.is_date ? std::nullopt : IcsTime::instant(exception, calendar));
    }
    const auto excluded = [&](const icaltimetype& wall, Date start) {
        for (std::size_t i = 0; i < exceptions.size(); ++i) {
            // A DATE exception on 5 March removes both a 09:00 and an 18:00 occurrence of that
            // day; a timed one removes only its own instant, in whichever zone it was written.
            if (series.exceptions[i].is_date ? sameDay(series.exceptions[i], wall) : exceptions[i] == start) return true;
        }
        return false;
    };

    const Length length(master, calendar);
    std::optional<Date> previous;
    for (const auto& [start, candidate] : starts) {
        if (previous == start) continue;
        // Set before the exclusion tests, so a duplicate of a removed start is skipped as well.
        previous = start;
        if (excluded(candidate->wall, start)) continue;
        if (std::find(overridden.begin(), overridden.end(), start) != overridden.end()) continue;
        const std::optional<Date> end = candidate->end ? IcsTime::instant(*candidate->end, calendar)
                                                       : length.end(candidate->wall, start);
        if (!end) continue;
        // `Length` already keeps its end from preceding the start; an RDATE period's own end needs
        // it here.
        const Date last = std::max(*end, start);
        if (overlaps(start, last, from, to)) {
            // The occurrence points at the master inside `series`, which must outlive `out`'s use
            // of it.
            out.push_back({&master, start, last, start, candidate->wall.is_date != 0});
        }
    }
}

}  // namespace

bool overlaps(const Occurrence& occurrence, vorna::Date from, vorna::Date to) {
    return overlaps(occurrence.start, occurrence.end, from, to);
}

void append(const IcsSeries& series, vorna::Date from, vorna::Date to, const vorna::Calendar& calendar,
            std::vector<Occurrence>& out) {
    const auto fromSeconds = static_cast<std::int64_t>(std::floor(from.secondsSince1970));
    const auto toSeconds = static_cast<std::int64_t>(std::ceil(to.secondsSince1970));
    if (series.latest < fromSeconds - IcsTime::wallSlack || series.earliest > toSeconds + IcsTime::wallSlack) return;
    // Returning here drops the overrides along with the master.
    if (series.master && series.master->cancelled) return;

    std::vector<Date> overridden;
    std::vector<std::optional<Date>> originals;
    // Every override must carry a RECURRENCE-ID. Cancelled ones are collected too, which is what
    // removes their occurrence from the master's.
    for (const IcsEvent& change : series.overrides) {
        originals.push_back(IcsTime::instant(*change.recurrenceId, calendar));
        if (originals.back()) overridden.push_back(*originals.back());
    }
    if (series.master) masterOccurrences(series, from, to, calendar, overridden, out);

    // Overrides are tested by their own times: one moved from 5 to 12 March appears in a range
    // holding only the 12th, with the 5th as `original`. They follow the master's occurrences, so
    // `out` is not sorted by start overall.
    for (std::size_t i = 0; i < series.overrides.size(); ++i) {
        const IcsEvent& change = series.overrides[i];
        if (change.cancelled) continue;
        const auto start = IcsTime::instant(change.start, calendar);
        if (!start) continue;
        // The length comes from the override's own DTEND or DURATION, not from the master's.
        const auto end = Length(change, calendar).end(change.start, *start);
        if (!end || !overlaps(*start, *end, from, to)) continue;
        out.push_back({&change, *start, *end, originals[i].value_or(*start), change.start.is_date != 0});
    }
}

}  // namespace IcsRecurrence
