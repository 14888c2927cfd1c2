// Calendar: day, week and month arithmetic in one time zone and locale, over ICU's Gregorian calendar.
#pragma once

#include "VornaCore/base/Date.h"

#include <unicode/uversion.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace vorna {

/// Every day, month and week boundary of the system comes from one of these; no code steps days as
/// 86400 seconds. A Calendar keeps a working ICU calendar, so one value must not be used by two threads
/// at once: give each thread its own copy.
class Calendar {
public:
    enum class Unit { year, month, weekOfYear, day, hour, minute, second };
    /// `weekday` runs 1 = Sunday to 7 = Saturday; `month` 1 to 12.
    enum class Component { year, month, day, weekday, weekOfYear, hour, minute, second };

    /// A Gregorian calendar in the IANA zone (an unknown id falls back to UTC) and the locale
    /// ("ru_RU", "he_IL"), whose week rules (first weekday, minimal days in the first week) it takes.
    Calendar(std::string_view zoneId, std::string_view locale);
    /// The user's zone (TZ, /etc/localtime) and time locale (LC_ALL, LC_TIME, LANG), read anew each call.
    static Calendar current();
    /// The IANA name of the zone that `tz` (the TZ variable: a name, or the path of a zone file, either with or
    /// without the C library's leading ':') names, or else the zone file `localtime` leads to; empty when
    /// neither names a zone ICU knows. A path counts by its part after "zoneinfo/", past symbolic links and the
    /// database's "posix/" and "right/" copies.
    static std::string zoneFromEnvironment(const char* tz,
                                           const std::filesystem::path& localtime = "/etc/localtime");

    Calendar(const Calendar& other);
    Calendar& operator=(const Calendar& other);
    Calendar(Calendar&&) noexcept;
    Calendar& operator=(Calendar&&) noexcept;
    ~Calendar();

    std::string zoneId() const;
    const std::string& locale() const { return locale_; }
    int firstWeekday() const;
    int minimalDaysInFirstWeek() const;
    void setFirstWeekday(int weekday);
    void setMinimalDaysInFirstWeek(int days);

    /// The first instant of the day holding `date` (not always midnight where a zone skips it).
    Date startOfDay(Date date) const;
    /// The day, week, month or year holding `date`, as [start, next start); absent for other units.
    std::optional<DateInterval> interval(Unit unit, Date date) const;
    int component(Component component, Date date) const;
    /// `date` moved by `value` units without wrapping (31 January + 1 month = end of February);
    /// wall time is kept across daylight-saving changes. Absent when the result is out of range.
    std::optional<Date> adding(Unit unit, int value, Date date) const;
    bool isSameDay(Date a, Date b) const;
    /// Both instants lie in the same unit (year, month, weekOfYear or day).
    bool isSame(Unit unit, Date a, Date b) const;
    /// The instant at hour:minute:second on the day of `day`. A time the day skips (clocks going forward)
    /// moves to the first instant after the gap; a time that occurs twice takes the first occurrence.
    std::optional<Date> settingTime(int hour, int minute, int second, Date day) const;
    /// The instant of a wall-clock reading, with the same rules for skipped and repeated times.
    std::optional<Date> date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) const;

private:
    Calendar(std::unique_ptr<icu::Calendar> calendar, std::string locale);
    icu::Calendar& at(Date date) const;

    std::unique_ptr<icu::Calendar> calendar_;
    std::string locale_;
};

}  // namespace vorna
