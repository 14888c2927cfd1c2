// DayStore over a small calendar tree: access, the collections made on request, adding, completing and
// undoing, hidden calendars, the latest-fetch rule, the settled change report, and the kept listing that
// every change (outside, the store's own, a new root, a lost queue) ends.
#include "Velmo_Day/DayStore/DayStore.h"

#include "Velmo_Day/AppLanguage.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/calendar/AgendaEvent.h"
#include "VornaCore/calendar/DayPlan.h"
#include "VornaCore/calendar/QuickEntry.h"
#include "tests/support/TempFolder.h"

#include <QApplication>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using vorna::Date;
using SourceKind = DayStore::Kind;
using Access = DayStore::Access;
using Failure = DayStore::Failure;
using HiddenIds = std::set<std::string>;

// 2026-03-10 00:00:00 UTC and the hours of that day.
constexpr double march10 = 1773100800;
// Takes fractions and hours past the day's end: at(15.5) is 15:30, and at(32) is 08:00 on March
// 11. Tests use at(0) to at(24) as the whole day.
Date at(double hours) { return Date::fromSince1970(march10 + hours * 3600); }

// The closing line is appended directly, so the component has to end with its own CRLF.
std::string calendarText(const std::string& component) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmo test//EN\r\n" + component + "END:VCALENDAR\r\n";
}

// The time is fixed at 09:00 to 09:30 UTC on March 10, so each such event falls between at(0) and
// at(24). The title goes in unescaped: a comma, semicolon, backslash or line break in it would
// need iCalendar escaping first.
std::string eventText(const std::string& uid, const std::string& title) {
    return calendarText("BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\n" +
                        "DTSTART:20260310T090000Z\r\nDTEND:20260310T093000Z\r\nSUMMARY:" + title +
                        "\r\nEND:VEVENT\r\n");
}

// The due value is a date without a time, which is why the tests expect this reminder to be
// untimed and due at at(0).
const std::string milkText = calendarText(
    "BEGIN:VTODO\r\nUID:buy-milk\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Buy milk\r\n"
    "DUE;VALUE=DATE:20260310\r\nSTATUS:NEEDS-ACTION\r\nEND:VTODO\r\n");

// The assertion returns from this helper only, so a failed write marks the test as failed but does
// not stop it. Callers pass files in folders that do not exist yet and rely on atomicWrite to make
// them.
void put(const fs::path& file, const std::string& bytes) { ASSERT_TRUE(vorna::Files::atomicWrite(file, bytes)); }

std::string contents(const fs::path& file) { return vorna::Files::read(file).value_or("<unreadable>"); }

// Each store in these tests is built from this setup, so they share a fixed time and zone. The UTC
// calendar puts the start of March 10 exactly at at(0).
DayStore::Setup setupAt(const fs::path& root) {
    DayStore::Setup setup;
    setup.root = root;
    setup.ownAddresses = [] { return std::vector<std::string>{}; };
    // CI runs as root, where every folder is writable: the test decides instead.
    setup.writable = [](const fs::path& folder) { return folder.filename() != "archive"; };
    // The clock stands still at noon, so a completion written by the store carries the predictable
    // stamp 20260310T120000Z.
    setup.clock = [] { return at(12); };
    setup.calendar = [] { return vorna::Calendar("UTC", "en_US"); };
    return setup;
}

