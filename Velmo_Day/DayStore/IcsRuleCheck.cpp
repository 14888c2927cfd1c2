// IcsRuleCheck: how much work libical's recurrence iterator spends on a rule, judged before it runs.
#include "Velmo_Day/DayStore/IcsRuleCheck.h"

#include "Velmo_Day/DayStore/IcsTime.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>
#include <vector>

namespace IcsRuleCheck {
namespace {

// ---- the rule's lists ---------------------------------------------------------------------------------

struct List {
    const short* values;
    int size;

    List(const short* array, int capacity) : values(array), size(0) {
        while (size < capacity && array[size] != ICAL_RECURRENCE_ARRAY_MAX) ++size;
    }
    bool given() const { return size > 0; }
    bool has(int value) const { return std::find(values, values + size, value) != values + size; }
    const short* begin() const { return values; }
    const short* end() const { return values + size; }
};

struct Lists {
    List seconds, minutes, hours, days, monthDays, yearDays, weeks, months, positions;

    explicit Lists(const icalrecurrencetype& rule)
        : seconds(rule.by_second, ICAL_BY_SECOND_SIZE), minutes(rule.by_minute, ICAL_BY_MINUTE_SIZE),
          hours(rule.by_hour, ICAL_BY_HOUR_SIZE), days(rule.by_day, ICAL_BY_DAY_SIZE),
          monthDays(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE), yearDays(rule.by_year_day, ICAL_BY_YEARDAY_SIZE),
          weeks(rule.by_week_no, ICAL_BY_WEEKNO_SIZE), months(rule.by_month, ICAL_BY_MONTH_SIZE),
          positions(rule.by_set_pos, ICAL_BY_SETPOS_SIZE) {}
};

int countOr1(const List& list) {
    return list.given() ? list.size : 1;
}

// ---- the Gregorian calendar -----------------------------------------------------------------------------

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int month, int year) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

int daysInYear(int year) {
    return leap(year) ? 366 : 365;
}

int dayOfYear(int year, int month, int day) {
    int total = day;
    for (int m = 1; m < month; ++m) total += daysInMonth(m, year);
    return total;
}

/// 1 (Sunday) to 7 (Saturday), as libical numbers weekdays.
int weekday(int year, int dayInYear) {
    const int y = year - 1;
    const long long days = 365LL * y + y / 4 - y / 100 + y / 400 + dayInYear;  // 1 January of year 1 is a Monday
    return static_cast<int>(days % 7) + 1;
}

/// Weeks in the year as libical counts them: 53 when it starts on a Thursday, or on a Wednesday in a leap year.
int weeksInYear(int year) {
    const int first = weekday(year, 1);
    return first == 5 || (first == 4 && leap(year)) ? 53 : 52;
}

int weekNumber(int year, int dayInYear, int weekStart) {
    int dow = weekday(year, dayInYear) - (weekStart - 1);
    if (dow <= 0) dow += 7;
    const int week = (dayInYear - dow + 10) / 7;
    if (week < 1) return weeksInYear(year - 1);
    if (week > weeksInYear(year)) return 1;
    return week;
}

// ---- the days libical expands in one month or year --------------------------------------------------------

/// Days of a year (index = day of the year) that a month's or a year's expansion selects.
using Days = std::vector<char>;

class Period {
public:
    Period(const icalrecurrencetype& rule, const icaltimetype& start) : rule_(rule), lists_(rule), start_(start) {}

    bool monthMatches(int year, int month) const {
        Days days(daysInYear(year) + 1, 0);
        int total = monthDays(days, year, month);
        if (lists_.days.given()) total = weekdays(days, year, month, lists_.monthDays.given());
        return selected(days, total, dayOfYear(year, month, 1), dayOfYear(year, month, daysInMonth(month, year)));
    }

