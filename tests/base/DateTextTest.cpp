// DateText: the calendar's zone and locale decide the text, the Gregorian calendar always counts the years.
#include "VornaCore/base/DateText.h"

#include "VornaCore/base/Calendar.h"

#include <gtest/gtest.h>

namespace {

using vorna::Calendar;
using vorna::Date;
namespace DateText = vorna::DateText;

// 2026-12-07 23:30 UTC: already the 8th east of Greenwich.
const Date lateEvening = *Calendar("UTC", "en_US").date(2026, 12, 7, 23, 30);

TEST(DateText, TheCalendarsZoneDecidesTheDay) {
    EXPECT_EQ(DateText::withPattern(lateEvening, "d MMM HH:mm", Calendar("UTC", "en_US")), "7 Dec 23:30");
    EXPECT_EQ(DateText::withPattern(lateEvening, "d MMM HH:mm", Calendar("Asia/Tokyo", "en_US")), "8 Dec 08:30");
    EXPECT_EQ(DateText::withSkeleton(lateEvening, "EEEEdMMMM", Calendar("Asia/Tokyo", "en_US")), "Tuesday, December 8");
}

TEST(DateText, TheLocaleNamesAndOrdersButTheYearIsGregorian) {
    EXPECT_EQ(DateText::withSkeleton(lateEvening, "dMMMM", Calendar("UTC", "ru_RU")), "7 декабря");
    EXPECT_EQ(DateText::withPattern(lateEvening, "LLLL", Calendar("UTC", "ru_RU")), "декабрь");
    // Thai counts Buddhist years by default.
    EXPECT_EQ(DateText::withPattern(lateEvening, "y", Calendar("UTC", "th_TH")), "2026");
}

TEST(DateText, KeptPatternsBelongToTheirLocaleAndSkeleton) {
    // The same skeleton asked for again and again in several locales, and another skeleton in between: each
    // answer is that locale's own.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(DateText::withSkeleton(lateEvening, "dMMMM", Calendar("UTC", "en_US")), "December 7");
        EXPECT_EQ(DateText::withSkeleton(lateEvening, "dMMMM", Calendar("UTC", "ru_RU")), "7 декабря");
        EXPECT_EQ(DateText::withSkeleton(lateEvening, "dMMM", Calendar("UTC", "en_US")), "Dec 7");
        EXPECT_EQ(DateText::withSkeleton(lateEvening, "dMMMM", Calendar("UTC", "he_IL")), "7 בדצמבר");
    }
}

TEST(DateText, NarrowWeekdaysStartOnSunday) {
    EXPECT_EQ(DateText::narrowWeekdays(Calendar("UTC", "en_US")),
              (std::vector<std::string>{"S", "M", "T", "W", "T", "F", "S"}));
    // The list does not follow the locale's first weekday.
    EXPECT_EQ(DateText::narrowWeekdays(Calendar("UTC", "ru_RU")).front(), "В");
}

}  // namespace