/// The reminders one fetch delivers, after the main thread has run what was posted to it.
std::vector<vorna::DayReminder> fetched(DayStore& store, const HiddenIds& hidden = {}) {
    // The optional tells an answer that has not come yet from one that came empty. Waiting for a
    // non-empty list instead would time out in the tests that expect no reminders.
    std::optional<std::vector<vorna::DayReminder>> answer;
    store.reminders(hidden, [&](std::vector<vorna::DayReminder> reminders) { answer = std::move(reminders); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    return answer.value_or(std::vector<vorna::DayReminder>{});
}

// Keeps the order in which the store lists its sources, so comparisons with this result check the
// order too.
std::vector<std::string> storeSourceIds(const std::vector<DayStore::Source>& sources) {
    std::vector<std::string> result;
    for (const auto& source : sources) result.push_back(source.id);
    return result;
}

// Sorted by title, because the sample events share one start time and the tests should not depend
// on how the store orders them.
std::vector<std::string> titles(const std::vector<vorna::AgendaEvent>& events) {
    std::vector<std::string> result;
    for (const auto& event : events) result.push_back(event.title);
    std::sort(result.begin(), result.end());
    return result;
}

/// home (calendar), archive (a read-only calendar), tasks (a list), work/team (a calendar in an account,
/// holding an event with the same UID as one in home).
class DayStoreTree : public ::testing::Test {
protected:
    // GoogleTest calls this after the members are built, so the store exists before its root
    // folder does. It is the first read in each test that finds the tree.
    void SetUp() override {
        put(root / "home" / "displayname", "Home");
        put(root / "home" / "standup.ics", eventText("standup", "Home standup"));
        put(root / "archive" / "displayname", "Archive");
        put(root / "archive" / "old.ics", eventText("old", "Old"));
        put(root / "tasks" / "displayname", "Tasks");
        put(root / "tasks" / "buy-milk.ics", milkText);
        put(root / "work" / "team" / "displayname", "Team");
        put(root / "work" / "team" / "standup.ics", eventText("standup", "Team standup"));
    }

    // The order of these members matters: root is made from temp and the store from root.
    // Destruction runs the other way, so the store goes before the temporary folder.
    vorna::test::TempFolder temp;
    fs::path root = temp / "calendars";
    DayStore store{setupAt(root)};
};

TEST(DayStore, WithoutAccessNothingIsReadOrWritten) {
    vorna::test::TempFolder temp;
    put(temp / "file", "not a folder");
    // A root that is not there leaves access unknown, while a plain file at the root's path counts
    // as refused. Everything below holds for both.
    const std::pair<fs::path, Access> cases[] = {{temp / "missing", Access::unknown}, {temp / "file", Access::refused}};
    for (const auto& [root, expected] : cases) {
        SCOPED_TRACE(root);
        DayStore store(setupAt(root));
        EXPECT_EQ(store.access(SourceKind::events), expected);
        EXPECT_EQ(store.access(SourceKind::reminders), expected);
        EXPECT_TRUE(store.sources(SourceKind::events).empty());
        EXPECT_FALSE(store.defaultTarget(SourceKind::reminders, {}));
        EXPECT_TRUE(store.events(at(0), at(24), {}).empty());
        // Without access the answer comes at once, not later through the main thread.
        bool answered = false;
        store.reminders({}, [&](std::vector<vorna::DayReminder> reminders) {
            answered = true;
            EXPECT_TRUE(reminders.empty());
        });
        EXPECT_TRUE(answered);
        // add and complete return an optional error: a value means failure, and an empty one means
        // success. ASSERT_TRUE therefore expects a failure here, and EXPECT_FALSE elsewhere
        // expects the change to have worked.
        const auto added = store.add(vorna::QuickEntry::ReminderDraft{"Call"}, std::nullopt);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->failure, Failure::nowhere);
        // Completing fails as gone rather than nowhere: the reminder named by the id cannot be
        // found, whereas an add has no place to write to.
        const auto completed = store.complete("tasks/buy-milk", true);
        ASSERT_TRUE(completed);
        EXPECT_EQ(completed->failure, Failure::gone);
    }
    vorna::test::TempFolder empty;
    // An existing folder is enough for access, even with no calendar or list in it.
    EXPECT_EQ(DayStore(setupAt(empty.path())).access(SourceKind::events), Access::granted);
}

TEST(DayStore, AFileSystemFailureIsDescribedInThePeoplesLanguageWithoutItsPaths) {
    // No failure kind is given, only the system's text. The description has to replace that text,
    // since it holds a path.
    const DayStore::Error error{std::nullopt, "cannot write /home/u/.local/share/calendars/a.ics: No space left"};
    EXPECT_EQ(error.description(), "Файл календаря не удалось сохранить.");
    // The translator belongs to the test from here on. Deleting it below also takes it out of the
    // application, so later tests see the Russian texts they compare with.
    QTranslator* hebrew = vorna::AppLanguage::install(*qApp, QStringLiteral("he"));
    ASSERT_NE(hebrew, nullptr);
    EXPECT_EQ(error.description(), "לא ניתן היה לשמור את קובץ לוח השנה.");
    delete hebrew;
    // The layout direction is a setting of the whole application and outlives this test, so it is
    // put back for the tests that follow.
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(DayStore, RequestAccessMakesACalendarAndAListAndAnswersLater) {
    vorna::test::TempFolder temp;
    // Neither folder of this path exists yet, so the request has to make the parent as well as the
    // root.
    const fs::path root = temp / "data" / "calendars";
    DayStore store(setupAt(root));
    std::optional<Access> answer;
    store.requestAccess(SourceKind::reminders, [&](Access access) { answer = access; });
    // Nothing may be answered inside the call itself. The answer arrives only once the event loop
    // runs, which the wait below does.
    EXPECT_FALSE(answer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(*answer, Access::granted);

    const auto calendars = store.sources(SourceKind::events);
    const auto lists = store.sources(SourceKind::reminders);
    // The request named reminders only, yet both a calendar and a list are made.
    ASSERT_EQ(calendars.size(), 1u);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(calendars[0].title, "Календарь");
    EXPECT_EQ(lists[0].title, "Напоминания");
    EXPECT_TRUE(calendars[0].writable && lists[0].writable);
    EXPECT_NE(calendars[0].id, lists[0].id);

    // New items go to the new collections, and reading finds them there.
    EXPECT_FALSE(store.add(vorna::QuickEntry::EventDraft{"Dentist", at(14), at(15), false}, std::nullopt));
    // No target is given, so the default list is used. The time 15.5 is 15:30, and the flag after
    // it comes back as timed.
    EXPECT_FALSE(store.add(vorna::QuickEntry::ReminderDraft{"Call mom", at(15.5), true}, std::nullopt));
    const auto events = store.events(at(0), at(24), {});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, "Dentist");
    EXPECT_EQ(events[0].start, at(14));
    const auto reminders = fetched(store);
    ASSERT_EQ(reminders.size(), 1u);
    EXPECT_EQ(reminders[0].title, "Call mom");
    EXPECT_EQ(reminders[0].due, at(15.5));
    EXPECT_TRUE(reminders[0].timed);
    EXPECT_EQ(reminders[0].list, "Напоминания");

    // Asking again leaves an existing tree alone.
    answer.reset();
    // The earlier answer is cleared first, since otherwise the wait below would pass at once on
    // the old value.
    store.requestAccess(SourceKind::events, [&](Access access) { answer = access; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    // Whole sources are compared with those of the first request, so a second calendar, a new id
    // or a changed title would fail.
    EXPECT_EQ(store.sources(SourceKind::events), calendars);
    EXPECT_EQ(store.sources(SourceKind::reminders), lists);
}

TEST_F(DayStoreTree, SourcesAndDefaultTargets) {
    // An id is the collection's path below the root, so one inside an account folder has two
    // parts. The list is missing here because each kind is listed separately.
    EXPECT_EQ(storeSourceIds(store.sources(SourceKind::events)), (std::vector<std::string>{"archive", "home", "work/team"}));
    EXPECT_EQ(storeSourceIds(store.sources(SourceKind::reminders)), (std::vector<std::string>{"tasks"}));
    EXPECT_EQ(store.sources(SourceKind::events)[2].account, "work");

    // archive comes first in the listing but is not writable, so the choice falls on home. Hiding
    // home then moves it on to work/team.
    EXPECT_EQ(store.defaultTarget(SourceKind::events, {}), "home");
    EXPECT_EQ(store.defaultTarget(SourceKind::events, {"home"}), "work/team");
    // With every writable calendar hidden the first writable one is still a target; a read-only one never.
    EXPECT_EQ(store.defaultTarget(SourceKind::events, {"home", "work/team"}), "home");
    EXPECT_EQ(store.defaultTarget(SourceKind::reminders, {"tasks"}), "tasks");
}

TEST_F(DayStoreTree, AddGoesOnlyWhereItemsOfItsKindAreAccepted) {
    const vorna::QuickEntry::EventDraft lunch{"Lunch", at(12), at(13), false};
    struct Case {
        const char* name;
        std::optional<std::string> target;
    };
    // A target that is named but unusable is an error. The store does not fall back to the default
    // one, even though home would accept the event.
    for (const Case& c : {Case{"read-only calendar", "archive"}, Case{"no such calendar", "gone"},
                          Case{"a list for an event", "tasks"}}) {
        SCOPED_TRACE(c.name);
        const auto added = store.add(lunch, c.target);
        ASSERT_TRUE(added);
        EXPECT_EQ(added->failure, Failure::nowhere);
        EXPECT_EQ(added->description(), "Календарь или список больше не найден.");
    }
    // The three refused adds have left nothing behind: only the events of the sample tree are
    // there.
    EXPECT_EQ(titles(store.events(at(0), at(24), {})),
              (std::vector<std::string>{"Home standup", "Old", "Team standup"}));

    EXPECT_FALSE(store.add(lunch, "work/team"));
    EXPECT_EQ(titles(store.events(at(0), at(24), {"home", "archive"})),
              (std::vector<std::string>{"Lunch", "Team standup"}));

    // No writable calendar at all: nowhere to go without a target.
    DayStore::Setup readOnly = setupAt(root);
    // The same tree as before, but no folder accepts writes, so the default target is empty and an
    // add without a target has to fail.
    readOnly.writable = [](const fs::path&) { return false; };
    DayStore locked(readOnly);
    EXPECT_FALSE(locked.defaultTarget(SourceKind::events, {}));
    const auto added = locked.add(lunch, std::nullopt);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->failure, Failure::nowhere);
    EXPECT_EQ(locked.add(vorna::QuickEntry::ReminderDraft{"Call"}, std::nullopt)->failure, Failure::nowhere);
}

TEST_F(DayStoreTree, HiddenCalendarsAreNotRead) {
    const auto all = store.events(at(0), at(24), {});
    ASSERT_EQ(all.size(), 3u);
    // The same UID in two calendars stays two events.
    std::set<std::string> distinct;
    // Home standup and Team standup both have the UID standup, so the event id has to take in more
    // than the UID. Three distinct ids from two distinct UIDs show that it does.
    for (const auto& event : all) distinct.insert(event.id);
    EXPECT_EQ(distinct.size(), 3u);

    EXPECT_EQ(titles(store.events(at(0), at(24), {"work/team"})), (std::vector<std::string>{"Home standup", "Old"}));
    EXPECT_TRUE(store.events(at(0), at(24), {"home", "archive", "work/team"}).empty());
    EXPECT_TRUE(fetched(store, {"tasks"}).empty());
}

TEST_F(DayStoreTree, CompleteAndUndoThroughTheStore) {
    const fs::path file = root / "tasks" / "buy-milk.ics";
    // The exact bytes are kept, because undo is expected to restore the file as it was and not
    // merely to reopen the reminder.
    const std::string before = contents(file);
    const auto open = fetched(store);
    ASSERT_EQ(open.size(), 1u);
    const std::string id = open[0].id;
    EXPECT_FALSE(open[0].timed);
    EXPECT_EQ(open[0].due, at(0));

    EXPECT_FALSE(store.complete(id, true));
    EXPECT_NE(contents(file).find("STATUS:COMPLETED"), std::string::npos);
    EXPECT_TRUE(fetched(store).empty());
    EXPECT_FALSE(store.complete(id, false));
    EXPECT_EQ(contents(file), before);
    EXPECT_EQ(fetched(store).size(), 1u);

    // A store that never fetched finds the reminder by reading the lists.
    DayStore fresh(setupAt(root));
    // The id was fetched by another store. It has to mean the same reminder here, so ids may not
    // depend on anything one store holds in memory.
    EXPECT_FALSE(fresh.complete(id, true));
    EXPECT_TRUE(fetched(fresh).empty());
    EXPECT_FALSE(fresh.complete(id, false));
    EXPECT_EQ(contents(file), before);

    const auto unknown = store.complete("tasks/no-such-reminder", true);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->failure, Failure::gone);
    EXPECT_EQ(unknown->description(), "Напоминание больше не найдено.");
    // Deleted after it was fetched.
    fs::remove(file);
    // The id was valid when fetched and the store has used it since, but the file is no longer
    // there. The result has to be gone, the same as for an id that never existed.
    const auto deleted = store.complete(id, true);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->failure, Failure::gone);
}

TEST_F(DayStoreTree, AUidCopiedIntoAnotherFileNamesTwoRemindersAndEachTickReachesItsOwn) {
    const fs::path milk = root / "tasks" / "buy-milk.ics";
    const fs::path rent = root / "tasks" / "copied.ics";
    std::string rentText = milkText;
    // The 8 is the length of "Buy milk". Only the title changes: the copy keeps the UID buy-milk,
    // so two files now carry the same one.
    rentText.replace(rentText.find("Buy milk"), 8, "Pay rent");
    put(rent, rentText);
    const std::string milkBefore = contents(milk);

    const auto open = fetched(store);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_NE(open[0].id, open[1].id);
    const auto rentRow = std::find_if(open.begin(), open.end(), [](const auto& r) { return r.title == "Pay rent"; });
    ASSERT_NE(rentRow, open.end());

    // A store that never fetched reads the same ids from the lists.
    DayStore fresh(setupAt(root));
    // The fresh store has to derive the same id from the files and then write to copied.ics.
    // Matching by UID alone could tick buy-milk.ics instead, which the comparison with milkBefore
    // would reveal.
    EXPECT_FALSE(fresh.complete(rentRow->id, true));
    EXPECT_NE(contents(rent).find("STATUS:COMPLETED"), std::string::npos);
    EXPECT_EQ(contents(milk), milkBefore);
    // This store did not make the completion it takes back: the fresh one did. The undo still has
    // to find the right file and leave the other one untouched.
    EXPECT_FALSE(store.complete(rentRow->id, false));
    EXPECT_EQ(contents(rent).find("STATUS:COMPLETED"), std::string::npos);
    EXPECT_EQ(contents(milk), milkBefore);
}

TEST_F(DayStoreTree, UndoOfARepeatingReminderPutsItsDueDateBack) {
    const fs::path file = root / "tasks" / "water.ics";
    put(file, calendarText("BEGIN:VTODO\r\nUID:water\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Water plants\r\n"
                           "DUE:20260310T080000Z\r\nRRULE:FREQ=DAILY\r\nEND:VTODO\r\n"));
    const std::string before = contents(file);
    const auto open = fetched(store);
    // Searched by title because buy-milk is in the same list and is fetched too.
    const auto water = std::find_if(open.begin(), open.end(), [](const auto& r) { return r.title == "Water plants"; });
    ASSERT_NE(water, open.end());
    EXPECT_TRUE(water->repeats);

    // Done moves it to its next day instead of ending the series.
    EXPECT_FALSE(store.complete(water->id, true));
    const auto moved = fetched(store);
    const auto next = std::find_if(moved.begin(), moved.end(), [](const auto& r) { return r.title == "Water plants"; });
    ASSERT_NE(next, moved.end());
    // The rule is daily and the reminder was due at 08:00 on March 10, so it is now due at 24 + 8
    // = 32 hours, 08:00 on March 11.
    EXPECT_EQ(next->due, at(24 + 8));
    // The id taken before the completion still names the reminder although its due date has moved,
    // and undoing brings back the original bytes of the file.
    EXPECT_FALSE(store.complete(water->id, false));
    EXPECT_EQ(contents(file), before);
}

TEST_F(DayStoreTree, OnlyTheLatestFetchIsDeliveredAndAnUnchangedAnswerAtOnce) {
    int first = 0;
    int second = 0;
    int cancelled = 0;
    // Listed first, as a reload does: fetches under a listing the store keeps can be answered again.
    ASSERT_EQ(store.sources(SourceKind::reminders).size(), 1u);
    // The second request follows before the event loop has run, so it replaces this one and the
    // first callback may not be called even once.
    store.reminders({}, [&](std::vector<vorna::DayReminder>) { ++first; });
    store.reminders({}, [&](std::vector<vorna::DayReminder> reminders) {
        ++second;
        EXPECT_EQ(reminders.size(), 1u);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return second > 0; }, 5000));
    // Nothing changed since: the same lists' answer comes at once, so a reload's views refresh only once.
    std::vector<vorna::DayReminder> again;
    // No event loop runs between this call and the check below, so the list can only be filled if
    // the callback is called before reminders returns.
    store.reminders({}, [&](std::vector<vorna::DayReminder> reminders) { again = std::move(reminders); });
    EXPECT_EQ(again.size(), 1u);
    // Other lists are read on the store's thread; a cancel drops that answer.
    store.reminders({"home"}, [&](std::vector<vorna::DayReminder>) { ++cancelled; });
    // Hiding home takes away no list, yet the hidden set differs from the last one, so the kept
    // answer is not reused and there is a pending fetch to cancel.
    store.cancelReminders();
    // Leaves time for an answer that should have been dropped to arrive. Without the wait, the
    // zero counts below would prove little.
    QTest::qWait(300);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(cancelled, 0);
}

