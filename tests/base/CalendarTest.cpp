// Calendar: wall-time rules, month and week arithmetic, locale week rules.
#include "VornaCore/base/Calendar.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using vorna::Calendar;
using vorna::Date;

namespace {
Date utc(int year, int month, int day, int hour = 0, int minute = 0) {
    return *Calendar("UTC", "en_US").date(year, month, day, hour, minute);
}
TEST(Calendar, TheZoneComesFromTZAsANameOrAZoneFileElseFromTheSystemsLink) {
    // A zone database of two files, and the system's link to one of them.
    const vorna::test::TempFolder temp;
    for (const char* zone : {"zoneinfo/Asia/Jerusalem", "zoneinfo/posix/Europe/Berlin"}) {
        std::filesystem::create_directories((temp / zone).parent_path());
        std::ofstream(temp / zone) << "TZif";
    }
    std::filesystem::create_symlink(temp / "zoneinfo/Asia/Jerusalem", temp / "localtime");
    const std::string jerusalem = (temp / "zoneinfo/Asia/Jerusalem").string();
    const std::string berlin = (temp / "zoneinfo/posix/Europe/Berlin").string();
    const std::string link = (temp / "localtime").string();

    const struct {
        std::optional<std::string> tz;
        std::string localtime;
        std::string zone;
    } cases[] = {
        {"Europe/Berlin", link, "Europe/Berlin"},
        {":Europe/Berlin", link, "Europe/Berlin"},
        {":" + jerusalem, "/nonexistent", "Asia/Jerusalem"},
        {berlin, "/nonexistent", "Europe/Berlin"},
        {":" + link, "/nonexistent", "Asia/Jerusalem"},
        {std::nullopt, link, "Asia/Jerusalem"},
        {"", link, "Asia/Jerusalem"},
        // A POSIX rule or a file outside any zone database names no zone: the system's link decides.
        {"CET-1CEST,M3.5.0,M10.5.0/3", link, "Asia/Jerusalem"},
        {"/etc/hostname", link, "Asia/Jerusalem"},
        {"Mars/Olympus", "/nonexistent", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz.value_or("(unset)"));
        EXPECT_EQ(Calendar::zoneFromEnvironment(c.tz ? c.tz->c_str() : nullptr, c.localtime), c.zone);
    }
}

}  // namespace

TEST(Calendar, StartOfDayFollowsTheZone) {
    const Calendar berlin("Europe/Berlin", "de_DE");
    // 23:30 UTC on 14 March is already 15 March in Berlin.
    EXPECT_EQ(berlin.startOfDay(utc(2026, 3, 14, 23, 30)), utc(2026, 3, 14, 23));
    // The day clocks go forward has 23 hours; the next start of day is not 24 hours later.
    const Date dstDay = berlin.startOfDay(utc(2026, 3, 29, 12));
    EXPECT_EQ(*berlin.adding(Calendar::Unit::day, 1, dstDay) - dstDay, 23 * 3600.0);
    // Where midnight itself is skipped the day starts at the first instant after the gap.
    const Calendar saoPaulo("America/Sao_Paulo", "pt_BR");
    EXPECT_EQ(saoPaulo.startOfDay(utc(2018, 11, 4, 12)), utc(2018, 11, 4, 3));
}

TEST(Calendar, SettingTimeSkipsGapsAndTakesTheFirstRepeat) {
    const Calendar berlin("Europe/Berlin", "de_DE");
    // 02:30 does not exist on 29 March 2026: the first instant after the gap is 03:00 CEST = 01:00 UTC.
    EXPECT_EQ(*berlin.settingTime(2, 30, 0, utc(2026, 3, 29, 12)), utc(2026, 3, 29, 1));
    // 02:30 happens twice on 25 October 2026: the first is CEST, 00:30 UTC.
    EXPECT_EQ(*berlin.settingTime(2, 30, 0, utc(2026, 10, 25, 12)), utc(2026, 10, 25, 0, 30));
    EXPECT_EQ(*berlin.date(2026, 10, 25, 2, 30), utc(2026, 10, 25, 0, 30));
}

TEST(Calendar, AddsMonthsWithoutWrapping) {
    const Calendar calendar("UTC", "en_US");
    EXPECT_EQ(*calendar.adding(Calendar::Unit::month, 1, utc(2026, 1, 31)), utc(2026, 2, 28));
    EXPECT_EQ(*calendar.adding(Calendar::Unit::month, -1, utc(2026, 3, 31)), utc(2026, 2, 28));
    EXPECT_EQ(*calendar.adding(Calendar::Unit::month, 1, utc(2024, 1, 31)), utc(2024, 2, 29));
    EXPECT_EQ(*calendar.adding(Calendar::Unit::day, -1, utc(2026, 3, 1)), utc(2026, 2, 28));
}

TEST(Calendar, IntervalsAndComponents) {
    Calendar calendar("UTC", "en_US");
    EXPECT_EQ(calendar.firstWeekday(), 1);
    const auto month = calendar.interval(Calendar::Unit::month, utc(2026, 2, 14, 15));
    ASSERT_TRUE(month);
    EXPECT_EQ(month->start, utc(2026, 2, 1));
    EXPECT_EQ(month->end, utc(2026, 3, 1));
    // 18 March 2026 is a Wednesday: its week starts Sunday 15 March, or Monday 16 March.
    EXPECT_EQ(calendar.interval(Calendar::Unit::weekOfYear, utc(2026, 3, 18))->start, utc(2026, 3, 15));
    calendar.setFirstWeekday(2);
    EXPECT_EQ(calendar.interval(Calendar::Unit::weekOfYear, utc(2026, 3, 18))->start, utc(2026, 3, 16));
    EXPECT_EQ(calendar.component(Calendar::Component::weekday, utc(2026, 3, 18)), 4);
    EXPECT_EQ(calendar.component(Calendar::Component::month, utc(2026, 3, 18)), 3);
    EXPECT_TRUE(calendar.isSame(Calendar::Unit::month, utc(2026, 3, 1), utc(2026, 3, 31, 23, 59)));
    EXPECT_FALSE(calendar.isSameDay(utc(2026, 3, 1, 23, 59), utc(2026, 3, 2)));
}

TEST(Calendar, WeekRulesComeFromTheLocale) {
    const Calendar russian("Europe/Moscow", "ru_RU");
    const Calendar american("America/New_York", "en_US");
    EXPECT_EQ(russian.firstWeekday(), 2);
    EXPECT_EQ(american.firstWeekday(), 1);
    // 1 January 2027 is a Friday: ISO-style rules put it in week 53 of 2026; US rules in week 1.
    EXPECT_EQ(russian.component(Calendar::Component::weekOfYear, *russian.date(2027, 1, 1, 12)), 53);
    EXPECT_EQ(american.component(Calendar::Component::weekOfYear, *american.date(2027, 1, 1, 12)), 1);
}

TEST(Calendar, UnknownZoneFallsBackToUtcAndCopiesAreIndependent) {
    const Calendar unknown("No/Such_Zone", "en_US");
    EXPECT_EQ(unknown.startOfDay(utc(2026, 5, 5, 7)), utc(2026, 5, 5));
    Calendar original("UTC", "en_US");
    Calendar copy = original;
    copy.setFirstWeekday(2);
    EXPECT_EQ(original.firstWeekday(), 1);
}
