// Agenda: the event about to begin, today's next events and their overflow, all-day events, tomorrow.
#include "VornaCore/calendar/Agenda.h"

#include "VornaCore/base/Calendar.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using vorna::AgendaEvent;
using vorna::Calendar;
using vorna::Date;
namespace Agenda = vorna::Agenda;

namespace {

// Builds a UTC instant in March 2026, midnight unless an hour is given. The optional from date()
// is dereferenced unchecked, so the arguments must name a real day and time.
Date march(int day, int hour = 0, int minute = 0) {
    return *vorna::Calendar("UTC", "en_US").date(2026, 3, day, hour, minute);
}

// The id doubles as the title, so an expected order by title can be read straight from the ids.
// The copy into id has to come before the move into title, which leaves the parameter spent.
AgendaEvent event(std::string id, Date start, Date end, bool allDay = false, bool declined = false) {
    AgendaEvent result;
    result.id = id;
    result.title = std::move(id);
    result.start = start;
    result.end = end;
    result.allDay = allDay;
    result.declined = declined;
    return result;
}

// Reducing events to their ids lets one comparison check both membership and order, with a short
// failure message.
std::vector<std::string> ids(const std::vector<AgendaEvent>& events) {
    std::vector<std::string> result;
    for (const auto& event : events) result.push_back(event.id);
    return result;
}

using Ids = std::vector<std::string>;

// The "now" of most cases here: 12:00 UTC on 10 March. Offsets added to it are in seconds.
const Date noon = march(10, 12);

}  // namespace

// An event is soon when its start lies after now minus 600 seconds and no later than now plus the
// lead. The early edge is open and the late edge closed: -600 is out, while 300 with a lead of 300
// is in. The ten minutes after the start do not depend on the lead, so -599 still counts with a
// lead of 0.
TEST(Agenda, SoonCoversTheLeadAndTheLastTenMinutes) {
    const Calendar utc("UTC", "en_US");
    struct Case {
        const char* name;
        // Seconds from noon to the start; a negative offset means the event has already begun.
        double startOffset;
        double lead;
        bool soon;
    };
    for (const auto& c : std::vector<Case>{
             {"started 9:59 ago", -599, 300, true},
             {"started exactly 10 minutes ago", -600, 300, false},
             {"starts exactly at the lead", 300, 300, true},
             {"a second past the lead", 301, 300, false},
             {"lead 0, starts now", 0, 0, true},
             {"lead 0, starts in a second", 1, 0, false},
             {"lead 0, started 9:59 ago", -599, 0, true},
         }) {
        SCOPED_TRACE(c.name);
        // The end stays an hour after noon in each case, so no event has finished and the start
        // alone decides the result.
        const auto agenda = Agenda::day({event("e", noon + c.startOffset, noon + 3600)}, noon, c.lead, 3, true, utc);
        EXPECT_EQ(agenda.soon.has_value(), c.soon);
        // What is not soon still counts among today's events.
        EXPECT_EQ(agenda.rest.size(), c.soon ? 0u : 1u);
    }
}

// With a lead of 600 the soon window reaches 12:10. Both "a-soon" and "b-soon" start at 12:05 and
// the tie goes to "a-soon", though it comes later in the input; the declined event at 12:01 is
// passed over. Five events remain in order of start: from-yesterday, b-soon, 13, 14 and 16. Three
// fill the rows and two are counted in more.
TEST(Agenda, ListsTodaysRemainingEventsInRows) {
    const Calendar utc("UTC", "en_US");
    const std::vector<AgendaEvent> events = {
        event("16", march(10, 16), march(10, 17)),
        event("b-soon", march(10, 12, 5), march(10, 13)),
        event("13", march(10, 13), march(10, 14)),
        event("a-soon", march(10, 12, 5), march(10, 13)),
        event("ended", march(10, 11), march(10, 11, 59)),
        event("declined-soon", march(10, 12, 1), march(10, 13), false, true),
        event("from-yesterday", march(9, 20), march(10, 13)),
        event("14", march(10, 14), march(10, 15)),
        event("all-day", march(10), march(11), true),
        event("tomorrow", march(11, 9), march(11, 10)),
    };
    const auto agenda = Agenda::day(events, noon, 600, 3, false, utc);
    ASSERT_TRUE(agenda.soon);
    EXPECT_EQ(agenda.soon->id, "a-soon");
    // An event begun yesterday and still running belongs to today. The loser of the soon tie is
    // not lost either: it takes its normal place by start.
    EXPECT_EQ(ids(agenda.rest), (Ids{"from-yesterday", "b-soon", "13"}));
    EXPECT_EQ(agenda.more, 2);
    // The fifth argument is false here, which keeps the all-day event of 10 March out of the
    // result. It is not counted in more either.
    EXPECT_TRUE(agenda.allDay.empty());

    // The row limit cuts only the list: with 0 rows the same five events move into more, and soon
    // stays as it was.
    const auto noRows = Agenda::day(events, noon, 600, 0, false, utc);
    EXPECT_TRUE(noRows.rest.empty());
    EXPECT_EQ(noRows.more, 5);
    EXPECT_EQ(noRows.soon, agenda.soon);

    // Zero rows is a valid request, but a negative count is refused with an exception rather than
    // treated as zero.
    EXPECT_THROW(Agenda::day(events, noon, 600, -1, false, utc), std::invalid_argument);
}

