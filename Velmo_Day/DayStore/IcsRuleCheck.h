// IcsRuleCheck: how much work libical's recurrence iterator spends on a rule, judged before it runs.
#pragma once

#include <libical/ical.h>

#include <cstdint>

/// libical's iterator (3.0) walks every time step of a rule's frequency and tests each against the rule's
/// filters, with no bound but UNTIL and the year 2582 inside one call; for monthly and yearly rules it
/// looks for a month or year with a matching day up to the year 20000, or without end. So a rule whose
/// filters rarely or never match stalls whoever calls it. Its callers keep every walk bounded with these:
/// an UNTIL no later than where they stop looking (`limited`), a distance that a budget of steps covers
/// (`reach`), and a monthly or yearly rule handed to libical only when some month or year is known to match
/// (`periodsMatch`).
namespace IcsRuleCheck {

/// The time steps libical's iterator takes per day of wall time, matching or not: the frequency's steps
/// (a list of the frequency's own unit replaces its interval, as libical has it) times the times of day the
/// rule lists. For monthly and yearly rules an upper bound (every day a matching one).
double stepsPerDay(const icalrecurrencetype& rule);

/// The wall seconds the iterator covers in `steps` steps of the rule.
std::int64_t reach(const icalrecurrencetype& rule, std::int64_t steps);

/// The rule with its UNTIL at the wall reading `limit` (naive seconds, read in `start`'s zone and value type)
/// when it has none or a later one; libical checks UNTIL at every step, so no call walks past `limit`.
icalrecurrencetype limited(icalrecurrencetype rule, const icaltimetype& start, std::int64_t limit);

/// Whether a rule's months or years ever hold a day it selects.
enum class Periods {
    match,    ///< some do, or the rule's steps are bounded by UNTIL anyway
    never,    ///< none does: the rule has no occurrence after its start
    unknown,  ///< this check cannot tell, so libical must not be asked either
};

/// For a monthly or yearly rule: whether some month or year that libical's iterator visits from `start` has
/// a day the rule selects (the Gregorian calendar repeats every 400 years, so those are enough). A rule in
/// another calendar scale is judged only without any day filter (then it matches), and a start that is no
/// day of the calendar is unknown. `match` for every other frequency: its steps are bounded by UNTIL.
Periods periodsMatch(const icalrecurrencetype& rule, const icaltimetype& start);

}  // namespace IcsRuleCheck
