// DayModel's quick entry: drafts from typed text, the problem texts, adding through the store, event times.
#include "tests/app/DayModelFixture.h"

#include <variant>

namespace {

namespace fs = std::filesystem;
using vorna::Date;
using namespace vorna::QuickEntry;

using DayModelEntryTest = vorna::test::DayModelFixture;

// Returns null when no event has the title. The pointer leads into the model's event list, so look
// it up after the last change to the model, as the test below does after both adds.
const vorna::AgendaEvent* findEvent(const DayModel& model, const std::string& title) {
    const auto& all = model.events();
    const auto found = std::find_if(all.begin(), all.end(), [&](const auto& event) { return event.title == title; });
    return found == all.end() ? nullptr : &*found;
}

// The clock stands on 10 March and the 12th is selected, so the due date shows that a typed time
// is placed on the selected day, not on today.
TEST_F(DayModelEntryTest, ATypedTimeMakesATimedReminderOnTheSelectedDay) {
    DayModel& model = makeModel();
    model.reload();
    model.select(at(2026, 3, 12));
    model.setText("Call the bank at 3:30 pm");
    EXPECT_TRUE(model.hint());
    const Date due = at(2026, 3, 12, 15, 30);
    // The expected text is put together with the model's own day and time formatting, so the test
    // checks the wording and the parts without fixing the locale's spelling.
    EXPECT_EQ(model.draftSummary(), "Напоминание · " + model.shortDay(due) + ", " + model.timeText(due));

    bool added = false;
    // add() writes at once, but the new reminder reaches the model's list with a later fetch.
    // Without the wait the lookup below could run too early.
    fetching([&] { added = model.add(); });
    EXPECT_TRUE(added);
    EXPECT_TRUE(model.text().isEmpty());
    EXPECT_FALSE(model.problem());
    // Finding the reminder under this title also proves that "at 3:30 pm" was cut out of it.
    const vorna::DayReminder* call = findReminder("Call the bank");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->due, due);
    EXPECT_TRUE(call->timed);
    // This field holds the list's display name, while targets elsewhere are set by the folder's
    // id, "tasks".
    EXPECT_EQ(call->list, "Tasks");
}

