// IcsTime: iCalendar time values (DATE, floating, UTC, zoned) as wall readings and as instants.
#include "Velmo_Day/DayStore/IcsTime.h"

#include "VornaCore/base/Calendar.h"

#include <algorithm>

namespace IcsTime {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil algorithms), so
// windowing never calls into a time library.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void civilFromDays(std::int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2));
}

std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

const icaltimezone* utc() {
    return icaltimezone_get_utc_timezone();
}

/// The last instant of the last year whose transitions libical keeps (2582 in libical 3). Asked about any later
/// instant, libical builds all of the zone's transitions again on every look-up (milliseconds each, per zone
/// and per call), only to answer with the offset in force at the end of that year; asking about that instant
/// gives the same answer from the transitions it keeps, so a series ending centuries ahead costs nothing more.
constexpr std::int64_t lastCoveredSecond = 19'344'441'599;  // 2582-12-31T23:59:59Z

int offsetAt(const icaltimezone* zone, std::int64_t utcSeconds) {
    icaltimetype at = fromNaive(std::min(utcSeconds, lastCoveredSecond), false);
    int daylight = 0;
    return icaltimezone_get_utc_offset_of_utc_time(const_cast<icaltimezone*>(zone), &at, &daylight);
}

/// The instant of a UTC or zoned reading.
vorna::Date fixedInstant(const icaltimetype& time) {
    const std::int64_t wall = naive(time);
    if (time.zone == utc()) return vorna::Date::fromSince1970(static_cast<double>(wall));
    // The reading's instant is wall - offset for an offset in force around it; a day either side covers
    // every zone, and a change of offset lies between the two probes when the reading is near one.
    const int before = offsetAt(time.zone, wall - 86400);
    const int after = offsetAt(time.zone, wall + 86400);
    if (before == after) return vorna::Date::fromSince1970(static_cast<double>(wall - before));
    const bool beforeFits = offsetAt(time.zone, wall - before) == before;
    const bool afterFits = offsetAt(time.zone, wall - after) == after;
    std::int64_t seconds = wall - before;  // also the skipped-reading rule: the offset before the gap
    if (beforeFits && afterFits) seconds = std::min(wall - before, wall - after);
    else if (afterFits) seconds = wall - after;
    return vorna::Date::fromSince1970(static_cast<double>(seconds));
}

}  // namespace

std::int64_t naive(const icaltimetype& time) {
    const std::int64_t days = daysFromCivil(time.year, static_cast<unsigned>(time.month), static_cast<unsigned>(time.day));
    if (time.is_date) return days * 86400;
    return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

icaltimetype fromNaive(std::int64_t seconds, bool isDate) {
    icaltimetype result = icaltime_null_time();
    const std::int64_t days = floorDiv(seconds, 86400);
    civilFromDays(days, result.year, result.month, result.day);
    result.is_date = isDate ? 1 : 0;
    if (!isDate) {
        const auto rest = static_cast<int>(seconds - days * 86400);
        result.hour = rest / 3600;
        result.minute = rest / 60 % 60;
        result.second = rest % 60;
    }
    return result;
}

icaltimetype addingDays(const icaltimetype& time, int days) {
    icaltimetype result = fromNaive(naive(time) + std::int64_t{days} * 86400, time.is_date != 0);
    result.zone = time.zone;
    return result;
}

std::optional<vorna::Date> instant(const icaltimetype& time, const vorna::Calendar& calendar) {
    if (time.is_date) return calendar.date(time.year, time.month, time.day);
    if (time.zone == nullptr) {
        return calendar.date(time.year, time.month, time.day, time.hour, time.minute, time.second);
    }
    return fixedInstant(time);
}

icaltimetype inUtc(const icaltimetype& time) {
    if (time.is_date || time.zone == nullptr || time.zone == utc()) return time;
    icaltimetype result = fromNaive(static_cast<std::int64_t>(fixedInstant(time).secondsSince1970), false);
    result.zone = utc();
    return result;
}

std::optional<std::string> systemZoneName(std::string_view tzid) {
    for (const std::string_view prefix : {"/freeassociation.sourceforge.net/Tzfile/", "/freeassociation.sourceforge.net/"}) {
        if (tzid.substr(0, prefix.size()) == prefix) {
            tzid.remove_prefix(prefix.size());
            break;
        }
    }
    if (tzid.empty() || tzid.size() > 64 || tzid.front() == '/' || tzid.back() == '/') return std::nullopt;
    char previous = '/';
    for (const char c : tzid) {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '+';
        if (!word && !(c == '/' && previous != '/')) return std::nullopt;
        previous = c;
    }
    return std::string(tzid);
}

}  // namespace IcsTime
