// The screenshot mode's sample data in the day model: languages, the fixed calendar, extras, undo and sample mode.
#include "Velmo_Day/DayModel/SampleData.h"

#include "tests/app/DayModelFixture.h"

namespace {

using vorna::Date;
using vorna::DayReminder;
using Kind = vorna::QuickEntry::Kind;

// Keeps the order of the input, so comparing the result checks the order of the reminders as well
// as which ones are there. Callers that only care about membership sort it first.
std::vector<std::string> ids(const std::vector<DayReminder>& reminders) {
    std::vector<std::string> result;
    for (const auto& reminder : reminders) result.push_back(reminder.id);
    return result;
}

using SampleDataTest = vorna::test::DayModelFixture;

// The language asked for is "de", and the English sample comes back: a code without texts of its
// own falls back to "en_US" and its Sunday start instead of failing.
TEST_F(SampleDataTest, EnglishIsTheDefaultWithSundayFirst) {
    DayModel& model = makeModel();
    model.loadSample({.language = "de", .access = true, .text = "Buy bread", .kind = Kind::event,
                      .eventStart = 630, .eventEnd = 700});
    const vorna::Calendar& calendar = model.calendar();
    EXPECT_EQ(calendar.locale(), "en_US");
    EXPECT_EQ(calendar.zoneId(), "Asia/Jerusalem");
    EXPECT_EQ(calendar.firstWeekday(), 1);
    EXPECT_EQ(model.now(), *calendar.date(2026, 12, 7, 10, 40));
    // The selection is the day without the time, while now() above carries 10:40.
    EXPECT_EQ(model.selected(), *calendar.date(2026, 12, 7));
    EXPECT_EQ(model.month().first, *calendar.date(2026, 12, 1));
    // 1 December 2026 is a Tuesday, so a grid whose weeks start on Sunday opens two days earlier,
    // on 29 November.
    EXPECT_EQ(model.month().weeks[0][0].date, *calendar.date(2026, 11, 29));
    EXPECT_EQ(model.eventAccess(), DayAccess::granted);
    EXPECT_EQ(model.reminderAccess(), DayAccess::granted);

    // Fatal on a mismatch, because the lines below index into the list.
    ASSERT_EQ(model.events().size(), 7u);
    EXPECT_EQ(model.events()[0].title, "Hanukkah");
    EXPECT_TRUE(model.events()[0].allDay);
    EXPECT_EQ(model.events()[2].title, "Call with the supplier about the January delivery schedule");
    EXPECT_TRUE(model.events()[2].link()) << "the call carries a meeting link the reader recognises";
    EXPECT_EQ(ids(model.reminders()), (std::vector<std::string>{"m", "r", "e", "n", "b", "g"}));
    EXPECT_EQ(model.reminders()[0].title, "Buy milk");
    EXPECT_TRUE(model.reminders()[1].repeats && model.reminders()[1].timed);
    EXPECT_EQ(model.reminders()[1].due, *calendar.date(2026, 12, 7, 18, 30));

    ASSERT_EQ(model.calendars().size(), 2u);
    EXPECT_EQ(model.calendars()[0].title, "Work");
    EXPECT_FALSE(model.calendars()[1].writable) << "the holiday calendar";
    EXPECT_EQ(model.lists()[0].title, "Home");
    EXPECT_EQ(model.lists()[0].account, "iCloud");
    EXPECT_EQ(model.targetCalendar(), "w");
    EXPECT_EQ(model.targetList(), "h");
    EXPECT_EQ(model.text(), "Buy bread");
    EXPECT_EQ(model.kind(), Kind::event);
    EXPECT_EQ(model.eventStart(), 630);
    EXPECT_EQ(model.eventEnd(), 700);
    // The sample did not ask for withUndo, so no finished reminder is on offer.
    EXPECT_FALSE(model.justDone());
    EXPECT_EQ(model.monthTitle(), "December 2026");
}

// One model is loaded twice in a row, so the Hebrew sample also has to replace the locale, first
// weekday and titles left by the Russian one.
TEST_F(SampleDataTest, RussianAndHebrew) {
    DayModel& model = makeModel();
    model.loadSample({.language = "ru"});
    EXPECT_EQ(model.calendar().locale(), "ru_RU");
    EXPECT_EQ(model.calendar().firstWeekday(), 2);
    // The December 2026 grid starts on Monday 30 November.
    const vorna::MonthGrid::Cell first = model.month().weeks[0][0];
    EXPECT_EQ(first.date, *model.calendar().date(2026, 11, 30));
    // Weekdays count from Sunday as 1 whatever day the week starts on, so 2 is Monday here and
    // agrees with firstWeekday() above.
    EXPECT_EQ(model.calendar().component(vorna::Calendar::Component::weekday, first.date), 2);
    EXPECT_EQ(model.events()[0].title, "Ханука");
    EXPECT_EQ(model.lists()[0].title, "Дом");
    EXPECT_EQ(model.monthTitle(), "Декабрь 2026");

    model.loadSample({.language = "he"});
    EXPECT_EQ(model.calendar().locale(), "he_IL");
    EXPECT_EQ(model.calendar().firstWeekday(), 1);
    EXPECT_EQ(model.events()[1].title, "ישיבת תכנון");
    EXPECT_EQ(model.calendars()[0].title, "עבודה");
    // Goes through the whole Hebrew table, so a text left blank is caught even where no
    // expectation names it.
    for (const std::string& text : SampleData::texts("he")) EXPECT_FALSE(text.empty());
}

// The number of extras is one less than count: 4 gives o1, o2 and o3, placed after the six
// standard reminders.
TEST_F(SampleDataTest, ExtraOverdueRemindersForCountFour) {
    DayModel& model = makeModel();
    model.loadSample({.language = "en", .count = 4});
    const auto& all = model.reminders();
    // Must stop the test on a mismatch, since the loop below reads up to index 8, the last of
    // these nine.
    ASSERT_EQ(ids(all), (std::vector<std::string>{"m", "r", "e", "n", "b", "g", "o1", "o2", "o3"}));
    const vorna::Calendar& calendar = model.calendar();
    struct Extra {
        int hour;
        bool timed;
        const char* title;
    };
    // The due date keeps its hour even when timed is false, so the hour and the flag are checked
    // separately.
    const Extra expected[] = {{9, false, "Send the report"}, {10, true, "Renew the passport"},
                              {11, false, "Pay the electricity bill"}};
    // Index 6 is the first place after the six standard ids, so k = 0 to 2 reads o1 to o3 at 6 to
    // 8.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(all[6 + k].id);
        EXPECT_EQ(all[6 + k].due, *calendar.date(2026, 12, 1, expected[k].hour));
        EXPECT_EQ(all[6 + k].timed, expected[k].timed);
        EXPECT_EQ(all[6 + k].title, expected[k].title);
        EXPECT_EQ(all[6 + k].list, "Home");
    }
    // All of them are overdue on the selected day, with "e" (due the 3rd); "b" and "g" have no date.
    std::vector<std::string> overdue = ids(model.dayPlan().overdue);
    // Sorted because this test is about which reminders are overdue, not how the day plan orders
    // them.
    std::sort(overdue.begin(), overdue.end());
    EXPECT_EQ(overdue, (std::vector<std::string>{"e", "o1", "o2", "o3"}));
    std::vector<std::string> undated = ids(vorna::DayPlan::undated(all));
    std::sort(undated.begin(), undated.end());
    EXPECT_EQ(undated, (std::vector<std::string>{"b", "g"}));
}

