// Calendar: ICU's Gregorian calendar behind the operations the calendar model needs.
#include "VornaCore/base/Calendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace vorna {
namespace {

// ICU's UDate counts milliseconds since 1970 while Date holds seconds: `at` multiplies by this on
// the way in, and every method that returns a computed Date divides by it.
constexpr double msPerSecond = 1000.0;

// UCAL_MONTH counts from 0, so a month read through this mapping still needs the shift that
// `component` applies.
UCalendarDateFields field(Calendar::Component component) {
    switch (component) {
    case Calendar::Component::year: return UCAL_YEAR;
    case Calendar::Component::month: return UCAL_MONTH;
    case Calendar::Component::day: return UCAL_DATE;
    case Calendar::Component::weekday: return UCAL_DAY_OF_WEEK;
    case Calendar::Component::weekOfYear: return UCAL_WEEK_OF_YEAR;
    case Calendar::Component::hour: return UCAL_HOUR_OF_DAY;
    case Calendar::Component::minute: return UCAL_MINUTE;
    case Calendar::Component::second: return UCAL_SECOND;
    }
    return UCAL_DATE;
}

UCalendarDateFields field(Calendar::Unit unit) {
    switch (unit) {
    case Calendar::Unit::year: return UCAL_YEAR;
    case Calendar::Unit::month: return UCAL_MONTH;
    case Calendar::Unit::weekOfYear: return UCAL_WEEK_OF_YEAR;
    case Calendar::Unit::day: return UCAL_DATE;
    case Calendar::Unit::hour: return UCAL_HOUR_OF_DAY;
    case Calendar::Unit::minute: return UCAL_MINUTE;
    case Calendar::Unit::second: return UCAL_SECOND;
    }
    return UCAL_DATE;
}

// "ru_RU.UTF-8@euro" -> "ru_RU"; "C" and "POSIX" mean no preference.
std::string localeFromEnvironment() {
    // The first variable that is set and not empty decides, in the C library's own order of
    // precedence; an empty one counts as unset.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string locale(value);
        // The cut comes before the comparison below, so "C.UTF-8" is also recognised as "C". With
        // neither mark present the whole value is kept.
        locale = locale.substr(0, locale.find_first_of(".@"));
        // Returns instead of trying the next variable: LC_ALL=C with LANG=ru_RU gives en_US.
        if (locale == "C" || locale == "POSIX") return "en_US";
        return locale;
    }
    return "en_US";
}

/// Whether ICU's zone database has `id`.
bool knownZone(const std::string& id) {
    if (id.empty()) return false;
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    icu::UnicodeString found;
    zone->getID(found);
    return found != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID, -1, US_INV);
}

/// The zone name of a zone file: its real path's part after "zoneinfo/", without "posix/" or "right/".
std::string zoneOfFile(const std::filesystem::path& file) {
    std::error_code error;
    // With an error code, canonical reports a missing file or a broken link instead of throwing;
    // the position below then becomes npos and the name comes back empty.
    const std::string real = std::filesystem::canonical(file, error).string();
    constexpr std::string_view database = "/zoneinfo/";
    const std::size_t at = error ? std::string::npos : real.find(database);
    if (at == std::string::npos) return {};
    // "/usr/share/zoneinfo/posix/Europe/Berlin" gives "posix/Europe/Berlin" here and
    // "Europe/Berlin" after the loop.
    std::string name = real.substr(at + database.size());
    for (const std::string_view copy : {"posix/", "right/"}) {
        if (name.starts_with(copy)) name.erase(0, copy.size());
    }
    return name;
}

}  // namespace

Calendar::Calendar(std::unique_ptr<icu::Calendar> calendar, std::string locale)
    : calendar_(std::move(calendar)), locale_(std::move(locale)) {
    // Out-of-range fields roll over instead of failing: hour 24 is midnight of the next day. The
    // skipped-time option below works only in lenient mode, so both must stay together.
    calendar_->setLenient(true);
    // With clocks going from 02:00 to 03:00, a request for 02:30 gives 03:00. `startOfDay` relies
    // on this where midnight itself is skipped.
    calendar_->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
}