    bool yearMatches(int year) const {
        const int length = daysInYear(year);
        Days days(length + 1, 0);
        int total = 0;
        if (lists_.yearDays.given()) {
            // libical refuses these combinations.
            if (lists_.weeks.given() || lists_.months.given() || lists_.monthDays.given()) return false;
            for (const short value : lists_.yearDays) {
                int day = value < 0 ? length + 1 + value : value;
                if (std::abs(value) > length) {
                    if (rule_.skip == ICAL_SKIP_OMIT) continue;
                    // SKIP=FORWARD takes a day before the year to its first, BACKWARD one after it to its
                    // last; the others move into the year next to it.
                    day = rule_.skip == ICAL_SKIP_FORWARD ? (value < 0 ? 1 : 0) : (value > 0 ? length : 0);
                }
                if (day >= 1 && day <= length) days[day] = 1;
                ++total;
            }
        } else if (lists_.weeks.given()) {
            if (lists_.monthDays.given() || (lists_.months.given() && !lists_.days.given())) return false;
            // Without BYDAY libical places a week's day by DTSTART's in a way that often finds none, and it
            // numbers the week of a numbered weekday its own way: such rules count as ones that never match.
            if (!lists_.days.given()) return false;
            if (std::any_of(lists_.days.begin(), lists_.days.end(), [](short day) { return std::abs(day) > 7; })) {
                return false;
            }
        } else if (lists_.months.given()) {
            for (const short month : lists_.months) {
                if (month >= 1 && month <= 12) total += monthDays(days, year, month);
            }
        } else {
            total = monthDays(days, year, start_.month);
        }
        if (lists_.days.given()) {
            const bool limiting = lists_.yearDays.given() || lists_.monthDays.given();
            if (lists_.months.given()) {
                total = 0;
                for (const short month : lists_.months) {
                    if (month >= 1 && month <= 12) total += weekdays(days, year, month, limiting);
                }
            } else {
                total = weekdaysIn(days, year, 1, length, limiting);
            }
        }
        return selected(days, total, 1, length);
    }

private:
    /// Marks the BYMONTHDAY days (DTSTART's day without them) of the month; gives how many libical counts.
    /// A day the month lacks is left out (SKIP=OMIT), or moved to the month's first or last day or into the
    /// month next to it (FORWARD, BACKWARD); a day moved out of the month is not marked, which can only
    /// make a match less likely, the safe side.
    int monthDays(Days& days, int year, int month) const {
        const int length = daysInMonth(month, year);
        const int first = dayOfYear(year, month, 1) - 1;
        int total = 0;
        const auto mark = [&](int value) {
            int day = value < 0 ? length + 1 + value : value;
            if (std::abs(value) > length || value == 0) {
                if (rule_.skip == ICAL_SKIP_OMIT) return;
                day = rule_.skip == ICAL_SKIP_FORWARD ? (value < 0 ? 1 : 0) : (value > 0 ? length : 0);
            }
            if (day >= 1) days[first + day] = 1;
            ++total;
        };
        if (lists_.monthDays.given()) {
            for (const short value : lists_.monthDays) mark(value);
        } else {
            mark(start_.day);
        }
        return total;
    }

    int weekdays(Days& days, int year, int month, bool limiting) const {
        return weekdaysIn(days, year, dayOfYear(year, month, 1), dayOfYear(year, month, daysInMonth(month, year)),
                          limiting);
    }

    /// Applies BYDAY to the days [first, last] of the year, a numbered weekday counting within that span:
    /// limiting keeps the marked days that it selects, else it selects the days afresh. Gives how many remain.
    int weekdaysIn(Days& days, int year, int first, int last, bool limiting) const {
        Days chosen(days.size(), 0);
        const int firstDow = weekday(year, first);
        const int lastDow = weekday(year, last);
        for (const short value : lists_.days) {
            const int dow = std::abs(value) % 8;
            const int position = (std::abs(value) - dow) / 8 * (value < 0 ? -1 : 1);
            const int firstMatch = first + (dow + 7 - firstDow) % 7;
            const int lastMatch = last - (lastDow + 7 - dow) % 7;
            if (position == 0) {
                // libical numbers the weeks of the later days by counting on from the first, past the year's end.
                int week = weekNumber(year, firstMatch, rule_.week_start);
                for (int day = firstMatch; day <= last; day += 7) choose(chosen, year, day, week++);
            } else {
                const int day = position > 0 ? firstMatch + (position - 1) * 7 : lastMatch + (position + 1) * 7;
                if (day >= firstMatch && day <= lastMatch) choose(chosen, year, day, weekNumber(year, day, rule_.week_start));
            }
        }
        int total = 0;
        for (int day = first; day <= last; ++day) {
            days[day] = limiting ? (days[day] && chosen[day]) : chosen[day];
            total += days[day];
        }
        return total;
    }