TEST_F(DayModelEntryTest, AnyTypedTextGivesADraftOrAProblemAndNeverAPartialWrite) {
    struct Case {
        const char* name;
        Kind kind;
        std::string text;
        // Event times are minutes since midnight: 600 is 10:00 and 660 is 11:00.
        int start = 600;
        int end = 660;
        std::optional<Problem> problem;  ///< none: a draft that is saved
        std::optional<QString> shown;    ///< the problem text shown under the entry
    };
    // Shown when a reminder's text is a time and nothing else. Empty and blank texts are refused
    // as well, but without any message.
    const QString onlyTime = "Нужно название, не только время.";
    // Odd times are no reason to refuse: a reminder whose typed range runs backwards is saved, and
    // so is an event from 22:00 to 01:00. A bare "18:30" is refused as a reminder but accepted as
    // an event title, since event text is not searched for times.
    const Case cases[] = {
        {"empty", Kind::reminder, "", 600, 660, Problem::noTitle, std::nullopt},
        {"blank", Kind::reminder, " \t\n\u00a0 ", 600, 660, Problem::noTitle, std::nullopt},
        {"only a time", Kind::reminder, "18:30", 600, 660, Problem::noTitle, onlyTime},
        {"only a time range", Kind::reminder, " 15:00-16:00 ", 600, 660, Problem::noTitle, onlyTime},
        {"range ending before its start", Kind::reminder, "Meeting 15:00-14:00", 600, 660, std::nullopt, std::nullopt},
        {"10,000 characters", Kind::reminder, std::string(10000, 'x'), 600, 660, std::nullopt, std::nullopt},
        {"invalid UTF-8", Kind::reminder, "Call \xff\xfe mom", 600, 660, std::nullopt, std::nullopt},
        {"blank event", Kind::event, "   ", 600, 660, Problem::noTitle, std::nullopt},
        {"event named by a time", Kind::event, "18:30", 600, 660, std::nullopt, std::nullopt},
        {"event ending before its start", Kind::event, "Late shift", 22 * 60, 60, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DayModel& model = makeModel();
        model.reload();
        model.setKind(c.kind);
        model.setText(QString::fromStdString(c.text));
        model.setEventStart(c.start);
        model.setEventEnd(c.end);
        // An old message is planted so that each outcome has to replace it: a silent refusal and a
        // successful add both clear it, and a bare time puts its own text there.
        model.setProblem(QString("earlier problem"));
        // Taken anew in each round, because the items saved by earlier cases stay on disk while
        // the model is rebuilt.
        const std::vector<std::string> before = tree();

        // The draft has to be read before add(), which clears the text when it succeeds.
        const DraftResult draft = model.draft();
        const bool added = model.add();
        if (c.problem) {
            // std::get below throws when the result holds a draft, so this check must end the case
            // first.
            ASSERT_TRUE(std::holds_alternative<Problem>(draft));
            EXPECT_EQ(std::get<Problem>(draft), *c.problem);
            EXPECT_FALSE(model.draftSummary());
            EXPECT_FALSE(added);
            EXPECT_EQ(model.problem(), c.shown);
            EXPECT_EQ(model.text(), QString::fromStdString(c.text)) << "the text stays to be corrected";
            EXPECT_EQ(tree(), before);
        } else {
            EXPECT_TRUE(std::holds_alternative<Draft>(draft));
            EXPECT_TRUE(added);
            EXPECT_FALSE(model.problem());
            // The tree lists paths, so one more path means one new file and no leftover beside it.
            EXPECT_EQ(tree().size(), before.size() + 1) << "exactly one new item";
        }
    }
}

TEST_F(DayModelEntryTest, ALongTitleIsSavedWhole) {
    DayModel& model = makeModel();
    model.reload();
    // 5000 letters, one space and 4999 letters make 10,000 characters. The lookup by the full
    // title runs on what the store read back, so a cut anywhere on the way to the file or back
    // would fail it.
    std::string title(5000, 'a');
    title += ' ';
    title.append(4999, 'b');
    model.setText(QString::fromStdString(title));
    fetching([&] { ASSERT_TRUE(model.add()); });
    EXPECT_TRUE(findReminder(title));
}

TEST_F(DayModelEntryTest, EventTimesDefaultToTheNextHalfHourTodayAndTenOClockOtherwise) {
    struct Case {
        int hour, minute;
        int start, end;
    };
    // The start is the next half hour strictly after now, but no later than 23:00, and the end is
    // an hour later, but no later than 23:59. At 10:00 that gives 630 to 690. At 22:30 the start
    // is 1380 and the end 1440 is cut to 1439. At 23:10 the next half hour would be 1410, so the
    // start is held at 1380.
    for (const Case c : {Case{10, 0, 630, 690}, Case{10, 29, 630, 690}, Case{0, 0, 30, 90}, Case{22, 30, 1380, 1439},
                         Case{23, 10, 1380, 1439}}) {
        SCOPED_TRACE(c.hour * 60 + c.minute);
        now = at(2026, 3, 10, c.hour, c.minute);
        DayModel& model = makeModel();
        model.resetEventTimes();
        EXPECT_EQ(model.eventStart(), c.start);
        EXPECT_EQ(model.eventEnd(), c.end);
    }

    // Events made with the defaults, today at 12:10 and on another day.
    now = at(2026, 3, 10, 12, 10);
    DayModel& model = makeModel();
    model.reload();
    model.setKind(Kind::event);
    // Switched on first so that the reset has something to clear: resetting the times also turns
    // all-day off.
    model.setEventAllDay(true);
    model.resetEventTimes();
    EXPECT_FALSE(model.eventAllDay());
    model.setText("Today's event");
    // From 12:10 the next half hour is 12:30, and the event lasts the default hour.
    EXPECT_EQ(model.draftSummary(), "Событие · " + model.shortDay(at(2026, 3, 10)) + ", " +
                                        model.timeRangeText(at(2026, 3, 10, 12, 30), at(2026, 3, 10, 13, 30)));
    ASSERT_TRUE(model.add());

    // The successful add left the text empty, so choosing another day may replace the times with
    // that day's default, 10:00 to 11:00.
    model.select(at(2026, 3, 12));
    EXPECT_EQ(model.eventStart(), 600);
    EXPECT_EQ(model.eventEnd(), 660);
    model.setText("Another day's event");
    ASSERT_TRUE(model.add());

    const vorna::AgendaEvent* today = findEvent(model, "Today's event");
    const vorna::AgendaEvent* later = findEvent(model, "Another day's event");
    ASSERT_TRUE(today && later);
    EXPECT_EQ(today->start, at(2026, 3, 10, 12, 30));
    EXPECT_EQ(today->end, at(2026, 3, 10, 13, 30));
    EXPECT_EQ(later->start, at(2026, 3, 12, 10));
    EXPECT_EQ(later->end, at(2026, 3, 12, 11));
}

TEST_F(DayModelEntryTest, EventsAcrossMidnightAllDayAndOfAWholeDay) {
    DayModel& model = makeModel();
    model.select(at(2026, 3, 12));
    model.setKind(Kind::event);
    model.setText("  Night shift \n");

    model.setEventStart(22 * 60);
    // 60 minutes is 01:00, earlier than the 22:00 start, so the end is taken to lie on the
    // following day.
    model.setEventEnd(60);
    // Every draft in this test has the trimmed title, so the expected values differ in start, end
    // and the all-day flag alone.
    const auto event = [](Date start, Date end, bool allDay) {
        return DraftResult(Draft(EventDraft{"Night shift", start, end, allDay}));
    };
    EXPECT_EQ(model.draft(), event(at(2026, 3, 12, 22), at(2026, 3, 13, 1), false));
    EXPECT_EQ(model.draftSummary(), "Событие · " + model.shortDay(at(2026, 3, 12)) + ", " +
                                        model.timeText(at(2026, 3, 12, 22)) + " – " + model.shortDay(at(2026, 3, 13)) +
                                        ", " + model.timeText(at(2026, 3, 13, 1)));

    // Equal start and end mean a full 24 hours, not an event without length.
    model.setEventEnd(22 * 60);
    EXPECT_EQ(model.draft(), event(at(2026, 3, 12, 22), at(2026, 3, 13, 22), false));

    model.setEventAllDay(true);
    // An all-day event ignores the chosen times. Start and end are both midnight of the selected
    // day, so the end names the last day itself rather than the day after it.
    EXPECT_EQ(model.draft(), event(at(2026, 3, 12), at(2026, 3, 12), true));
    EXPECT_EQ(model.draftSummary(), "Событие на весь день · " + model.shortDay(at(2026, 3, 12)));
    EXPECT_FALSE(model.hint()) << "an event's text is not searched for a time";
}

TEST_F(DayModelEntryTest, LiteralAndUndatedReminders) {
    DayModel& model = makeModel();
    model.reload();
    model.select(at(2026, 3, 12));
    model.setText("Call the bank at 3:30 pm");
    // Taking the text literally leaves the time in the title, so the reminder falls on the whole
    // selected day: due at midnight and not timed.
    model.setLiteral(true);
    EXPECT_FALSE(model.hint());
    EXPECT_EQ(model.draftSummary(), "Напоминание · " + model.shortDay(at(2026, 3, 12)));
    // An arbitrary value unlike the default, which shows below that a successful add leaves the
    // event times alone.
    model.setEventStart(700);
    fetching([&] { ASSERT_TRUE(model.add()); });
    const vorna::DayReminder* whole = findReminder("Call the bank at 3:30 pm");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->due, at(2026, 3, 12));
    EXPECT_FALSE(whole->timed);
    // A successful add clears the text and the literal switch and keeps the rest.
    EXPECT_TRUE(model.text().isEmpty());
    EXPECT_FALSE(model.literal());
    EXPECT_EQ(model.kind(), Kind::reminder);
    EXPECT_EQ(model.eventStart(), 700);

    // Undated wins over the selected day and over the time in the text. The title keeps "18:30"
    // and no due date is written.
    model.setEntryUndated(true);
    model.setText("Someday 18:30");
    EXPECT_FALSE(model.hint());
    EXPECT_EQ(model.draftSummary(), "Напоминание без срока");
    fetching([&] { ASSERT_TRUE(model.add()); });
    const vorna::DayReminder* someday = findReminder("Someday 18:30");
    ASSERT_TRUE(someday);
    EXPECT_FALSE(someday->due);
    EXPECT_TRUE(model.entryUndated());

    // The undated switch survives an add, so it is turned off by hand before the last case.
    model.setEntryUndated(false);
    model.setText("18:30");
    EXPECT_FALSE(model.hint()) << "a time alone leaves no title";
}

