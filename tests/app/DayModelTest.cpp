// DayModel over a small calendar tree: reload, targets, access requests, day and zone changes, the panel-open
// reset, completion with its linger and undo, navigation and the title texts.
#include "Velmo_Day/DayModel/SystemClockWatch.h"
#include "tests/app/DayModelFixture.h"
#include "tests/app/NoBus.h"

#include <QDBusConnection>

namespace {

namespace fs = std::filesystem;
using vorna::Date;
using vorna::DayReminder;
using Kind = vorna::QuickEntry::Kind;

// Keeps the sources' order, so the comparisons below check the order as well as the members.
std::vector<std::string> ids(const std::vector<DaySource>& sources) {
    std::vector<std::string> result;
    for (const auto& source : sources) result.push_back(source.id);
    return result;
}

// A file that cannot be read counts as empty and therefore as not completed, so a false result
// alone does not prove that the file is there.
bool isCompleted(const fs::path& file) {
    return vorna::Files::read(file).value_or("").find("STATUS:COMPLETED") != std::string::npos;
}

using vorna::test::NoBus;

using DayModelTest = vorna::test::DayModelFixture;

// Building the model reads nothing: access is unknown and the lists are empty until the first
// reload, while the selection and the entry already have their defaults.
TEST_F(DayModelTest, StartsOnTodayAndReloadReadsTheStore) {
    DayModel& model = makeModel();
    EXPECT_EQ(model.selected(), at(2026, 3, 10));
    EXPECT_EQ(model.month().first, at(2026, 3, 1));
    EXPECT_EQ(model.eventAccess(), DayAccess::unknown);
    EXPECT_TRUE(model.events().empty());
    EXPECT_EQ(model.kind(), Kind::reminder);
    EXPECT_EQ(model.eventStart(), 600);
    EXPECT_EQ(model.eventEnd(), 660);

    // A reload fills the events before it returns, but the reminders come with a later fetch.
    // Tests that look at events alone call reload() without waiting.
    fetching([&] { model.reload(); });
    EXPECT_EQ(model.eventAccess(), DayAccess::granted);
    EXPECT_EQ(model.reminderAccess(), DayAccess::granted);
    ASSERT_EQ(model.events().size(), 1u);
    EXPECT_EQ(model.events()[0].title, "Standup");
    EXPECT_EQ(ids(model.calendars()), std::vector<std::string>{"home"});
    EXPECT_EQ(ids(model.lists()), std::vector<std::string>{"tasks"});
    EXPECT_EQ(model.targetCalendar(), "home");
    EXPECT_EQ(model.targetList(), "tasks");
    ASSERT_EQ(model.reminders().size(), 1u);
    EXPECT_EQ(model.reminders()[0].title, "Buy milk");

    EXPECT_TRUE(model.isToday() && model.isThisMonth());
    EXPECT_EQ(model.dayPlan().timed.size(), 1u);
    EXPECT_EQ(model.dayPlan().reminders.size(), 1u);
    // The event and the reminder fall on the same day, which is marked once.
    EXPECT_EQ(model.markedDays(), std::set<Date>{at(2026, 3, 10)});

    // Observers hear every assignment, also one that changes nothing.
    QSignalSpy texts(&model, &DayModel::textChanged);
    QSignalSpy events(&model, &DayModel::eventsChanged);
    model.setText("same");
    model.setText("same");
    fetching([&] { model.reload(); });
    // Two equal assignments give two signals, and the one reload gives one. Code that listens must
    // not take a signal as proof of a different value.
    EXPECT_EQ(texts.size(), 2);
    EXPECT_EQ(events.size(), 1);
}

TEST_F(DayModelTest, TargetsFollowHiddenAndReadOnlySources) {
    put(root / "work" / "displayname", "Work");
    put(root / "work" / "review.ics",
        vorna::test::calendarText("BEGIN:VEVENT\r\nUID:review\r\nDTSTAMP:20260101T000000Z\r\n"
                                  "DTSTART:20260311T080000Z\r\nDTEND:20260311T090000Z\r\nSUMMARY:Review\r\n"
                                  "END:VEVENT\r\n"));
    DayModel& model = makeModel();
    model.reload();
    EXPECT_EQ(model.targetCalendar(), "home");

    // Hiding the current target moves the target to the next writable calendar that is still
    // shown, but not before the reload applies the setting.
    settings.setHiddenCalendars({"home"});
    model.reload();
    EXPECT_EQ(model.targetCalendar(), "work");
    EXPECT_EQ(ids(model.calendars()), (std::vector<std::string>{"home", "work"})) << "hidden ones are still listed";
    EXPECT_EQ(ids(model.writableSources(DayKind::events)), std::vector<std::string>{"work"});
    ASSERT_EQ(model.events().size(), 1u);
    EXPECT_EQ(model.events()[0].title, "Review");

    // With every writable calendar hidden, a writable choice stays.
    settings.setHiddenCalendars({"home", "work"});
    model.reload();
    EXPECT_EQ(model.targetCalendar(), "work");
    // Hidden sources are normally left out here. When that would leave none, the writable ones are
    // offered regardless, which is why "work" could stay the target.
    EXPECT_EQ(ids(model.writableSources(DayKind::events)), (std::vector<std::string>{"home", "work"}));

    // A choice that can no longer take items is replaced.
    settings.setHiddenCalendars({});
    // The fixture's store calls through this member each time, so replacing the function reaches
    // the existing model without building a new one.
    writable = [](const fs::path& folder) { return folder.filename() != "work"; };
    model.reload();
    EXPECT_EQ(model.targetCalendar(), "home");
}

TEST_F(DayModelTest, SettingsDecideWhatIsReadAndWhichKindsTheEntryOffers) {
    DayModel& model = makeModel();
    fetching([&] { model.reload(); });
    ASSERT_EQ(model.reminders().size(), 1u);

    // Reminders switched off while a fetch runs: the list empties and the late answer is dropped.
    model.reload();
    settings.setUseReminders(false);
    model.reload();
    // With reminders off the entry offers events alone, and the chosen kind moves along from
    // reminder to event.
    EXPECT_EQ(model.entryKinds(), std::vector<Kind>{Kind::event});
    EXPECT_EQ(model.kind(), Kind::event);
    EXPECT_TRUE(model.lists().empty());
    EXPECT_TRUE(model.reminders().empty());
    EXPECT_FALSE(model.remindersOn());
    EXPECT_TRUE(model.eventsOn() && model.entryKindOn());
    // Gives the fetch that was still running time to answer. Checking at once would pass even if
    // the late answer were going to refill the list.
    QTest::qWait(300);
    EXPECT_TRUE(model.reminders().empty());

    settings.setUseEvents(false);
    model.reload();
    EXPECT_TRUE(model.entryKinds().empty());
    // With nothing left to offer, the kind falls back to reminder instead of keeping the event
    // kind that was just switched off.
    EXPECT_EQ(model.kind(), Kind::reminder);
    EXPECT_TRUE(model.events().empty());
    EXPECT_TRUE(model.calendars().empty());
}

TEST_F(DayModelTest, AccessIsAskedForOnceAndTheAnswerReloads) {
    // Must change before makeModel(), which copies the root into the store's setup. A folder that
    // does not exist yet reads as unknown access, not as refused.
    root = temp / "new" / "calendars";
    DayModel& model = makeModel();
    model.reload();
    EXPECT_EQ(model.eventAccess(), DayAccess::unknown);
    EXPECT_TRUE(model.calendars().empty());

    // The signal brackets a request: true while the answer is awaited, false when it has come.
    // Counting the signals therefore counts the requests that really ran.
    QSignalSpy hold(&model, &DayModel::holdPanel);
    model.requestAccess(DayKind::events);
    model.requestAccess(DayKind::events);
    ASSERT_EQ(hold.size(), 1) << "the second request waits for the first";
    EXPECT_TRUE(hold[0][0].toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.size() == 2; }, 5000));
    EXPECT_FALSE(hold[1][0].toBool());
    EXPECT_EQ(model.eventAccess(), DayAccess::granted);
    // The answer reloads the model by itself: the formerly missing root now yields one calendar,
    // which becomes the target.
    ASSERT_EQ(model.calendars().size(), 1u);
    EXPECT_EQ(model.targetCalendar(), model.calendars()[0].id);

    // Already granted: no prompt, only a reload.
    model.requestAccess(DayKind::reminders);
    // Two more signals, true and false, are there without waiting, so the granted case finishes
    // inside the call.
    EXPECT_EQ(hold.size(), 4);
    EXPECT_EQ(model.lists().size(), 1u);

    // A calendar root that cannot be read counts as refused for both kinds.
    root = temp / "file";
    put(root, "not a folder");
    // makeModel() destroys the previous model, so the reference `model` must not be used from here
    // on.
    DayModel& refused = makeModel();
    refused.reload();
    EXPECT_EQ(refused.eventAccess(), DayAccess::refused);
    EXPECT_EQ(refused.reminderAccess(), DayAccess::refused);
}

