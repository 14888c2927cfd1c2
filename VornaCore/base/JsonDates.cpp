// Json dates: ISO 8601 text and the two number forms, with civil-date arithmetic from <chrono> (no locale).
#include "VornaCore/base/Json.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vorna::Json {
namespace {

namespace chrono = std::chrono;

constexpr std::int64_t secondsPerDay = 86400;
/// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the years four digits can hold.
constexpr double firstIsoSecond = -62135596800.0;
constexpr double lastIsoSecond = 253402300799.0;

// Needs finite seconds, which `encodeDate` checks first: clamping leaves NaN as it is, and casting
// that to an integer is undefined.
std::string isoText(double seconds) {
    // Clamping comes before the cast so that a huge value fits the integer. The floor rounds
    // towards the past: -0.5 becomes -1, the last second of 1969.
    const auto whole = static_cast<std::int64_t>(std::floor(std::clamp(seconds, firstIsoSecond, lastIsoSecond)));
    // Floor division, so instants before 1970 fall on the day they belong to.
    std::int64_t days = whole / secondsPerDay;
    // C++ division rounds towards zero, so -1 gives day 0 and remainder -1; the correction turns
    // that into day -1 and second 86399, which is 23:59:59.
    std::int64_t inDay = whole % secondsPerDay;
    if (inDay < 0) {
        inDay += secondsPerDay;
        --days;
    }
    const chrono::year_month_day date{chrono::sys_days{chrono::days{days}}};
    // The clamp keeps the year to four digits, so the text is 20 characters and fits with its
    // terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
    return text;
}

/// A cursor over ISO 8601 text that reads fixed-width ASCII digit groups and single characters.
class Cursor {
public:
    // Holds only a view, so the text must outlive the cursor.
    explicit Cursor(std::string_view text) : text_(text) {}

