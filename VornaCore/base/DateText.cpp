// DateText: ICU's SimpleDateFormat and DateTimePatternGenerator over a Gregorian locale and a calendar's zone.
#include "VornaCore/base/DateText.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Text.h"

#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vorna::DateText {
namespace {

constexpr double msPerSecond = 1000.0;

/// The calendar's locale with the Gregorian calendar asked for: a locale such as "th_TH" would otherwise
/// count years in its own era.
icu::Locale gregorianLocale(const Calendar& calendar) {
    icu::Locale locale = calendar.locale().empty() ? icu::Locale::getDefault() : icu::Locale(calendar.locale().c_str());
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", "gregorian", status);
    return locale;
}

/// Making a formatter (its symbols, its calendar) costs far more than formatting with it, and a day's list
/// formats the times of every row at each refresh, so formatters are kept per locale, zone and pattern for the
/// life of the process. ICU's formatters are not safe to share between threads: each is used under the lock.
std::string format(Date date, const icu::UnicodeString& pattern, const icu::Locale& locale, const Calendar& calendar) {
    // Far more than the views ever use; past it the kept ones are dropped rather than grown without end.
    constexpr std::size_t keptLimit = 64;
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> kept;

    std::string key = locale.getName();
    key.append("\n").append(calendar.zoneId()).append("\n");
    pattern.toUTF8String(key);
    const std::lock_guard guard(lock);
    auto found = kept.find(key);
    if (found == kept.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_FAILURE(status)) return {};
        formatter->adoptTimeZone(icu::TimeZone::createTimeZone(Text::unicode(calendar.zoneId())));
        if (kept.size() >= keptLimit) kept.clear();
        found = kept.emplace(std::move(key), std::move(formatter)).first;
    }
    icu::UnicodeString text;
    found->second->format(date.secondsSince1970 * msPerSecond, text);
    return Text::utf8(text);
}

/// The locale's best pattern for `skeleton`; absent when ICU has none. A pattern generator costs about a quarter
/// of a millisecond to make, and the views ask for the same few skeletons in one or two locales at every refresh
/// (a month names each of its days), so the patterns are kept for the life of the process.
std::optional<icu::UnicodeString> bestPattern(const icu::Locale& locale, std::string_view skeleton) {
    // Far more pairs than the views ever use; past it the kept ones are dropped rather than grown without end.
    constexpr std::size_t keptLimit = 256;
    static std::mutex lock;
    static std::map<std::pair<std::string, std::string>, icu::UnicodeString, std::less<>> kept;

    std::pair<std::string, std::string> key(locale.getName(), skeleton);
    {
        const std::lock_guard guard(lock);
        if (const auto found = kept.find(key); found != kept.end()) return found->second;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString pattern = generator->getBestPattern(Text::unicode(skeleton), status);
    if (U_FAILURE(status)) return std::nullopt;
    const std::lock_guard guard(lock);
    if (kept.size() >= keptLimit) kept.clear();
    kept.insert_or_assign(std::move(key), pattern);
    return pattern;
}

}  // namespace

std::string withSkeleton(Date date, std::string_view skeleton, const Calendar& calendar) {
    const icu::Locale locale = gregorianLocale(calendar);
    const auto pattern = bestPattern(locale, skeleton);
    return pattern ? format(date, *pattern, locale, calendar) : std::string();
}

std::string withPattern(Date date, std::string_view pattern, const Calendar& calendar) {
    return format(date, Text::unicode(pattern), gregorianLocale(calendar), calendar);
}

std::vector<std::string> narrowWeekdays(const Calendar& calendar) {
    // ICU reads a locale's symbols from its data for each DateFormatSymbols, and a month grid asks at every
    // refresh: the names are kept per locale for the life of the process (a handful of locales at most).
    static std::mutex lock;
    static std::map<std::string, std::vector<std::string>, std::less<>> kept;
    const icu::Locale locale = gregorianLocale(calendar);
    {
        const std::lock_guard guard(lock);
        if (const auto found = kept.find(locale.getName()); found != kept.end()) return found->second;
    }
    std::vector<std::string> names(7);
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(locale, status);
    if (U_FAILURE(status)) return names;
    int32_t count = 0;
    // ICU's list starts with an empty entry so that UCAL_SUNDAY (1) indexes Sunday.
    const icu::UnicodeString* weekdays =
        symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::NARROW);
    for (int32_t day = 1; day < count && day <= 7; ++day) {
        names[static_cast<std::size_t>(day - 1)] = Text::utf8(weekdays[day]);
    }
    const std::lock_guard guard(lock);
    if (kept.size() >= 16) kept.clear();
    kept.insert_or_assign(locale.getName(), names);
    return names;
}

}  // namespace vorna::DateText