TEST_F(DayModelTest, MidnightMovesTodayButNotAnotherSelectedDay) {
    // The model is built a minute before midnight and takes this as its day. Moving the fixture's
    // clock afterwards has no effect until dayChanged() is called.
    now = at(2026, 3, 31, 23, 59);
    DayModel& model = makeModel();
    // Adding to a date counts seconds, so this is 00:00:05 on 1 April.
    now = at(2026, 4, 1) + 5;
    model.dayChanged();
    EXPECT_EQ(model.now(), now);
    // Today was selected, so the selection follows into the new day, and the shown month turns
    // with it from March to April.
    EXPECT_EQ(model.selected(), at(2026, 4, 1));
    EXPECT_EQ(model.month().first, at(2026, 4, 1));
    EXPECT_TRUE(model.isToday());

    // A day that is not today was chosen on purpose and must survive the next midnight.
    model.select(at(2026, 4, 20));
    now = at(2026, 4, 2) + 5;
    model.dayChanged();
    EXPECT_EQ(model.selected(), at(2026, 4, 20));
    EXPECT_FALSE(model.isToday());
}

TEST_F(DayModelTest, AZoneChangeRebuildsTheGridAndKeepsTheCalendarDate) {
    // 05:00 UTC on 1 March is still 28 February in Pago Pago (UTC-11) and already evening in Kiritimati (UTC+14).
    const Date instant = *vorna::Calendar("UTC", "en_US").date(2026, 3, 1, 5);
    // In this zone the instant is 05:00 + 14 hours, 19:00 on 1 March. In the second zone it is
    // 05:00 - 11 hours, 18:00 on 28 February.
    zone = "Pacific/Kiritimati";
    now = instant;
    DayModel& model = makeModel();
    ASSERT_EQ(model.selected(), at(2026, 3, 1));
    NoBus noBus(temp.path());
    // The test emits the watch's signals itself, so the model's reaction is checked without
    // changing the machine's zone or putting it to sleep.
    SystemClockWatch watch([this] { return calendar(); }, temp.path(), noBus.connection());
    model.attach(watch);

    zone = "Pacific/Pago_Pago";
    emit watch.zoneChanged();
    EXPECT_EQ(model.calendar().zoneId(), "Pacific/Pago_Pago");
    // The clock has not moved, yet today is now a day earlier. The selected day was today, so it
    // follows, and the grid is rebuilt for February.
    EXPECT_EQ(model.selected(), at(2026, 2, 28));
    EXPECT_EQ(model.month(), vorna::MonthGrid::month(at(2026, 2, 28), calendar()));
    EXPECT_TRUE(model.isToday());

    // A past day stays the same calendar date in the new zone.
    model.select(at(2026, 1, 15));
    zone = "Pacific/Kiritimati";
    // Waking up also makes the model look at the zone again, even though no zone signal was sent.
    emit watch.woke();
    EXPECT_EQ(model.selected(), at(2026, 1, 15));
    EXPECT_EQ(model.month().first, at(2026, 1, 1));
}