    void choose(Days& chosen, int year, int day, int number) const {
        if (lists_.weeks.given()) {
            const int weeks = weeksInYear(year);
            const bool listed = std::any_of(lists_.weeks.begin(), lists_.weeks.end(),
                                            [&](short week) { return (week < 0 ? week + weeks + 1 : week) == number; });
            if (!listed) return;
        }
        chosen[day] = 1;
    }

    /// Whether a day of [first, last] remains once BYSETPOS has picked from the `total` days selected.
    bool selected(const Days& days, int total, int first, int last) const {
        int seen = 0;
        for (int day = first; day <= last; ++day) {
            if (!days[day]) continue;
            if (!lists_.positions.given() || lists_.positions.has(seen + 1) || lists_.positions.has(seen - total)) {
                return true;
            }
            ++seen;
        }
        return false;
    }

    const icalrecurrencetype& rule_;
    Lists lists_;
    const icaltimetype& start_;
};

bool gregorian(const icalrecurrencetype& rule) {
    return !rule.rscale || strcasecmp(rule.rscale, "GREGORIAN") == 0;
}

}  // namespace

double stepsPerDay(const icalrecurrencetype& rule) {
    const Lists lists(rule);
    const double interval = std::max<int>(1, rule.interval);
    const double seconds = countOr1(lists.seconds);
    const double minutes = countOr1(lists.minutes);
    const double hours = countOr1(lists.hours);
    switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
        return lists.seconds.given() ? 1440.0 * seconds : 86400.0 / interval;
    case ICAL_MINUTELY_RECURRENCE:
        return (lists.minutes.given() ? 24.0 * minutes : 1440.0 / interval) * seconds;
    case ICAL_HOURLY_RECURRENCE:
        return (lists.hours.given() ? hours : 24.0 / interval) * minutes * seconds;
    case ICAL_DAILY_RECURRENCE:
        return hours * minutes * seconds / interval;
    case ICAL_WEEKLY_RECURRENCE:
        return countOr1(lists.days) * hours * minutes * seconds / (7.0 * interval);
    default:
        return hours * minutes * seconds;
    }
}

std::int64_t reach(const icalrecurrencetype& rule, std::int64_t steps) {
    // Beyond this libical stops anyway (the year 2582).
    constexpr double far = 1000.0 * 366 * 86400;
    return static_cast<std::int64_t>(std::min(far, static_cast<double>(steps) / stepsPerDay(rule) * 86400.0));
}

icalrecurrencetype limited(icalrecurrencetype rule, const icaltimetype& start, std::int64_t limit) {
    if (icaltime_is_null_time(rule.until) || IcsTime::naive(rule.until) > limit) {
        rule.until = IcsTime::fromNaive(limit, start.is_date != 0);
        rule.until.zone = start.zone;
    }
    return rule;
}

Periods periodsMatch(const icalrecurrencetype& rule, const icaltimetype& start) {
    if (rule.freq != ICAL_MONTHLY_RECURRENCE && rule.freq != ICAL_YEARLY_RECURRENCE) return Periods::match;
    // libical keeps the digits of a date as they come ("13569803" is month 98 of 1356): a start that names no
    // day of the calendar starts no period libical could be trusted with.
    if (start.month < 1 || start.month > 12 || start.day < 1 || start.day > daysInMonth(start.month, start.year)) {
        return Periods::unknown;
    }
    const Lists lists(rule);
    if (!gregorian(rule)) {
        // Months and days of another scale (a leap month "5L" of the Hebrew calendar) are not reckoned here.
        const bool filtered = lists.months.given() || lists.monthDays.given() || lists.yearDays.given() ||
                              lists.weeks.given() || lists.days.given() || lists.positions.given();
        return filtered ? Periods::unknown : Periods::match;
    }
    const int interval = std::max<int>(1, rule.interval);
    const Period period(rule, start);
    if (rule.freq == ICAL_YEARLY_RECURRENCE) {
        for (int i = 0; i < 400; ++i) {
            if (period.yearMatches(start.year + i * interval)) return Periods::match;
        }
        return Periods::never;
    }
    const long long first = start.year * 12LL + start.month - 1;
    for (long long i = 0; i < 4800; ++i) {
        const long long index = first + i * interval;
        const int year = static_cast<int>(index / 12);
        const int month = static_cast<int>(index % 12) + 1;
        if (lists.months.given() && !lists.months.has(month)) continue;
        if (period.monthMatches(year, month)) return Periods::match;
    }
    return Periods::never;
}

}  // namespace IcsRuleCheck
