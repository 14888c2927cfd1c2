// QuickEntry drafts: reminders and events from committed entries, problems, daylight-saving days.
#include "VornaCore/base/Calendar.h"
#include "VornaCore/calendar/QuickEntry.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>

namespace vorna::QuickEntry {
// GoogleTest finds these printers by argument-dependent lookup, so they have to live in the
// namespace of the types they print.
void PrintTo(const ReminderDraft& draft, std::ostream* out) {
    *out << "reminder \"" << draft.title << "\" due ";
    // Fixed notation without decimals prints the seconds in full; the default stream format would
    // shorten such large values to an exponent and hide small differences.
    if (draft.due) *out << std::fixed << std::setprecision(0) << draft.due->secondsSince1970; else *out << "none";
    *out << (draft.timed ? " timed" : " untimed");
}
void PrintTo(const EventDraft& draft, std::ostream* out) {
    *out << "event \"" << draft.title << "\" " << std::fixed << std::setprecision(0) << draft.start.secondsSince1970
         << " to " << draft.end.secondsSince1970 << (draft.allDay ? " all day" : "");
}
void PrintTo(Problem problem, std::ostream* out) {
    *out << (problem == Problem::noTitle ? "noTitle" : "endBeforeStart");
}
}  // namespace vorna::QuickEntry

namespace {

namespace QuickEntry = vorna::QuickEntry;
using QuickEntry::DraftResult;
using QuickEntry::EventDraft;
using QuickEntry::Kind;
using QuickEntry::Problem;
using QuickEntry::ReminderDraft;
using vorna::Calendar;
using vorna::Date;

// Drafts are made with the Berlin calendar throughout. The UTC calendar serves to state expected
// instants on days when Berlin's clock skips or repeats an hour.
class QuickEntryDraft : public testing::Test {
protected:
    const Calendar berlin{"Europe/Berlin", "de_DE"};
    const Calendar utc{"UTC", "en_US"};