// Typed text protects the day, the kind and the open entry when the panel opens. The message, the
// full overdue list and the model's clock are refreshed in either case.
TEST_F(DayModelTest, OpeningThePanelResetsTheEntryOnlyWhenItIsEmpty) {
    DayModel& model = makeModel();
    model.select(at(2026, 3, 20));
    model.setKind(Kind::event);
    model.setText("Call");
    model.setEntryOpen(true);
    model.setAllOverdue(true);
    model.setProblem(QString("old"));
    // Two hours before the fixture's usual noon, so the model's time shows that opening the panel
    // read the clock again.
    now = at(2026, 3, 10, 10);
    model.onOpen();
    EXPECT_EQ(model.selected(), at(2026, 3, 20));
    EXPECT_EQ(model.text(), "Call");
    EXPECT_EQ(model.kind(), Kind::event);
    EXPECT_TRUE(model.entryOpen());
    EXPECT_FALSE(model.allOverdue());
    EXPECT_FALSE(model.problem());
    EXPECT_EQ(model.now(), now);

    // With the text gone, opening the panel returns to today and to a plain reminder, and turns
    // off the undated and literal switches.
    model.setText("");
    model.setEntryUndated(true);
    model.setLiteral(true);
    model.onOpen();
    EXPECT_EQ(model.selected(), at(2026, 3, 10));
    EXPECT_EQ(model.kind(), Kind::reminder);
    EXPECT_FALSE(model.entryUndated() || model.literal() || model.entryOpen());
    // The times are reset too: from 10:00 the next half hour is 10:30, and the end is an hour
    // later.
    EXPECT_EQ(model.eventStart(), 10 * 60 + 30);
    EXPECT_EQ(model.eventEnd(), 11 * 60 + 30);
}