TEST_F(DayStoreTree, ChangesAreReportedOnceSettled) {
    int changes = 0;
    store.setChanged([&] { ++changes; });
    // Reading the folders starts watching them.
    EXPECT_FALSE(store.sources(SourceKind::events).empty());
    // The store's own write and the outside one right after it have to end up in a single report.
    EXPECT_FALSE(store.add(vorna::QuickEntry::EventDraft{"Lunch", at(12), at(13), false}, "home"));
    put(root / "work" / "team" / "review.ics", eventText("review", "Review"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, 3000));
    // Keeps the loop running after the first report, so that a second one for the same burst of
    // changes would be counted.
    QTest::qWait(700);
    EXPECT_EQ(changes, 1);
}

}  // namespace

// The store keeps its listing between reads; none of these reads runs the event loop, so each change has to be
// found in the watcher's queue by the read itself.
TEST_F(DayStoreTree, EveryChangeOutsideTheAppShowsAtTheNextRead) {
    const auto day = [&] { return titles(store.events(at(0), at(24), {})); };
    ASSERT_EQ(day(), (std::vector<std::string>{"Home standup", "Old", "Team standup"}));
    // Read twice on purpose: the second read can use the kept listing, and the changes below then
    // have to end it.
    ASSERT_EQ(day(), (std::vector<std::string>{"Home standup", "Old", "Team standup"}));

    put(root / "home" / "lunch.ics", eventText("lunch", "Lunch"));
    EXPECT_EQ(day(), (std::vector<std::string>{"Home standup", "Lunch", "Old", "Team standup"})) << "a new item";

    fs::remove(root / "archive" / "old.ics");
    EXPECT_EQ(day(), (std::vector<std::string>{"Home standup", "Lunch", "Team standup"})) << "an item removed";

    // Written in place by a program that keeps the file open: no close, no rename. The item is read when
    // settled first (a file changed in the last two seconds is read again anyway), so only the watcher can tell.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // More than two seconds have passed since lunch.ics was written, so this read takes it as
    // settled. From here on its age alone gives no reason to read it again.
    ASSERT_EQ(day(), (std::vector<std::string>{"Home standup", "Lunch", "Team standup"}));
    // Opened without replacing the file and emptied at once. The descriptor stays open until after
    // the read below, so that read cannot depend on a close.
    const int held = ::open((root / "home" / "lunch.ics").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(held, 0);
    const std::string renamed = eventText("lunch", "Late lunch");
    ASSERT_EQ(::write(held, renamed.data(), renamed.size()), static_cast<ssize_t>(renamed.size()));
    EXPECT_EQ(day(), (std::vector<std::string>{"Home standup", "Late lunch", "Team standup"})) << "written in place";
    ::close(held);

    put(root / "work" / "sales" / "displayname", "Sales");
    // Both files are written before the next read, so the store has had no chance to watch the new
    // folder in between. It has to look inside for what is already there.
    put(root / "work" / "sales" / "call.ics", eventText("call", "Call"));
    EXPECT_EQ(day(), (std::vector<std::string>{"Call", "Home standup", "Late lunch", "Team standup"}))
        << "a collection made in an account folder";
    put(root / "work" / "sales" / "displayname", "Sales team");
    const auto calendars = store.sources(SourceKind::events);
    // Found by id, since the id comes from the folder and stays work/sales while the title changes
    // with displayname.
    const auto sales = std::find_if(calendars.begin(), calendars.end(), [](const auto& s) { return s.id == "work/sales"; });
    ASSERT_NE(sales, calendars.end());
    EXPECT_EQ(sales->title, "Sales team") << "a collection renamed";

    // Reminders fetched again with nothing changed are the same; a new one written outside is among the next.
    ASSERT_EQ(fetched(store).size(), 1u);
    ASSERT_EQ(fetched(store).size(), 1u);
    // This reminder has no due date and no status, and it still counts as an open one.
    put(root / "tasks" / "bread.ics", calendarText("BEGIN:VTODO\r\nUID:bread\r\nSUMMARY:Bread\r\nEND:VTODO\r\n"));
    EXPECT_EQ(fetched(store).size(), 2u) << "a reminder added";
}

TEST_F(DayStoreTree, TheStoresOwnWritesShowAtTheNextRead) {
    // These two reads make the store keep its listing and its reminders, so the writes below have
    // something outdated to replace.
    ASSERT_EQ(fetched(store).size(), 1u);
    ASSERT_EQ(store.events(at(0), at(24), {"archive", "work/team"}).size(), 1u);

    EXPECT_FALSE(store.add(vorna::QuickEntry::EventDraft{"Lunch", at(12), at(13), false}, "home"));
    // Read straight after the add, without running the event loop, so the store may not wait for a
    // change report to notice its own write.
    EXPECT_EQ(titles(store.events(at(0), at(24), {"archive", "work/team"})),
              (std::vector<std::string>{"Home standup", "Lunch"}));

    const std::string milk = fetched(store).at(0).id;
    EXPECT_FALSE(store.complete(milk, true));
    EXPECT_TRUE(fetched(store).empty());
    EXPECT_FALSE(store.complete(milk, false));
    EXPECT_EQ(fetched(store).size(), 1u);
}

TEST_F(DayStoreTree, ANewRootOrARootReplacedIsListedAnew) {
    ASSERT_EQ(storeSourceIds(store.sources(SourceKind::events)), (std::vector<std::string>{"archive", "home", "work/team"}));

    const fs::path other = temp / "other";
    put(other / "trips" / "flight.ics", eventText("flight", "Flight"));
    // Back and forth between two roots: each switch has to drop the listing of the one before, or
    // its calendars would still show.
    store.setRoot(other);
    // trips has no displayname file, and it is listed as a calendar all the same.
    EXPECT_EQ(storeSourceIds(store.sources(SourceKind::events)), std::vector<std::string>{"trips"});
    EXPECT_EQ(titles(store.events(at(0), at(24), {})), std::vector<std::string>{"Flight"});
    store.setRoot(root);
    EXPECT_EQ(storeSourceIds(store.sources(SourceKind::events)), (std::vector<std::string>{"archive", "home", "work/team"}));

    // The folder at the root's path is another one now (a sync tool swapping it in).
    fs::rename(root, temp / "old calendars");
    // The path the store was given has not changed, only the folder found there. Comparing paths
    // would miss this, so the old listing has to end for another reason.
    fs::rename(other, root);
    EXPECT_EQ(storeSourceIds(store.sources(SourceKind::events)), std::vector<std::string>{"trips"});
    // Written after the swapped folder has been listed once. The event shows only if the store has
    // stopped relying on its watches of the old folder.
    put(root / "trips" / "hotel.ics", eventText("hotel", "Hotel"));
    EXPECT_EQ(titles(store.events(at(0), at(24), {})), (std::vector<std::string>{"Flight", "Hotel"}))
        << "the new folder is watched";
}

TEST_F(DayStoreTree, AfterALostQueueFoldersMadeMeanwhileAreWatched) {
    // Stays 0 if the limit cannot be opened, as on a system without this file, and the test is
    // then skipped.
    long queueLength = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLength;
    // The upper bound keeps the test from creating a huge number of files just to fill the queue.
    if (queueLength <= 0 || queueLength > 200000) GTEST_SKIP() << "the kernel's queue length is unknown or too long";
    // The first read sets up the watches. Without it there would be no queue to overflow.
    ASSERT_EQ(store.events(at(0), at(24), {}).size(), 3u);

    // Three changes a file, more than the kernel queues: the queue overflows and what follows is lost, the
    // new calendar's folder among it.
    for (long i = 0; i < queueLength / 3 + 100; ++i) {
        // Each file gets its own name, because inotify merges identical events that follow each
        // other. With a limit of 16384 the loop makes 5461 + 100 = 5561 files, and three changes
        // each give 16683, just over the limit.
        const fs::path scratch = root / "home" / (".scratch" + std::to_string(i));
        ::close(::open(scratch.c_str(), O_WRONLY | O_CREAT, 0600));
        ::unlink(scratch.c_str());
    }
    // The folder is made while the queue is already full, so no event tells of it. The read has to
    // take the overflow itself as a reason to list everything again.
    put(root / "travel" / "flight.ics", eventText("flight", "Flight"));
    EXPECT_EQ(titles(store.events(at(0), at(24), {"archive", "work/team"})),
              (std::vector<std::string>{"Flight", "Home standup"}));

    // Finding the folder once is not enough: this second file shows only if the new listing also
    // began to watch travel.
    put(root / "travel" / "hotel.ics", eventText("hotel", "Hotel"));
    EXPECT_EQ(titles(store.events(at(0), at(24), {"archive", "work/team"})),
              (std::vector<std::string>{"Flight", "Home standup", "Hotel"}));
}

TEST(DayStore, RemindersWithPaddedMissingOrRepeatedUidsTickAndUndoToTheSameBytes) {
    vorna::test::TempFolder temp;
    const fs::path root = temp / "calendars";
    // Copied first, because the test ticks reminders and so writes to the files, which must not
    // change the shared fixtures.
    fs::copy(fs::path(VORNA_FIXTURES_DIR) / "vdir" / "quirks", root, fs::copy_options::recursive);
    DayStore store(setupAt(root));
    // Fetched once for all three titles, so each id has to stay valid while the other files are
    // completed and restored.
    const std::vector<vorna::DayReminder> open = fetched(store);
    for (const auto& [title, name] : {std::pair{"Padded", "padded.ics"}, {"Nameless", "nameless.ics"}, {"Twin", "twin.ics"}}) {
        SCOPED_TRACE(title);
        const auto row = std::find_if(open.begin(), open.end(), [&](const auto& r) { return r.title == title; });
        ASSERT_NE(row, open.end());
        const fs::path file = root / "tasks" / name;
        const std::string before = contents(file);

        EXPECT_FALSE(store.complete(row->id, true));
        const std::string done = contents(file);
        // Only its own component changed: its status, and the completion's two lines added.
        std::string component = before.substr(before.rfind("BEGIN:VTODO"));
        // The last VTODO of the file is taken, from its BEGIN line up to but not including
        // END:VTODO. New lines added to this text therefore land inside the component.
        component = component.substr(0, component.find("END:VTODO"));
        // The added lines have to use the file's own line ending, so a file with bare line feeds
        // does not come out mixed.
        const std::string lineEnd = before.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        std::string expected = component;
        const std::size_t status = expected.find("STATUS:NEEDS-ACTION");
        // The 19 is the length of "STATUS:NEEDS-ACTION". An existing status is replaced where it
        // stands, while a component without one gets the line at its end, ahead of the two
        // completion lines.
        if (status != std::string::npos) expected.replace(status, 19, "STATUS:COMPLETED");
        else expected += "STATUS:COMPLETED" + lineEnd;
        expected += "COMPLETED:20260310T120000Z" + lineEnd + "PERCENT-COMPLETE:100" + lineEnd;
        // The length of the original component is replaced, not that of the longer new one, so
        // everything before and after it has to match byte for byte.
        EXPECT_EQ(done, std::string(before).replace(before.rfind("BEGIN:VTODO"), component.size(), expected));
        const std::vector<vorna::DayReminder> after = fetched(store);
        // The completed reminder is gone from the list under its title, so a twin with the same
        // UID cannot be mistaken for it.
        EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const auto& r) { return r.title == title; }));

        EXPECT_FALSE(store.complete(row->id, false));
        // Undo has to remove exactly what was added, including a status line that was not there
        // before.
        EXPECT_EQ(contents(file), before);
    }
}