// An empty sample drops events and reminders but keeps calendars, lists and the two targets, so a
// new entry still has somewhere to go.
TEST_F(SampleDataTest, EmptyStillHasSourcesAndTargetsAndExtrasAreAppended) {
    DayModel& model = makeModel();
    model.loadSample({.language = "en", .access = false, .empty = true});
    EXPECT_TRUE(model.events().empty());
    EXPECT_TRUE(model.reminders().empty());
    EXPECT_EQ(model.calendars().size(), 2u);
    EXPECT_EQ(model.lists().size(), 2u);
    EXPECT_EQ(model.targetCalendar(), "w");
    EXPECT_EQ(model.targetList(), "h");
    // Access switched off is reported as unknown, the state before anything was granted.
    EXPECT_EQ(model.eventAccess(), DayAccess::unknown);

    // The extras do not depend on the standard reminders: with those left out, count 2 still adds
    // 2 - 1 = 1 of them.
    model.loadSample({.language = "en", .empty = true, .count = 2});
    EXPECT_EQ(ids(model.reminders()), std::vector<std::string>{"o1"});
}

TEST_F(SampleDataTest, WithUndoTheJustDoneReminderMatchesAListedOne) {
    DayModel& model = makeModel();
    // State from earlier use is set up before loading. The expectations at the end split it in
    // two: the problem and the undated choice are reset, the open entry stays.
    model.setProblem(QString("left over"));
    model.setEntryUndated(true);
    model.setEntryOpen(true);
    model.loadSample({.language = "ru", .undatedOpen = true, .withUndo = true});
    ASSERT_TRUE(model.justDone());
    // The finished reminder has an id of its own, "j", although its title equals that of the
    // listed "m". Matching the two by title would confuse them.
    EXPECT_EQ(model.justDone()->id, "j");
    EXPECT_EQ(model.justDone()->title, "Купить молоко");
    EXPECT_EQ(model.reminders()[0].id, "m");
    EXPECT_EQ(model.reminders()[0].title, model.justDone()->title);
    EXPECT_TRUE(model.undatedOpen());
    EXPECT_FALSE(model.entryUndated());
    EXPECT_FALSE(model.problem());
    EXPECT_TRUE(model.entryOpen()) << "fields the sample does not name keep their value";
}

TEST_F(SampleDataTest, SampleModeNeverReadsTheStore) {
    DayModel& model = makeModel();
    model.loadSample({.language = "en", .access = false});
    // Copies, not references: after reload() the model's lists are compared with what they held
    // before it.
    const std::vector<vorna::AgendaEvent> events = model.events();
    const std::vector<DayReminder> reminders = model.reminders();
    // Attached after loadSample(), so that only signals caused by reload() are counted.
    QSignalSpy changes(&model, &DayModel::eventAccessChanged);
    model.reload();
    EXPECT_EQ(storeUses, 0);
    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(model.eventAccess(), DayAccess::unknown);
    EXPECT_EQ(model.events(), events);
    EXPECT_EQ(model.reminders(), reminders);
}

}  // namespace