TEST_F(DayModelTest, ACompletedReminderLingersThenLeavesAndUndoBringsItBack) {
    EXPECT_EQ(DayModel::lingerTime, std::chrono::milliseconds(1500));
    EXPECT_EQ(DayModel::undoTime, std::chrono::milliseconds(8000));
    // A short linger with a long undo window separates the two timers, so the reminder leaves the
    // list while the undo is still on offer.
    DayModel& model = makeModel(std::chrono::milliseconds(20), std::chrono::hours(1));
    fetching([&] { model.reload(); });
    // A copy, because the list it comes from changes when the reminder is completed and again when
    // it leaves.
    const DayReminder milk = model.reminders().at(0);

    model.complete(milk);
    // The file is written at once. The linger only delays the reminder's leaving the list, not the
    // completion itself.
    EXPECT_TRUE(isCompleted(root / "tasks" / "milk.ics"));
    EXPECT_EQ(model.doneIDs(), std::set<std::string>{milk.id});
    EXPECT_TRUE(findReminder("Buy milk")) << "shown as done for a moment";
    EXPECT_EQ(model.justDone(), milk);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !findReminder("Buy milk"); }, 5000));
    EXPECT_TRUE(model.doneIDs().empty());
    EXPECT_EQ(model.justDone(), milk) << "the undo outlasts the linger";

    fetching([&] { model.undo(); });
    EXPECT_FALSE(model.justDone());
    EXPECT_FALSE(isCompleted(root / "tasks" / "milk.ics"));
    EXPECT_TRUE(findReminder("Buy milk"));
    EXPECT_FALSE(model.problem());
}

TEST_F(DayModelTest, TheUndoWindowCanEndWhileTheReminderStillLingers) {
    // The reverse of the test before: the undo window ends first, while the reminder lingers for
    // the rest of the test.
    DayModel& model = makeModel(std::chrono::hours(1), std::chrono::milliseconds(20));
    fetching([&] { model.reload(); });
    const DayReminder milk = model.reminders().at(0);
    model.complete(milk);

    // The store no longer lists it, yet a reload keeps it while it lingers.
    fetching([&] { model.reload(); });
    EXPECT_TRUE(findReminder("Buy milk"));
    // The end of the window withdraws the undo alone. The reminder stays in the list, marked as
    // done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.justDone(); }, 5000));
    EXPECT_TRUE(findReminder("Buy milk"));
    EXPECT_EQ(model.doneIDs(), std::set<std::string>{milk.id});
}

TEST_F(DayModelTest, UndoWithinTheLingerShowsTheReminderOpenAgain) {
    // Neither timer can run out during the test, so any change below comes from undo().
    DayModel& model = makeModel(std::chrono::hours(1), std::chrono::hours(1));
    fetching([&] { model.reload(); });
    model.complete(model.reminders().at(0));
    fetching([&] { model.undo(); });
    EXPECT_TRUE(findReminder("Buy milk"));
    EXPECT_TRUE(model.doneIDs().empty());
    EXPECT_FALSE(isCompleted(root / "tasks" / "milk.ics"));
}