TEST_F(DayModelEntryTest, NothingIsWrittenWithoutASourceThatAcceptsChanges) {
    // The fixture's store asks this function for each folder, so no source accepts changes and the
    // reload finds no target.
    writable = [](const fs::path&) { return false; };
    DayModel& model = makeModel();
    model.reload();
    EXPECT_FALSE(model.targetCalendar());
    const std::vector<std::string> before = tree();

    model.setKind(Kind::event);
    model.setText("Lunch");
    EXPECT_FALSE(model.add());
    EXPECT_EQ(model.problem(), "Нет календаря, в который можно записать.");
    EXPECT_EQ(model.text(), "Lunch");

    model.setKind(Kind::reminder);
    // Even a list chosen explicitly by its id is refused when it cannot be written to.
    model.setTargetList(std::string("tasks"));
    EXPECT_FALSE(model.add());
    EXPECT_EQ(model.problem(), "Нет списка, в который можно записать.");
    EXPECT_EQ(tree(), before);
}

TEST_F(DayModelEntryTest, PickerTimesOnADaylightSavingDay) {
    // Berlin skips 02:00 to 03:00 on 29 March 2026.
    DayModel& model = makeModel();
    model.select(at(2026, 3, 29));
    // 02:30 does not exist on this day, and the result is 03:00, the first moment after the gap,
    // not 03:30.
    EXPECT_EQ(model.timeOnSelectedDay(2 * 60 + 30), at(2026, 3, 29, 3));
    // The minutes are wall-clock time, not time elapsed since midnight. Only 13 hours 45 minutes
    // have passed by 14:45 on this day, yet the result reads 14:45.
    EXPECT_EQ(model.timeOnSelectedDay(14 * 60 + 45), at(2026, 3, 29, 14, 45));

    // Converts dates to minutes and back after the gap. Counting elapsed time in either direction
    // would be an hour off, for example 825 instead of 885 for the start.
    model.setMinutesFromDate(at(2026, 3, 29, 14, 45), DayModel::EventTime::start);
    model.setMinutesFromDate(at(2026, 3, 29, 16, 5), DayModel::EventTime::end);
    EXPECT_EQ(model.eventStart(), 14 * 60 + 45);
    EXPECT_EQ(model.eventEnd(), 16 * 60 + 5);
    EXPECT_EQ(model.dateForMinutes(DayModel::EventTime::start), at(2026, 3, 29, 14, 45));
    EXPECT_EQ(model.dateForMinutes(DayModel::EventTime::end), at(2026, 3, 29, 16, 5));
}

}  // namespace
