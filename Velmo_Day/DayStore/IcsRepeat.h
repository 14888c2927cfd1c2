// IcsRepeat: whether an event or a to-do repeats, decided once for the list and for the writer.
#pragma once

#include <libical/ical.h>

/// The list and the writer must agree on whether an item repeats: a reminder listed as a single one but
/// refused as repeating when ticked (or the other way round, ticked off as single while other programs still
/// repeat it) leaves the user no way to understand either.
namespace IcsRepeat {

enum class Kind {
    none,        ///< no RRULE
    rule,        ///< an RRULE libical read; whether it can be expanded is its users' question
    unreadable,  ///< an RRULE libical could not read, or read as no frequency: it repeats for other programs
};

struct Repeat {
    Kind kind = Kind::none;
    /// The rule as libical read it; only for `Kind::rule`.
    icalrecurrencetype rule{};

    bool repeats() const { return kind != Kind::none; }
};

/// The component's first RRULE. libical drops a rule it cannot parse and leaves an X-LIC-ERROR naming the
/// property in its place; that counts as a rule, unreadable.
Repeat of(icalcomponent* component);

}  // namespace IcsRepeat