TEST_F(DayModelTest, OnlyTheLastCompletionCanBeUndoneAndARepeatingOneNever) {
    put(root / "tasks" / "call.ics",
        vorna::test::calendarText("BEGIN:VTODO\r\nUID:call\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Call mom\r\n"
                                  "DUE;VALUE=DATE:20260310\r\nEND:VTODO\r\n"));
    put(root / "tasks" / "water.ics",
        vorna::test::calendarText("BEGIN:VTODO\r\nUID:water\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Water plants\r\n"
                                  "DUE;VALUE=DATE:20260310\r\nRRULE:FREQ=DAILY\r\nEND:VTODO\r\n"));
    DayModel& model = makeModel(std::chrono::hours(1), std::chrono::hours(1));
    fetching([&] { model.reload(); });
    ASSERT_TRUE(findReminder("Buy milk") && findReminder("Call mom") && findReminder("Water plants"));
    const DayReminder milk = *findReminder("Buy milk");
    const DayReminder call = *findReminder("Call mom");
    const DayReminder water = *findReminder("Water plants");
    ASSERT_TRUE(water.repeats);

    // The order matters: milk can be undone until water is completed, and water, which repeats,
    // offers no undo of its own. So nothing is on offer until call is completed.
    model.complete(milk);
    model.complete(water);
    EXPECT_FALSE(model.justDone()) << "a repeating reminder offers no undo, and the earlier one is gone";
    model.complete(call);
    EXPECT_EQ(model.justDone(), call);
    // The completions linger independently of each other, so each one is still marked as done.
    EXPECT_EQ(model.doneIDs(), (std::set<std::string>{milk.id, call.id, water.id}));

    fetching([&] { model.undo(); });
    EXPECT_FALSE(isCompleted(root / "tasks" / "call.ics"));
    EXPECT_TRUE(isCompleted(root / "tasks" / "milk.ics"));
    EXPECT_EQ(model.doneIDs(), (std::set<std::string>{milk.id, water.id}));
    // Not wrapped in fetching(): with nothing to undo no fetch is expected, and the wait would run
    // into its time limit.
    model.undo();
    EXPECT_TRUE(isCompleted(root / "tasks" / "milk.ics")) << "nothing left to undo";
}

TEST_F(DayModelTest, FailedCompletionsOnlySetTheProblem) {
    DayModel& model = makeModel(std::chrono::hours(1), std::chrono::hours(1));
    fetching([&] { model.reload(); });
    const DayReminder milk = model.reminders().at(0);
    // The same reminder under an id that the store does not know, which makes the completion fail
    // without touching a file.
    DayReminder missing = milk;
    missing.id = "tasks/no-such-reminder";
    model.complete(missing);
    EXPECT_EQ(model.problem(), "Не удалось отметить: Напоминание больше не найдено.");
    EXPECT_TRUE(model.doneIDs().empty());
    EXPECT_FALSE(model.justDone());

    model.complete(milk);
    // With the file gone the undo has nothing to restore and must fail after a completion that
    // succeeded.
    fs::remove(root / "tasks" / "milk.ics");
    model.undo();
    // The next line dereferences the message. It checks the beginning alone, as the rest is the
    // reason given for the failure.
    ASSERT_TRUE(model.problem());
    EXPECT_TRUE(model.problem()->startsWith("Не удалось вернуть: ")) << model.problem()->toStdString();
    // A failed undo is not offered a second time, and the done mark goes as well instead of
    // lasting for the hour-long linger.
    EXPECT_FALSE(model.justDone());
    EXPECT_TRUE(model.doneIDs().empty());
}

TEST_F(DayModelTest, SelectingAndMovingDays) {
    DayModel& model = makeModel();
    model.reload();
    QSignalSpy reloads(&model, &DayModel::eventsChanged);
    // An arbitrary time that no default produces, so the checks below can tell whether selecting a
    // day reset the entry.
    model.setEventStart(777);

    // Another time on the selected day changes nothing.
    model.select(at(2026, 3, 10, 15));
    EXPECT_EQ(model.selected(), at(2026, 3, 10));
    EXPECT_EQ(model.eventStart(), 777);

    model.setProblem(QString("old"));
    // A real change of day clears the old message and, with no text typed, sets the times to
    // another day's default of 10:00.
    model.select(at(2026, 3, 20, 9));
    EXPECT_EQ(model.selected(), at(2026, 3, 20));
    EXPECT_FALSE(model.problem());
    EXPECT_EQ(model.eventStart(), 600);
    EXPECT_EQ(reloads.size(), 0) << "the same month needs no reload";

    model.setText("Call");
    model.setEventStart(777);
    // Selecting a day in another month turns the page, and that is what causes the single reload.
    model.select(at(2026, 4, 2));
    EXPECT_EQ(model.month().first, at(2026, 4, 1));
    EXPECT_EQ(reloads.size(), 1);
    EXPECT_EQ(model.eventStart(), 777) << "typed text keeps the chosen times";

    // Two days back from 2 April is 31 March: moving by days crosses the month's edge and takes
    // the shown month along.
    model.moveDay(-2);
    EXPECT_EQ(model.selected(), at(2026, 3, 31));
    EXPECT_EQ(model.month().first, at(2026, 3, 1));
    model.moveDay(1);
    EXPECT_EQ(model.selected(), at(2026, 4, 1));
}