    // A Berlin wall time on 12 May 2026, a day without a clock change.
    Date at(int hour, int minute = 0) const { return *berlin.date(2026, 5, 12, hour, minute); }
    Date utcAt(int month, int day, int hour, int minute = 0) const { return *utc.date(2026, month, day, hour, minute); }
    DraftResult draft(const char* typed, Kind kind, std::optional<Date> day, bool readTime = true) const {
        return QuickEntry::draft(typed, kind, day, readTime, berlin);
    }
    // This helper and event() wrap the expected draft in the same type that draft() returns, so a
    // table can hold reminders, events and problems side by side.
    static DraftResult reminder(std::string title, std::optional<Date> due, bool timed) {
        return QuickEntry::Draft{ReminderDraft{std::move(title), due, timed}};
    }
    static DraftResult event(std::string title, Date start, Date end, bool allDay = false) {
        return QuickEntry::Draft{EventDraft{std::move(title), start, end, allDay}};
    }
};

TEST_F(QuickEntryDraft, MakesRemindersEventsAndProblems) {
    // The day is given as a late instant of 12 May: every time is set on the start of that day.
    const Date day = at(22, 47);
    // The start of the day serves as the due date of an untimed reminder and as both start and end
    // of an all-day event.
    const Date start = at(0);
    struct Case {
        Kind kind;
        const char* typed;
        std::optional<Date> day;
        bool readTime;
        DraftResult expected;
    };
    // A reminder takes a single time only, so "Review 9-11pm" stays whole as its title, while an
    // event reads it as 21:00 to 23:00, with pm covering both ends. An event with one time lasts
    // an hour: 15:30 to 16:30. A range must end after it starts on the same day; 23:00-1:00 is not
    // carried into the next day, and equal times are refused too. Titles are trimmed, and one left
    // empty once the time is taken out gives noTitle.
    const Case cases[] = {
        {Kind::reminder, "Call the bank at 3:30 pm", day, true, reminder("Call the bank", at(15, 30), true)},
        {Kind::reminder, "Buy milk", day, true, reminder("Buy milk", start, false)},
        {Kind::reminder, "  Review 9-11pm ", day, true, reminder("Review 9-11pm", start, false)},
        {Kind::event, "Call the bank at 3:30 pm", day, true, event("Call the bank", at(15, 30), at(16, 30))},
        {Kind::event, "Review 9-11pm", day, true, event("Review", at(21), at(23))},
        {Kind::event, "Night shift 23:00-1:00", day, true, Problem::endBeforeStart},
        {Kind::event, "Sync 10:30-10:30", day, true, Problem::endBeforeStart},
        {Kind::event, "Trip 10pm-1am", day, true, Problem::endBeforeStart},
        {Kind::event, "Offsite", day, true, event("Offsite", start, start, true)},
        {Kind::reminder, "12am", day, true, Problem::noTitle},
        {Kind::event, "12am", day, true, Problem::noTitle},
        {Kind::event, " \n ", day, true, Problem::noTitle},
        // Without a day the text is taken as typed and always makes an undated reminder.
        {Kind::reminder, "Call the bank at 3:30 pm", std::nullopt, true, reminder("Call the bank at 3:30 pm", std::nullopt, false)},
        {Kind::event, " Call the bank at 3:30 pm ", std::nullopt, true, reminder("Call the bank at 3:30 pm", std::nullopt, false)},
        {Kind::event, "\t ", std::nullopt, true, Problem::noTitle},
        // readTime off: no time is looked for, so a text that is only a time is a title.
        {Kind::event, "Call the bank at 3:30 pm", day, false, event("Call the bank at 3:30 pm", start, start, true)},
        {Kind::reminder, "Call the bank at 3:30 pm", day, false, reminder("Call the bank at 3:30 pm", start, false)},
        {Kind::reminder, "12am", day, false, reminder("12am", start, false)},
        {Kind::reminder, "Bad\xff title", std::nullopt, false, reminder("Bad\uFFFD title", std::nullopt, false)},
    };
    for (const auto& [kind, typed, onDay, readTime, expected] : cases) {
        EXPECT_EQ(draft(typed, kind, onDay, readTime), expected) << typed << " as " << QuickEntry::text(kind);
    }
}

// The default hour is added to the start instant, so 23:30 ends at 00:30 on the 13th. Unlike a
// typed range, it may cross midnight without being reported as a problem.
TEST_F(QuickEntryDraft, EventHourIsElapsedTimeAcrossMidnight) {
    const Date nextDay = *berlin.date(2026, 5, 13, 0, 30);
    EXPECT_EQ(draft("Deploy 23:30", Kind::event, at(9)), event("Deploy", at(23, 30), nextDay));
}

TEST_F(QuickEntryDraft, TimesOnDaylightSavingDays) {
    // 29 March 2026: Berlin skips 02:00-03:00 CET; 02:30 lands on 03:00 CEST (01:00 UTC).
    const Date spring = utcAt(3, 29, 11);
    // The day is passed as 11:00 UTC, which is 13:00 in Berlin; the typed time is then set on
    // Berlin's 29 March.
    EXPECT_EQ(draft("Call 2:30", Kind::reminder, spring), reminder("Call", utcAt(3, 29, 1), true));
    EXPECT_EQ(draft("Call 2:30", Kind::event, spring), event("Call", utcAt(3, 29, 1), utcAt(3, 29, 2)));
    // An hour from 01:30 CET is 03:30 CEST: elapsed time, not wall time.
    EXPECT_EQ(draft("Call 1:30", Kind::event, spring), event("Call", utcAt(3, 29, 0, 30), utcAt(3, 29, 1, 30)));
    // Both ends of a typed range are wall times, each resolved separately. 01:30 CET is 00:30 UTC
    // and 03:30 CEST is 01:30 UTC, so two hours on the clock are one hour elapsed.
    EXPECT_EQ(draft("Shift 1:30-3:30", Kind::event, spring), event("Shift", utcAt(3, 29, 0, 30), utcAt(3, 29, 1, 30)));

    // 25 October 2026: 02:00-03:00 happens twice; the first, CEST, occurrence is taken.
    const Date autumn = utcAt(10, 25, 11);
    EXPECT_EQ(draft("Call 2:30", Kind::reminder, autumn), reminder("Call", utcAt(10, 25, 0, 30), true));
    // The end is one elapsed hour later, 01:30 UTC, which is 02:30 CET. On the wall clock the
    // event starts and ends at 02:30, so its length has to be taken from the instants.
    EXPECT_EQ(draft("Call 2:30", Kind::event, autumn), event("Call", utcAt(10, 25, 0, 30), utcAt(10, 25, 1, 30)));
    // Berlin is still on CEST when 25 October begins, so that midnight is 22:00 UTC on the 24th.
    EXPECT_EQ(draft("Offsite", Kind::event, autumn), event("Offsite", utcAt(10, 24, 22), utcAt(10, 24, 22), true));
}

}  // namespace
