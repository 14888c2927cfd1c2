// IcsTime: iCalendar time values (DATE, floating, UTC, zoned) as wall readings and as instants.
#pragma once

#include "VornaCore/base/Date.h"

#include <libical/ical.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {
class Calendar;
}

/// A value keeps the wall reading of the file and its anchor in `zone`: none for a DATE or a floating
/// time, libical's UTC zone for "Z" times, else a zone from the system database or the item's VTIMEZONE.
namespace IcsTime {

/// The zone database name a TZID stands for, when it has the form of one. libical opens the file of that
/// name below its zoneinfo folder, so a TZID such as "../../dev/stdin" must never reach it: names are
/// segments of letters, digits, "_", "-" and "+" joined by "/", as every IANA zone name is, and libical's
/// "/freeassociation.sourceforge.net/" prefixes are taken off. Every look-up in the zone database goes through
/// it, never through libical's getters that resolve a TZID themselves.
std::optional<std::string> systemZoneName(std::string_view tzid);

/// Instants lie within this distance of their wall reading taken as UTC: no zone is a day away from UTC.
inline constexpr std::int64_t wallSlack = 2 * 86400;

/// The wall reading as seconds, as if it were UTC; only for comparing and windowing readings.
std::int64_t naive(const icaltimetype& time);
/// The reading for naive seconds, with the date flag given and no zone.
icaltimetype fromNaive(std::int64_t seconds, bool isDate);
/// `time` moved by whole days on the wall clock, keeping its zone and date flag.
icaltimetype addingDays(const icaltimetype& time, int days);

/// The instant of a value: a DATE at the start of its day in `calendar`, a floating time at its wall
/// reading in `calendar`'s zone, a zoned time by its zone's rules. A reading a zone skips (clocks going
/// forward) counts with the offset before the gap, so it lands as far after the gap as it lay in it; a
/// reading that occurs twice takes the first.
std::optional<vorna::Date> instant(const icaltimetype& time, const vorna::Calendar& calendar);

/// A zoned time as the reading of the UTC clock at its instant (by the rules of `instant`); a DATE, a floating
/// or a UTC time as it is.
icaltimetype inUtc(const icaltimetype& time);

}  // namespace IcsTime