    // Reads exactly `count` digits or fails, and on failure leaves both the position and `out` as
    // they were. `fraction` relies on this to stop at the first character that is no digit.
    bool digits(int count, int& out) {
        // The subtraction cannot wrap, since the position never moves past the end.
        if (text_.size() - position_ < static_cast<std::size_t>(count)) return false;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[position_ + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        position_ += static_cast<std::size_t>(count);
        out = value;
        return true;
    }
    bool skip(char c) {
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }
    bool isDigit() const { return position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9'; }
    bool atEnd() const { return position_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

/// The fraction after the decimal point: at least one digit; digits past nanoseconds are read and dropped.
bool fraction(Cursor& cursor, double& out) {
    // Collected as an integer count of nanoseconds: "5" is padded with eight zeros to 500000000
    // and gives 0.5. From the tenth digit on, digits still move the cursor but no longer change
    // the value, so a long fraction cannot overflow.
    std::int64_t nanos = 0;
    int counted = 0;
    int digit = 0;
    if (!cursor.digits(1, digit)) return false;
    do {
        if (counted < 9) {
            nanos = nanos * 10 + digit;
            ++counted;
        }
    } while (cursor.digits(1, digit));
    for (; counted < 9; ++counted) nanos *= 10;
    out = static_cast<double>(nanos) / 1e9;
    return true;
}

/// "Z", or "+HH:MM", "+HHMM", "+HH" (or with "-"), only "+HH:MM" when `strict`: the seconds to subtract to
/// reach UTC.
bool zoneOffset(Cursor& cursor, bool strict, std::int64_t& out) {
    if (cursor.skip('Z')) {
        out = 0;
        return true;
    }
    // The sign is kept apart from the hours so that "-00:30" still counts as negative.
    int sign = 0;
    if (cursor.skip('+')) sign = 1;
    else if (cursor.skip('-')) sign = -1;
    else return false;
    int hours = 0;
    int minutes = 0;
    if (!cursor.digits(2, hours)) return false;
    if (cursor.skip(':')) {
        if (!cursor.digits(2, minutes)) return false;
    } else if (strict) {
        return false;
    } else if (cursor.isDigit() && !cursor.digits(2, minutes)) {
        // A digit after the hours must begin a full pair: "+03" is complete and "+0330" reads, but
        // "+033" is refused.
        return false;
    }
    if (hours > 23 || minutes > 59) return false;
    // "+03:00" gives 10800, which `isoDate` subtracts, so 12:00 there becomes 09:00 UTC.
    out = sign * (hours * 3600 + minutes * 60);
    return true;
}

/// The lenient reading when `strict` is absent; else only "Z" or "+HH:MM" and the fraction as it asks.
std::optional<Date> isoDate(std::string_view text, std::optional<Fraction> strict) {
    Cursor cursor(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The order of the tests is the order of the text, as each successful one moves the cursor on.
    // Ranges are checked later, once all the fields are read.
    if (!cursor.digits(4, year) || !cursor.skip('-') || !cursor.digits(2, month) || !cursor.skip('-') ||
        !cursor.digits(2, day) || !cursor.skip('T') || !cursor.digits(2, hour) || !cursor.skip(':') ||
        !cursor.digits(2, minute) || !cursor.skip(':') || !cursor.digits(2, second)) {
        return std::nullopt;
    }
    double fractionOfSecond = 0;
    const bool hasFraction = cursor.skip('.');
    if (hasFraction && !fraction(cursor, fractionOfSecond)) return std::nullopt;
    // `Fraction::allowed` passes either way and then differs from the lenient reading only in the
    // zone.
    if (strict && ((*strict == Fraction::required && !hasFraction) || (*strict == Fraction::forbidden && hasFraction))) {
        return std::nullopt;
    }
    std::int64_t offset = 0;
    // Without the end check, text following a complete date would be ignored.
    if (!zoneOffset(cursor, strict.has_value(), offset) || !cursor.atEnd()) return std::nullopt;

    const chrono::year_month_day date{chrono::year{year}, chrono::month{static_cast<unsigned>(month)},
                                      chrono::day{static_cast<unsigned>(day)}};
    // Must come before the conversion to days, which is meaningful only for a real date: 30
    // February stops here. So does a leap second written as 60.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const std::int64_t days = chrono::sys_days{date}.time_since_epoch().count();
    // 1970-01-02T00:00:00+01:00 gives 86400 - 3600 = 82800.
    const std::int64_t seconds = days * secondsPerDay + hour * 3600 + minute * 60 + second - offset;
    // The fraction counts forward before 1970 too: 1969-12-31T23:59:59.5Z is -1 + 0.5 = -0.5.
    return Date::fromSince1970(static_cast<double>(seconds) + fractionOfSecond);
}

}  // namespace

nlohmann::json encodeDate(Date date, DateForm form) {
    switch (form) {
    case DateForm::iso8601:
        // Stays a number instead of being clamped into a valid-looking date, so that `write` can
        // refuse it.
        if (!std::isfinite(date.secondsSince1970)) return date.secondsSince1970;
        return isoText(date.secondsSince1970);
    case DateForm::since1970:
        return number(date.secondsSince1970);
    case DateForm::since2001:
        return number(date.since2001());
    }
    return nullptr;
}

// Needs a finite date: for any other, `encodeDate` gives a number, and asking that for a string
// throws.
std::string isoText(Date date) { return encodeDate(date, DateForm::iso8601).get<std::string>(); }

// Other forms are not tried: a number under `iso8601` is absent, not guessed at. The type is
// checked first because the accessors throw on a mismatch.
std::optional<Date> decodeDate(const nlohmann::json& value, DateForm form) {
    switch (form) {
    case DateForm::iso8601:
        if (!value.is_string()) return std::nullopt;
        return isoDate(value.get_ref<const std::string&>(), std::nullopt);
    case DateForm::since1970:
        if (!value.is_number()) return std::nullopt;
        return Date::fromSince1970(value.get<double>());
    case DateForm::since2001:
        if (!value.is_number()) return std::nullopt;
        return Date::fromSince2001(value.get<double>());
    }
    return std::nullopt;
}

std::optional<Date> decodeDateStrict(std::string_view text, Fraction fraction) {
    // Passing a value at all, even `allowed`, is what limits the zone to "Z" or "+HH:MM".
    return isoDate(text, fraction);
}

}  // namespace vorna::Json
