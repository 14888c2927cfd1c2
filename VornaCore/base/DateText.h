// DateText: instants written for people in a calendar's time zone and locale, through ICU's date formats.
#pragma once

#include "VornaCore/base/Date.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorna {
class Calendar;
}

/// Texts always use the Gregorian calendar (the only one `Calendar` keeps), also for a locale whose own
/// default is another, and the calendar's zone, never the process's. An empty locale means ICU's default.
namespace vorna::DateText {

/// `date` with the locale's best pattern for an ICU skeleton: the skeleton names the fields
/// ("EEEEdMMMM": full weekday, day number, full month name), the locale their order and punctuation.
std::string withSkeleton(Date date, std::string_view skeleton, const Calendar& calendar);

/// `date` with a fixed ICU pattern ("LLLL yyyy"); only the names come from the locale.
std::string withPattern(Date date, std::string_view pattern, const Calendar& calendar);

/// The locale's narrowest stand-alone weekday names, Sunday first: always seven entries.
std::vector<std::string> narrowWeekdays(const Calendar& calendar);

}  // namespace vorna::DateText