// Titles are compared case-sensitively, so "B" sorts before "a". The end of an all-day event is
// exclusive: "week" runs from the 9th up to the 14th and so still shows on the 12th, when the
// one-day events of the 10th are gone.
TEST(Agenda, AllDayEventsByTitleOnEveryDayTheyRun) {
    const Calendar utc("UTC", "en_US");
    const std::vector<AgendaEvent> events = {
        event("b", march(10), march(11), true),
        event("week", march(9), march(14), true),
        event("B", march(10), march(11), true),
        event("declined", march(10), march(11), true, true),
        event("a", march(10), march(11), true),
    };
    const auto today = Agenda::day(events, noon, 600, 3, true, utc);
    EXPECT_EQ(ids(today.allDay), (Ids{"B", "a", "b", "week"}));
    // All-day events feed neither soon, rest, more nor tomorrow, even though "week" also covers
    // the 11th.
    EXPECT_FALSE(today.soon);
    EXPECT_TRUE(today.rest.empty());
    EXPECT_EQ(today.more, 0);
    EXPECT_FALSE(today.tomorrow);
    EXPECT_EQ(ids(Agenda::day(events, march(12, 8), 600, 3, true, utc).allDay), Ids{"week"});
}

// All-day and declined events are skipped, so the 07:00 entry does not win. Two events share
// 09:00, and "nine" is chosen although the other one ends sooner.
TEST(Agenda, TomorrowIsTheEarliestTimedEventOfTheNextCalendarDay) {
    const Calendar utc("UTC", "en_US");
    const std::vector<AgendaEvent> events = {
        event("ten", march(11, 10), march(11, 11)),
        event("all-day", march(11), march(12), true),
        event("declined", march(11, 7), march(11, 8), false, true),
        event("nine", march(11, 9), march(11, 10)),
        event("nine-later-in-input", march(11, 9), march(11, 9, 30)),
        event("day-after", march(12, 8), march(12, 9)),
    };
    const auto agenda = Agenda::day(events, noon, 600, 3, true, utc);
    ASSERT_TRUE(agenda.tomorrow);
    EXPECT_EQ(agenda.tomorrow->id, "nine");
    // No events at all gives a result equal to a default-constructed Day, not an error.
    EXPECT_EQ(Agenda::day({}, noon, 600, 3, true, utc), Agenda::Day{});

    // Clocks go forward on 29 March in Berlin: 24 hours after 23:30 on the 28th is already the 30th.
    const Calendar berlin("Europe/Berlin", "de_DE");
    // The Monday event starts only 23 hours 45 minutes after now, because 29 March lasts 23 hours.
    // A test for "within 24 hours" would accept it, yet it lies two calendar days ahead. Listing
    // it first also shows that input order does not decide.
    const auto acrossTheChange = Agenda::day(
        {event("monday", *berlin.date(2026, 3, 30, 0, 15), *berlin.date(2026, 3, 30, 1)),
         event("sunday", *berlin.date(2026, 3, 29, 10), *berlin.date(2026, 3, 29, 11))},
        *berlin.date(2026, 3, 28, 23, 30), 600, 3, true, berlin);
    ASSERT_TRUE(acrossTheChange.tomorrow);
    EXPECT_EQ(acrossTheChange.tomorrow->id, "sunday");
}

// The minutes are the seconds to the start divided by 60 and rounded up: 61 gives 2. For events
// already begun, rounding up moves towards zero, so -30 gives 0 and -90 gives -1.
TEST(Agenda, MinutesToStartRoundUp) {
    for (const auto& [offset, minutes] : std::vector<std::pair<double, std::int64_t>>{
             {30, 1}, {60, 1}, {61, 2}, {0, 0}, {-30, 0}, {-90, -1}}) {
        EXPECT_EQ(Agenda::minutes(event("e", noon + offset, noon + 3600), noon), minutes) << offset;
    }
}