Calendar::Calendar(std::string_view zoneId, std::string_view locale)
    : Calendar(
          [&] {
              UErrorCode status = U_ZERO_ERROR;
              icu::Locale icuLocale(std::string(locale).c_str());
              auto zone = std::unique_ptr<icu::TimeZone>(
                  icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(zoneId.data(),
                                                                                              zoneId.size()))));
              // The ICU calendar adopts the zone, hence `release`; keeping ownership here would
              // delete it twice.
              auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), icuLocale, status);
              if (U_FAILURE(status)) {
                  status = U_ZERO_ERROR;
                  // `calendar_` must never start out null, since the methods use it unchecked.
                  // getGMT returns a shared zone, so the new calendar is given a clone to own.
                  // `locale()` still reports the requested name after this fallback.
                  calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(),
                                                                      icu::Locale::getRoot(), status);
              }
              return std::unique_ptr<icu::Calendar>(std::move(calendar));
          }(),
          std::string(locale)) {}

std::string Calendar::zoneFromEnvironment(const char* tz, const std::filesystem::path& localtime) {
    if (tz != nullptr && *tz != '\0') {
        std::string value(tz);
        if (value.starts_with(':')) value.erase(0, 1);
        // Only a value that starts with '/' once the colon is gone is looked up as a file;
        // anything else is taken as a zone name.
        std::string id = value.starts_with('/') ? zoneOfFile(value) : value;
        // A TZ value ICU does not know falls through to the `localtime` file rather than turning
        // into UTC.
        if (knownZone(id)) return id;
    }
    std::string id = zoneOfFile(localtime);
    return knownZone(id) ? id : std::string();
}

Calendar Calendar::current() {
    // ICU reads a zone name from TZ, but takes a path there ("TZ=:/etc/localtime", a common setting) for the
    // name of a zone it does not know, which would be UTC.
    const std::string named = zoneFromEnvironment(std::getenv("TZ"));
    if (!named.empty()) return Calendar(named, localeFromEnvironment());
    // Reached when neither TZ nor the zone file gave a known name; ICU then does its own
    // detection, and the caller owns the zone it returns.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    zone->getID(id);
    std::string zoneId;
    id.toUTF8String(zoneId);
    return Calendar(zoneId, localeFromEnvironment());
}

// The clone carries the zone, the week rules and the wall-time options, and shares no working
// state with the original, which is what lets each thread use its own copy.
Calendar::Calendar(const Calendar& other)
    : calendar_(other.calendar_->clone()), locale_(other.locale_) {}

Calendar& Calendar::operator=(const Calendar& other) {
    if (this != &other) {
        calendar_.reset(other.calendar_->clone());
        locale_ = other.locale_;
    }
    return *this;
}

// Defaulted here because the header only forward-declares icu::Calendar, and unique_ptr needs the
// full type to delete it. A moved-from Calendar has a null `calendar_`: assign to it or destroy it
// before any other use.
Calendar::Calendar(Calendar&&) noexcept = default;
Calendar& Calendar::operator=(Calendar&&) noexcept = default;
Calendar::~Calendar() = default;

std::string Calendar::zoneId() const {
    icu::UnicodeString id;
    calendar_->getTimeZone().getID(id);
    std::string result;
    id.toUTF8String(result);
    return result;
}

int Calendar::firstWeekday() const {
    UErrorCode status = U_ZERO_ERROR;
    return calendar_->getFirstDayOfWeek(status);
}

int Calendar::minimalDaysInFirstWeek() const { return calendar_->getMinimalDaysInFirstWeek(); }

void Calendar::setFirstWeekday(int weekday) {
    // Wraps any number into 1 to 7: 8 becomes 1, and 0 becomes 7. The inner + 7 is needed because
    // % keeps the sign of a negative operand.
    calendar_->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(((weekday - 1) % 7 + 7) % 7 + 1));
}

void Calendar::setMinimalDaysInFirstWeek(int days) {
    // Clamped before the narrowing cast, since 256 would otherwise become 0.
    calendar_->setMinimalDaysInFirstWeek(static_cast<uint8_t>(days < 1 ? 1 : days > 7 ? 7 : days));
}

// Moves the one working calendar, although the method is const. The reference shows `date` only
// until the next method that sets the calendar, so read what you need before calling another.
icu::Calendar& Calendar::at(Date date) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(date.secondsSince1970 * msPerSecond, status);
    return *calendar_;
}

Date Calendar::startOfDay(Date date) const {
    return settingTime(0, 0, 0, date).value_or(date);
}