TEST_F(DayModelTest, PagingTheMonth) {
    now = at(2026, 1, 20, 9);
    DayModel& model = makeModel();
    // The selected 20 January is not in February, so paging selects the first of the new month,
    // and the entry takes the 10:00 default of a day that is not today.
    model.shiftMonth(1);
    EXPECT_EQ(model.month().first, at(2026, 2, 1));
    EXPECT_EQ(model.selected(), at(2026, 2, 1));
    EXPECT_FALSE(model.isToday());
    EXPECT_EQ(model.eventStart(), 600);

    // A February day that the January grid showed as a trailing cell stays selected.
    model.select(at(2026, 2, 3));
    // setMonth() turns the page without moving the selection, which leaves 3 February selected
    // over the January grid.
    model.setMonth(vorna::MonthGrid::month(at(2026, 1, 15), calendar()));
    model.shiftMonth(1);
    EXPECT_EQ(model.selected(), at(2026, 2, 3));

    QSignalSpy reloads(&model, &DayModel::eventsChanged);
    // Shifting by nothing keeps the page and the selection but still reads the events again.
    model.shiftMonth(0);
    EXPECT_EQ(model.selected(), at(2026, 2, 3));
    EXPECT_EQ(model.month().first, at(2026, 2, 1));
    EXPECT_EQ(reloads.size(), 1);

    // Paged away from the selected day: the month's first day is selected.
    model.shiftMonth(-13);
    EXPECT_EQ(model.month().first, at(2025, 1, 1));
    EXPECT_EQ(model.selected(), at(2025, 1, 1));
}

