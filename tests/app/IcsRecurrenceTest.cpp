// IcsRecurrence with IcsItem: repeat rules whose filters rarely or never match, read and expanded in bounded work.
#include "Velmo_Day/DayStore/IcsItem.h"
#include "Velmo_Day/DayStore/IcsRecurrence.h"
#include "VornaCore/base/Calendar.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vorna::Calendar;
using vorna::Date;

namespace {

const fs::path recurrenceFindings = fs::path(VORNA_FIXTURES_DIR) / "fuzz" / "ics-item";
const Calendar recurrenceUtc("UTC", "en_US");

std::string recurrenceFile(const std::string& name) {
    std::ifstream in(recurrenceFindings / (name + ".ics"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string recurrenceEvent(const std::string& start, const std::string& rule) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:r\r\nDTSTART:" + start + "\r\nRRULE:" + rule +
           "\r\nSUMMARY:r\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string utcText(Date date) {
    const auto seconds = static_cast<std::time_t>(date.secondsSince1970);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

/// The starts of the item's single series, read month by month over nine years from `year`.
std::vector<std::string> startsOver(const IcsItem& item, int year) {
    std::vector<std::string> starts;
    Date from = *recurrenceUtc.date(year, 1, 1);
    for (int month = 0; month < 9 * 12; ++month) {
        const Date to = *recurrenceUtc.adding(Calendar::Unit::month, 1, from);
        std::vector<IcsRecurrence::Occurrence> occurrences;
        IcsRecurrence::append(item.series.at(0), from, to, recurrenceUtc, occurrences);
        for (const auto& occurrence : occurrences) starts.push_back(utcText(occurrence.start));
        from = to;
    }
    return starts;
}

}  // namespace

TEST(IcsRecurrence, RulesThatRarelyOrNeverMatchAreExpandedInBoundedWork) {
    // Each of these kept libical's iterator walking every time step to the year 2582 (seconds to minutes per
    // read), or crashed it. Now each either shows its first occurrence only, logged as a rule the store cannot
    // expand, or gives exactly the occurrences it has.
    struct Case {
        std::string what;
        std::string text;
        int year;
        bool unexpandable;
        std::vector<std::string> starts;
    };
    const std::vector<std::string> first{"2024-01-01 09:00"};
    const std::vector<Case> cases = {
        {"a second no minute has", recurrenceFile("secondly-second-60"), 2024, true, first},
        {"every second of a day no year has", recurrenceFile("secondly-february-30"), 2024, true, first},
        {"every minute of it, with an end", recurrenceFile("minutely-february-30-until"), 2024, true, first},
        {"every minute of leap years' last days, counted", recurrenceFile("minutely-yearday-366-count"), 2024, true, first},
        // Few enough steps per month to walk: nothing matches, nothing is omitted.
        {"every hour of a day no year has", recurrenceFile("hourly-february-30"), 2024, false, first},
        {"every day of it", recurrenceFile("daily-february-30"), 2024, false, first},
        {"a month that never has the day", recurrenceFile("monthly-february-30"), 2024, true, first},
        {"a year that never has the day", recurrenceFile("yearly-february-30"), 2024, true, first},
        {"a week counted from the year's end, which libical reads outside its memory",
         recurrenceFile("yearly-week-from-the-end"), 2039, true, {"2039-06-26 09:00"}},
        {"the last day of leap years", recurrenceEvent("20240101T090000Z", "FREQ=YEARLY;BYYEARDAY=366"), 2024, false,
         {"2024-01-01 09:00", "2024-12-31 09:00", "2028-12-31 09:00", "2032-12-31 09:00"}},
        {"leap days, counted", recurrenceEvent("20240301T090000Z", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29;COUNT=2"), 2024,
         false, {"2024-03-01 09:00", "2028-02-29 09:00", "2032-02-29 09:00"}},
        // libical takes BYYEARDAY only with yearly and shorter than daily frequencies.
        {"the last day of leap years, daily", recurrenceEvent("20240101T090000Z", "FREQ=DAILY;BYYEARDAY=366"), 2024,
         true, first},
        {"twice in one hour of leap days: a frequency under a day whose day rarely comes", recurrenceEvent("20240101T090000Z", "FREQ=MINUTELY;INTERVAL=10;BYMONTH=2;BYMONTHDAY=29;BYHOUR=9;BYMINUTE=0,10"),
         2024, false, {"2024-01-01 09:00", "2024-02-29 09:00", "2024-02-29 09:10", "2028-02-29 09:00", "2028-02-29 09:10",
                       "2032-02-29 09:00", "2032-02-29 09:10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IcsItem item = IcsItem::parse(c.text);
        ASSERT_EQ(item.series.size(), 1u);
        EXPECT_EQ(item.series[0].rule == nullptr, c.unexpandable);
        const std::string logged = "the repeat rule of \"" + item.series[0].master->uid +
                                   "\" cannot be expanded; only its first occurrence is shown";
        EXPECT_EQ(item.omissions, c.unexpandable ? std::vector<std::string>{logged} : std::vector<std::string>{});
        EXPECT_EQ(startsOver(item, c.year), c.starts);
    }
}

TEST(IcsRecurrence, AStartThatIsNoDayOfTheCalendarStartsNoPeriods) {
    // libical reads "13569803" as the 3rd of month 98; the period check once indexed its month table with it.
    const IcsItem item = IcsItem::parse(recurrenceFile("yearly-month-98"));
    ASSERT_EQ(item.series.size(), 1u);
    EXPECT_EQ(item.series[0].rule, nullptr);
    EXPECT_EQ(item.omissions, std::vector<std::string>{"the repeat rule of \"yearly-month-98\" cannot be expanded; "
                                                       "only its first occurrence is shown"});
}

TEST(IcsRecurrence, OrdinaryRulesKeepTheirOccurrences) {
    // Rules from the iCalendar standard's examples, each read over its first month.
    struct Case {
        std::string rule;
        std::vector<std::string> starts;
    };
    const std::vector<Case> cases = {
        {"FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16;COUNT=5",
         {"1997-09-02 09:00", "1997-09-02 09:20", "1997-09-02 09:40", "1997-09-02 10:00", "1997-09-02 10:20"}},
        {"FREQ=MINUTELY;INTERVAL=90;COUNT=4", {"1997-09-02 09:00", "1997-09-02 10:30", "1997-09-02 12:00", "1997-09-02 13:30"}},
        {"FREQ=HOURLY;INTERVAL=3;UNTIL=19970902T170000Z", {"1997-09-02 09:00", "1997-09-02 12:00", "1997-09-02 15:00"}},
        {"FREQ=MONTHLY;BYDAY=TU,WE,TH;BYSETPOS=3;COUNT=2", {"1997-09-04 09:00", "1997-10-07 09:00"}},
        {"FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13;COUNT=2", {"1998-02-13 09:00", "1998-03-13 09:00"}},
        {"FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO;COUNT=2", {"1998-05-11 09:00", "1999-05-17 09:00"}},
        {"FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8;COUNT=2", {"1997-11-04 09:00", "2001-11-06 09:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const IcsItem item = IcsItem::parse(recurrenceEvent("19970902T090000Z", c.rule));
        ASSERT_EQ(item.series.size(), 1u);
        ASSERT_NE(item.series[0].rule, nullptr);
        EXPECT_TRUE(item.omissions.empty());
        std::vector<std::string> starts;
        for (const std::string& start : startsOver(item, 1997)) {
            if (start != "1997-09-02 09:00" || c.starts.front() == start) starts.push_back(start);
        }
        EXPECT_EQ(starts, c.starts);
    }
}

TEST(IcsRecurrence, EndsCenturiesAheadKeepTheirZonesOffsets) {
    // libical keeps a zone's transitions to 2582 and gives its offset at the end of that year for any later
    // instant (rebuilding them all on each such look-up). The end is the same instant as libical's own.
    struct Case {
        const char* end;
        const char* expected;  // UTC
    };
    const Case cases[] = {
        {"25820715T120000", "2582-07-15 10:00"},  // summer time, within what libical keeps
        {"25830715T120000", "2583-07-15 11:00"},  // beyond it: the offset in force at the end of 2582
        {"30000101T120000", "3000-01-01 11:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        const IcsItem item = IcsItem::parse(
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:long\r\nDTSTART;TZID=Europe/Berlin:20260301T100000\r\n"
            "DTEND;TZID=Europe/Berlin:" + std::string(c.end) + "\r\nSUMMARY:long\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        ASSERT_EQ(item.series.size(), 1u);
        std::vector<IcsRecurrence::Occurrence> occurrences;
        const Date from = *recurrenceUtc.date(2026, 3, 1);
        IcsRecurrence::append(item.series[0], from, from + 86400, recurrenceUtc, occurrences);
        ASSERT_EQ(occurrences.size(), 1u);
        EXPECT_EQ(utcText(occurrences[0].start), "2026-03-01 09:00");
        EXPECT_EQ(utcText(occurrences[0].end), c.expected);
    }
}