std::optional<Date> Calendar::settingTime(int hour, int minute, int second, Date day) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar& calendar = at(day);
    // The date fields must be read before `clear` wipes them. The extended year is a single signed
    // count, so no era has to be carried over.
    const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
    const int month = calendar.get(UCAL_MONTH, status);
    const int dayOfMonth = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    // Drops the old time of day with its milliseconds, and week fields that could compete with the
    // date set below.
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_MONTH, month);
    calendar.set(UCAL_DATE, dayOfMonth);
    calendar.set(UCAL_HOUR_OF_DAY, hour);
    calendar.set(UCAL_MINUTE, minute);
    calendar.set(UCAL_SECOND, second);
    // Setting fields computes nothing; the instant, and any error, appears only here.
    const UDate result = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date{result / msPerSecond};
}

std::optional<Date> Calendar::date(int year, int month, int day, int hour, int minute, int second) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->clear();
    calendar_->set(UCAL_EXTENDED_YEAR, year);
    // Shifts the caller's 1 to 12 to ICU's 0 to 11. Month 13 of 2024 becomes 12 and rolls over to
    // January 2025.
    calendar_->set(UCAL_MONTH, month - 1);
    calendar_->set(UCAL_DATE, day);
    calendar_->set(UCAL_HOUR_OF_DAY, hour);
    calendar_->set(UCAL_MINUTE, minute);
    calendar_->set(UCAL_SECOND, second);
    const UDate result = calendar_->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Date{result / msPerSecond};
}

std::optional<DateInterval> Calendar::interval(Unit unit, Date date) const {
    Date start = startOfDay(date);
    switch (unit) {
    case Unit::day:
        break;
    case Unit::weekOfYear: {
        // Days since the week began. With Monday first (2), a Wednesday (4) gives 2 and a Sunday
        // (1) gives (1 - 2 + 7) % 7 = 6.
        const int lead = (component(Component::weekday, start) - firstWeekday() + 7) % 7;
        auto first = adding(Unit::day, -lead, start);
        if (!first) return std::nullopt;
        // The step back keeps the wall time, so a `start` of 01:00 on a day without midnight would
        // land on 01:00 of the first day; taking the start of day again corrects that.
        start = startOfDay(*first);
        break;
    }
    case Unit::month: {
        // On the 31st this steps 1 - 31 = -30 days, to the 1st.
        auto first = adding(Unit::day, 1 - component(Component::day, start), start);
        if (!first) return std::nullopt;
        start = startOfDay(*first);
        break;
    }
    case Unit::year: {
        // `this->` is needed because the parameter `date` hides the method.
        auto first = this->date(component(Component::year, start), 1, 1);
        if (!first) return std::nullopt;
        start = *first;
        break;
    }
    default:
        return std::nullopt;
    }
    auto next = adding(unit, 1, start);
    if (!next) return std::nullopt;
    // The end is found by calendar steps, so a day with a clock change comes out at its true
    // length, such as 23 or 25 hours.
    return DateInterval{start, startOfDay(*next)};
}

int Calendar::component(Component component, Date date) const {
    UErrorCode status = U_ZERO_ERROR;
    const int value = at(date).get(field(component), status);
    // A failure reads as 0, which is no valid month, day or weekday but is a valid hour, minute or
    // second.
    if (U_FAILURE(status)) return 0;
    return component == Component::month ? value + 1 : value;
}

std::optional<Date> Calendar::adding(Unit unit, int value, Date date) const {
    UErrorCode status = U_ZERO_ERROR;
    icu::Calendar& calendar = at(date);
    // `add` carries into larger fields and pins the day to the month's length; a negative value
    // moves back.
    calendar.add(field(unit), value, status);
    const UDate result = calendar.getTime(status);
    if (U_FAILURE(status) || !std::isfinite(result)) return std::nullopt;
    return Date{result / msPerSecond};
}

bool Calendar::isSameDay(Date a, Date b) const { return isSame(Unit::day, a, b); }

// Builds the unit around `a` and tests `b` against it. Hour, minute and second have no interval
// and give false, even for equal instants.
bool Calendar::isSame(Unit unit, Date a, Date b) const {
    auto span = interval(unit, a);
    return span && span->contains(b);
}

}  // namespace vorna