TEST_F(DayModelTest, ChangesOutsideTheAppReachTheModelOnceSettled) {
    DayModel& model = makeModel();
    // start() does the first reading and also makes the model follow later changes on disk, which
    // the rest of the test relies on.
    fetching([&] { model.start(); });
    ASSERT_EQ(model.events().size(), 1u);
    // Reads the model anew on each call, so it can be polled while waiting. The titles are sorted
    // because the order of the events is not the point here.
    const auto titles = [&] {
        std::vector<std::string> result;
        for (const auto& event : model.events()) result.push_back(event.title);
        std::sort(result.begin(), result.end());
        return result;
    };

    // Another program renames the event and adds one; the store reads both on its own thread before the
    // model reloads.
    put(root / "home" / "standup.ics",
        vorna::test::calendarText("BEGIN:VEVENT\r\nUID:standup\r\nDTSTAMP:20260101T000000Z\r\n"
                                  "DTSTART:20260310T080000Z\r\nDTEND:20260310T083000Z\r\nSUMMARY:Late standup\r\n"
                                  "END:VEVENT\r\n"));
    put(root / "home" / "lunch.ics",
        vorna::test::calendarText("BEGIN:VEVENT\r\nUID:lunch\r\nDTSTAMP:20260101T000000Z\r\n"
                                  "DTSTART:20260310T110000Z\r\nDTEND:20260310T120000Z\r\nSUMMARY:Lunch\r\n"
                                  "END:VEVENT\r\n"));
    // Waits for both titles together, since the renamed event and the new one might arrive with
    // separate reloads.
    ASSERT_TRUE(QTest::qWaitFor([&] { return titles() == std::vector<std::string>{"Late standup", "Lunch"}; }, 5000))
        << "events: " << titles().size();

    // Paging away and back reads the kept items again, the changed ones as they are now.
    model.shiftMonth(1);
    EXPECT_TRUE(model.events().empty());
    model.shiftMonth(-1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Late standup", "Lunch"}));
}

// The launch starts the model warm: nothing is read on this thread until the store has parsed the shown weeks on
// its own, then the model starts once; a start asked for sooner (the panel opened) runs at once instead.
TEST_F(DayModelTest, AWarmStartReadsOnTheStoresThreadFirstAndStartsOnce) {
    DayModel& model = makeModel();
    QSignalSpy reloads(&model, &DayModel::eventsChanged);
    model.startWarm();
    EXPECT_TRUE(reloads.isEmpty());
    EXPECT_EQ(model.eventAccess(), DayAccess::unknown);
    // The reminders come after the events, so once they are here the events have been read too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.reminders().empty(); }, 5000));
    ASSERT_EQ(model.events().size(), 1u);
    EXPECT_EQ(model.events()[0].title, "Standup");
    EXPECT_EQ(reloads.size(), 1);
    // The warm start has already ended in a start, so asking again must not cause another reload.
    model.start();
    EXPECT_EQ(reloads.size(), 1);

    DayModel& sooner = makeModel();
    QSignalSpy soonerReloads(&sooner, &DayModel::eventsChanged);
    sooner.startWarm();
    // Called before the warm-up has ended, so the model reads right away instead of waiting for
    // it.
    fetching([&] { sooner.start(); });
    ASSERT_EQ(sooner.events().size(), 1u);
    // The store's thread runs its work in turn: this reload's fetch ends after the warm-up, whose end starts
    // nothing again.
    fetching([&] { sooner.reload(); });
    // One for the start and one for the reload. A third would mean that the end of the warm-up had
    // started the model again.
    EXPECT_EQ(soonerReloads.size(), 2);
}

TEST_F(DayModelTest, TitlesAreWrittenInTheCalendarsZoneAndLocale) {
    // 14:30 UTC is 15:30 in Berlin; the titles must say the latter whatever the machine's zone.
    const Date halfPastTwoUtc = *vorna::Calendar("UTC", "en_US").date(2026, 3, 10, 14, 30);
    struct Case {
        std::string locale;
        QString month, day, time, weekday2;
    };
    const Case cases[] = {
        {"ru_RU", "Март 2026", "Вторник, 10 марта", "15:30", "П"},
        {"en_US", "March 2026", "Tuesday, March 10", "3:30\u202fPM", "M"},
        {"he_IL", "מרץ 2026", "יום שלישי, 10 במרץ", "15:30", "ב׳"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Set before the model is built, so that its calendar has the locale from the beginning.
        locale = c.locale;
        DayModel& model = makeModel();
        EXPECT_EQ(model.monthTitle(), c.month);
        EXPECT_EQ(model.dayTitle(), c.day);
        // The time is wrapped in U+2068 and U+2069, a first-strong isolate and its end, so that it
        // keeps its own direction inside right-to-left text such as Hebrew.
        EXPECT_EQ(model.timeText(halfPastTwoUtc), "\u2068" + c.time + "\u2069");
        // The range has one pair of marks around the whole. mid(1) and chopped(1) strip the marks
        // from the end time, and U+2066 forces left to right, so the start stays left of the end
        // in Hebrew too.
        EXPECT_EQ(model.timeRangeText(halfPastTwoUtc, halfPastTwoUtc + 3600),
                  "\u2066" + c.time + "\u2013" + model.timeText(halfPastTwoUtc + 3600).mid(1).chopped(1) + "\u2069");
        // Weekdays are numbered 1 to 7 from Sunday, so 2 is Monday. Numbers outside that range
        // give an empty text rather than wrapping round.
        EXPECT_EQ(model.weekdaySymbol(2), c.weekday2);
        EXPECT_TRUE(model.weekdaySymbol(0).isEmpty());
        EXPECT_TRUE(model.weekdaySymbol(8).isEmpty());
        EXPECT_FALSE(model.shortDay(halfPastTwoUtc).isEmpty());
    }
}

// The account is added when another shown source has the same title and the source has an account
// to name. The third source shares its title but has none, and the fourth has an account but a
// title of its own, so both stay plain.
TEST(DayModelLabels, SourcesWithTheSameTitleNameTheirAccount) {
    const DaySource icloud{"a", "Work", "iCloud"};
    const DaySource google{"b", "Work", "Google"};
    const DaySource local{"c", "Work", ""};
    const DaySource home{"d", "Home", "iCloud"};
    const std::vector<DaySource> shown{icloud, google, local, home};
    EXPECT_EQ(DayModel::sourceLabel(icloud, shown), "Work \u00b7 iCloud");
    EXPECT_EQ(DayModel::sourceLabel(google, shown), "Work \u00b7 Google");
    EXPECT_EQ(DayModel::sourceLabel(local, shown), "Work");
    EXPECT_EQ(DayModel::sourceLabel(home, shown), "Home");
}

}  // namespace

TEST_F(DayModelTest, QuirkyItemsOfOtherProgramsAreShownOnceAndTheirRemindersTick) {
    // An RSCALE rule, overrides keyed in the other value type, two masters of one UID, an event copied into a
    // second file, and reminders with a padded UID or none, in a visible calendar and list.
    fs::copy(fs::path(VORNA_FIXTURES_DIR) / "vdir" / "quirks", root / "quirks", fs::copy_options::recursive);
    // A fixed day at the start of 2026, from which the loop below pages forward through the copied
    // items.
    now = at(2026, 1, 1, 12);
    DayModel& model = makeModel(std::chrono::milliseconds(20), std::chrono::hours(1));
    fetching([&] { model.reload(); });
    const auto titles = [&] {
        std::vector<std::string> result;
        const vorna::DayPlan::Day day = model.dayPlan();
        // All-day events come first and timed ones second, so the exact comparisons below would
        // also catch an event that appears in both.
        for (const auto* events : {&day.allDay, &day.timed}) {
            for (const auto& event : *events) result.push_back(event.title);
        }
        return result;
    };
    EXPECT_EQ(titles(), std::vector<std::string>{"New year at the lake"});
    // Visits January 2026 to February 2027. Within each loaded month an id may occur once:
    // inserting it again into the set returns false and names the duplicate.
    for (int month = 0; month < 14; ++month) {
        std::set<std::string> seen;
        for (const auto& event : model.events()) EXPECT_TRUE(seen.insert(event.id).second) << event.id;
        model.shiftMonth(1);
    }
    model.select(at(2026, 3, 1));
    // 2026 has no 29 February, and the event is expected on 1 March instead of being dropped.
    EXPECT_EQ(titles(), std::vector<std::string>{"Leap day"});
    model.select(at(2026, 3, 9));
    EXPECT_EQ(titles(), std::vector<std::string>{"Standup in the afternoon"});

    for (const char* title : {"Padded", "Nameless"}) {
        // Compared as std::string because `title` is a C string, where == would compare addresses
        // instead of characters.
        const fs::path file = root / "quirks" / "tasks" / (title == std::string("Padded") ? "padded.ics" : "nameless.ics");
        // The whole content is kept so that the undo can be held to an exact restoration, not
        // merely to an open status.
        const std::string before = vorna::Files::read(file).value_or("");
        const DayReminder* reminder = findReminder(title);
        ASSERT_TRUE(reminder) << title;
        model.complete(*reminder);
        EXPECT_TRUE(isCompleted(file)) << title;
        EXPECT_FALSE(model.problem()) << title;
        // The undo window lasts an hour, so it is still open here whether or not the 20 ms linger
        // has already removed the reminder from the list.
        fetching([&] { model.undo(); });
        EXPECT_EQ(vorna::Files::read(file), before) << title;
    }

    // A yearly rule in a leap month of the Hebrew calendar: where it goes next cannot be worked out here, and
    // marking it done would end it for good. The tick is refused with a sentence, and the file stays.
    const fs::path adar = root / "quirks" / "tasks" / "purim-katan.ics";
    const std::string before = vorna::Files::read(adar).value_or("");
    const DayReminder* purim = findReminder("Purim Katan");
    ASSERT_TRUE(purim);
    EXPECT_TRUE(purim->repeats);
    // The refusal must come before anything is written: the reminder gets no done mark, and the
    // file is compared in full with its earlier content.
    model.complete(*purim);
    EXPECT_EQ(model.problem().value_or("<none>").toStdString(),
              "Не удалось отметить: Следующий повтор этого напоминания вычислить нельзя, файл оставлен как был.");
    EXPECT_FALSE(model.doneIDs().contains(purim->id));
    EXPECT_EQ(vorna::Files::read(adar), before);
}
