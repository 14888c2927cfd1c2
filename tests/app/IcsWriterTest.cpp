// Tests of IcsWriter: new items that other clients read, and completion edits that keep every other byte.
#include "Velmo_Day/DayStore/IcsWriter.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/calendar/QuickEntry.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <libical/ical.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <memory>

namespace {

namespace fs = std::filesystem;
using vorna::Date;
using vorna::test::TempFolder;

const fs::path writeFixtures = fs::path(VORNA_FIXTURES_DIR) / "vdir-write";

// The placeholder tells a file that is missing from one that is empty; the case of a deleted item
// below compares with it.
std::string writtenContents(const fs::path& path) { return vorna::Files::read(path).value_or("<unreadable>"); }

// An ASSERT in a helper leaves only the helper, so a failed write is recorded but the calling test
// goes on.
void putItem(const fs::path& path, std::string_view bytes) { ASSERT_TRUE(vorna::Files::atomicWrite(path, bytes)); }

/// The names in a folder, hidden ones included, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
    // The iterator lists hidden names as well, so a temporary left behind would show up. Its order
    // is unspecified, hence the sort before names are compared.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The search goes on behind the inserted text, so `to` may contain `from`: "SUMMARY:Second"
// becomes "SUMMARY:Second, synced" once and is not matched again. `from` must not be empty, as it
// would then be found at each position without end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Freeing the calendar frees its components too, so a pointer taken from it is valid only as long
// as its Parsed lives.
struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Parsed = std::unique_ptr<icalcomponent, ComponentFree>;

// libical does not fail on a bad property: it leaves an X-LIC-ERROR property in the component
// concerned. The search therefore goes down into each child, such as an alarm inside a to-do. Each
// component keeps its own iteration position, so the recursion does not disturb the loop above it.
bool hasParseErrors(icalcomponent* component) {
    if (icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY)) return true;
    for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child;
         child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT)) {
        if (hasParseErrors(child)) return true;
    }
    return false;
}

/// The file parsed by libical, which must find no error in it, and its first component of `kind`.
struct Reparsed {
    Parsed calendar;
    // Borrowed from `calendar`, and null when the text did not parse or holds no component of that
    // kind. Callers check it before use, since the expectations in reparse do not stop the test.
    icalcomponent* item = nullptr;
};
Reparsed reparse(const fs::path& file, icalcomponent_kind kind) {
    Reparsed result{Parsed(icalparser_parse_string(writtenContents(file).c_str()))};
    EXPECT_TRUE(result.calendar) << file;
    if (!result.calendar) return result;
    EXPECT_EQ(icalcomponent_isa(result.calendar.get()), ICAL_VCALENDAR_COMPONENT);
    EXPECT_FALSE(hasParseErrors(result.calendar.get())) << writtenContents(file);
    // This has to come after hasParseErrors, which runs the calendar's iteration to its end. It
    // leaves the calendar positioned on the first component of `kind`, from where a caller can go
    // on with icalcomponent_get_next_component.
    result.item = icalcomponent_get_first_component(result.calendar.get(), kind);
    EXPECT_NE(result.item, nullptr) << writtenContents(file);
    return result;
}

// libical returns a pointer into a buffer that it reuses; the std::string keeps a copy. The text
// ends in Z for UTC and has no time part for a date.
std::string valueText(icaltimetype time) { return icaltime_as_ical_string(time); }
// A time without a zone is read as UTC here, so the result is a real instant only for times that
// carry a zone.
std::int64_t instant(icaltimetype time) {
    return icaltime_as_timet_with_zone(time, time.zone ? time.zone : icaltimezone_get_utc_timezone());
}

// A failure is reported as a test failure and an empty Undo is returned, so the test can go on. On
// success the reference points into `change`: callers that pass a temporary must copy the Undo in
// the same statement, as the tests below do.
const IcsWriter::Undo& undoOf(const IcsWriter::Change& change) {
    if (const auto* failure = std::get_if<IcsWriter::Failure>(&change)) ADD_FAILURE() << failure->message;
    static const IcsWriter::Undo none;
    const auto* undo = std::get_if<IcsWriter::Undo>(&change);
    return undo ? *undo : none;
}

void expectGone(const IcsWriter::Change& change) {
    const auto* failure = std::get_if<IcsWriter::Failure>(&change);
    ASSERT_NE(failure, nullptr) << "the change was made";
    EXPECT_EQ(failure->cause, IcsWriter::Failure::Cause::gone) << failure->message;
}

// Appears in the expected files as COMPLETED:20240109T120000Z.
const Date completedAt = Date::fromSince1970(1704801600);  // 2024-01-09 12:00:00 UTC

class IcsWriterTest : public ::testing::Test {
protected:
    TempFolder root;
    // Members are initialised in the order they are declared, so `root` has to stand above this
    // one.
    fs::path collection = root / "list";
    vorna::Calendar berlin{"Europe/Berlin", "de_DE"};

    void SetUp() override { fs::create_directory(collection); }
};

// --- new items ---------------------------------------------------------------------------------------------

TEST_F(IcsWriterTest, TimedReminderKeepsItsClockTimeForLibicalAndTodoman) {
    const Date due = *berlin.date(2024, 3, 10, 15, 30) + 17.5;  // the seconds are not part of the due
    const auto file = IcsWriter::addReminder(collection, {"Позвонить в банк", due, true}, berlin);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->parent_path(), collection);
    EXPECT_EQ(file->extension(), ".ics");
    // One name in the folder means that the write left no temporary next to the item.
    EXPECT_EQ(namesIn(collection), std::vector<std::string>{file->filename().string()});

    const Reparsed parsed = reparse(*file, ICAL_VTODO_COMPONENT);
    ASSERT_NE(parsed.item, nullptr);
    // The file is named after the UID, which is why a taken file name later calls for a new UID
    // and not just for another name.
    EXPECT_EQ(file->stem().string(), icalcomponent_get_uid(parsed.item));
    EXPECT_STREQ(icalcomponent_get_summary(parsed.item), "Позвонить в банк");
    EXPECT_EQ(icalcomponent_get_status(parsed.item), ICAL_STATUS_NEEDSACTION);
    // 15:30 on the clock, in no zone: still 15:30 after the user moves to another zone.
    EXPECT_EQ(valueText(icalcomponent_get_due(parsed.item)), "20240310T153000");
    EXPECT_NE(writtenContents(*file).find("\r\nDUE:20240310T153000\r\n"), std::string::npos) << "no TZID either";
    EXPECT_NE(icalcomponent_get_first_property(parsed.item, ICAL_DTSTAMP_PROPERTY), nullptr);
    icalcomponent* alarm = icalcomponent_get_first_component(parsed.item, ICAL_VALARM_COMPONENT);
    ASSERT_NE(alarm, nullptr);
    EXPECT_EQ(icalproperty_get_action(icalcomponent_get_first_property(alarm, ICAL_ACTION_PROPERTY)), ICAL_ACTION_DISPLAY);
    // At the due itself, whatever zone that is read in: an absolute alarm time would have to be UTC.
    icalproperty* triggerProperty = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    const icaltriggertype trigger = icalproperty_get_trigger(triggerProperty);
    // A trigger holds either an absolute time or a duration. The null time shows that it is a
    // duration, and its zero puts the alarm at the related moment itself.
    EXPECT_TRUE(icaltime_is_null_time(trigger.time));
    EXPECT_EQ(icaldurationtype_as_int(trigger.duration), 0);
    icalparameter* related = icalproperty_get_first_parameter(triggerProperty, ICAL_RELATED_PARAMETER);
    ASSERT_NE(related, nullptr);
    // END ties the trigger to the due of a to-do. Without the parameter it would count from the
    // start.
    EXPECT_EQ(icalparameter_get_related(related), ICAL_RELATED_END);

    const fs::path todoman = "/usr/bin/todoman";
    if (!fs::exists(todoman)) GTEST_SKIP() << "todoman is not installed (scripts/install-deps installs it); its check is skipped";
    int run = 0;
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        // A cache of its own per zone: todoman keeps the instants it computed.
        const fs::path cache = root / ("cache-" + std::to_string(++run) + ".sqlite3");
        putItem(root / "todoman.py", "path = \"" + collection.string() + "\"\ncache_path = \"" + cache.string() + "\"\n");
        const auto outcome = vorna::ChildProcess::run(
            {todoman.string(), {"--porcelain", "--config", (root / "todoman.py").string(), "list"},
             {{"HOME", root.path().string()}, {"XDG_CACHE_HOME", root.path().string()}, {"TZ", zone}, {"LC_ALL", "C.UTF-8"}}},
            {.timeout = 60});
        ASSERT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;
        const auto listed = nlohmann::json::parse(outcome.standardOutput);
        ASSERT_EQ(listed.size(), 1u) << outcome.standardOutput;
        EXPECT_EQ(listed[0]["summary"], "Позвонить в банк");
        EXPECT_EQ(listed[0]["completed"], false);
        // todoman gives the due as seconds since 1970, the floating time taken in its own zone.
        const vorna::Calendar local(zone, "en_US");
        // The same file must give three different instants: 15:30 on that day is 14:30 UTC in
        // Berlin, 19:30 UTC in New York, where summer time began that morning, and 06:30 UTC in
        // Tokyo.
        EXPECT_EQ(Date::fromSince1970(listed[0]["due"].get<double>()), *local.date(2024, 3, 10, 15, 30));
    }
}

TEST_F(IcsWriterTest, UntimedReminderIsDueOnTheCalendarsDayWithoutAlarm) {
    const vorna::Calendar tokyo{"Asia/Tokyo", "ja_JP"};
    struct Case {
        std::optional<Date> due;
        std::string expectedDue;
    };
    // 00:30 in Tokyo on 10 March is still 9 March in UTC.
    for (const Case& c : {Case{*tokyo.date(2024, 3, 10, 0, 30), "20240310"}, Case{std::nullopt, ""}}) {
        // With `false` as the last field the reminder has no time of day: 00:30 must not show up
        // in the DUE, and the day has to be taken from the calendar passed in, not from UTC.
        const auto file = IcsWriter::addReminder(collection, {"Без времени", c.due, false}, tokyo);
        ASSERT_TRUE(file) << file.error().message;
        const Reparsed parsed = reparse(*file, ICAL_VTODO_COMPONENT);
        ASSERT_NE(parsed.item, nullptr);
        icalproperty* due = icalcomponent_get_first_property(parsed.item, ICAL_DUE_PROPERTY);
        if (c.expectedDue.empty()) {
            EXPECT_EQ(due, nullptr);
        } else {
            ASSERT_NE(due, nullptr);
            EXPECT_EQ(valueText(icalproperty_get_due(due)), c.expectedDue);
            // The parsed value does not show how the line was written. The raw text proves that
            // VALUE=DATE is there, without which a bare date would be read as a malformed
            // date-time.
            EXPECT_NE(writtenContents(*file).find("\r\nDUE;VALUE=DATE:" + c.expectedDue + "\r\n"), std::string::npos);
        }
        EXPECT_EQ(icalcomponent_get_first_component(parsed.item, ICAL_VALARM_COMPONENT), nullptr);
    }
}

TEST_F(IcsWriterTest, EventsGetDateOrUtcBounds) {
    const vorna::Calendar tokyo{"Asia/Tokyo", "ja_JP"};
    const Date day = *tokyo.date(2024, 3, 10);
    struct Case {
        const char* what;
        vorna::QuickEntry::EventDraft draft;
        // A reference, so the calendars must outlive the cases: one is local to this test, the
        // other a member of the fixture.
        const vorna::Calendar& calendar;
        std::string start;
        std::string end;
    };
    // A DTEND date is the first day that is no longer part of the event. An end at 12 March 00:00
    // is therefore written as the 12th, one at 12 March 12:00 as the 13th, and an event that
    // starts and ends at 10 March 00:00 still gets the 11th, so that it covers one day. The timed
    // event is in Berlin's winter time, one hour ahead of UTC: 10:00 becomes 09:00Z.
    const Case cases[] = {
        {"one day: start and end are the day's start", {"Отпуск", day, day, true}, tokyo, "20240310", "20240311"},
        {"an end at a later day's start is not one of its days", {"Отпуск", day, *tokyo.date(2024, 3, 12), true}, tokyo, "20240310", "20240312"},
        {"an end within a day includes that day", {"Отпуск", day, *tokyo.date(2024, 3, 12, 12, 0), true}, tokyo, "20240310", "20240313"},
        {"timed, in UTC", {"Встреча", *berlin.date(2024, 3, 10, 10, 0), *berlin.date(2024, 3, 10, 11, 30), false}, berlin,
         "20240310T090000Z", "20240310T103000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = IcsWriter::addEvent(collection, c.draft, c.calendar);
        ASSERT_TRUE(file) << file.error().message;
        const Reparsed parsed = reparse(*file, ICAL_VEVENT_COMPONENT);
        ASSERT_NE(parsed.item, nullptr);
        EXPECT_STREQ(icalcomponent_get_summary(parsed.item), c.draft.title.c_str());
        EXPECT_EQ(valueText(icalcomponent_get_dtstart(parsed.item)), c.start);
        EXPECT_EQ(valueText(icalcomponent_get_dtend(parsed.item)), c.end);
        EXPECT_NE(icalcomponent_get_first_property(parsed.item, ICAL_CREATED_PROPERTY), nullptr);
        // All-day bounds are dates and stand for no instant. instant() would take 10 March as
        // midnight UTC, while the draft's day begins in Tokyo at 15:00 UTC on the 9th.
        if (!c.draft.allDay) {
            EXPECT_EQ(instant(icalcomponent_get_dtstart(parsed.item)), c.draft.start.secondsSince1970);
            EXPECT_EQ(instant(icalcomponent_get_dtend(parsed.item)), c.draft.end.secondsSince1970);
        }
    }
}

TEST_F(IcsWriterTest, LongTitleIsEscapedAndFoldedAndRoundTrips) {
    const std::string title =
        "Позвонить в банк, уточнить; счёт \\ номер\r\nשלום, עולם; תזכורת ארוכה מאוד בעברית\n"
        "Вторая строка: ещё, ещё и ещё 🗓️ с эмодзи\tи табуляцией\x01, конец — ";
    std::string longTitle;
    // Repeating the text shifts where the folds fall among its two-, three- and four-octet
    // characters, escapes and line breaks.
    for (int i = 0; i < 4; ++i) longTitle += title;
    longTitle.pop_back();  // libical drops a value's trailing blanks; entered titles are trimmed anyway
    const auto file = IcsWriter::addReminder(collection, {longTitle, std::nullopt, false}, berlin);
    ASSERT_TRUE(file) << file.error().message;

    const std::string text = writtenContents(*file);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    std::size_t physicalLines = 0;
    for (std::size_t begin = 0; begin < text.size(); ++physicalLines) {
        const std::size_t end = text.find("\r\n", begin);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(begin, end - begin);
        EXPECT_LE(line.size(), 75u) << line;
        // The loop cuts at CR LF only, so a bare LF written into the title would otherwise go
        // unnoticed inside a line.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(vorna::Text::validUtf8(line), line) << "a fold splits a UTF-8 sequence: " << line;
        begin = end + 2;
    }
    // Guards the loop itself: a title written with few or no folds would hardly test where lines
    // are split.
    EXPECT_GT(physicalLines, 20u);

    const Reparsed parsed = reparse(*file, ICAL_VTODO_COMPONENT);
    ASSERT_NE(parsed.item, nullptr);
    // The pairs have to be replaced first. If single CRs went first, each CR LF would turn into
    // two line breaks. The control character is expected to be gone, while the tab stays.
    const std::string expected = replaced(replaced(replaced(longTitle, "\r\n", "\n"), "\x01", ""), "\r", "\n");
    EXPECT_EQ(icalcomponent_get_summary(parsed.item), expected);
}

TEST_F(IcsWriterTest, TakenNameGetsANewUidAndTheExistingFileStays) {
    putItem(collection / "taken.ics", "the user's own item\n");
    int asked = 0;
    // Stands in for the generator of UIDs: the first one collides with the file above, the second
    // is free. The count of two checked below shows that one collision costs one new UID and that
    // none is asked for in vain.
    const auto uids = [&] { return ++asked == 1 ? std::string("taken") : std::string("fresh"); };
    const auto file = IcsWriter::addReminder(collection, {"Новое", std::nullopt, false}, berlin, Date::now(), uids);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(*file, collection / "fresh.ics");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(writtenContents(collection / "taken.ics"), "the user's own item\n");
    EXPECT_NE(writtenContents(*file).find("\r\nUID:fresh\r\n"), std::string::npos);
    EXPECT_EQ(namesIn(collection), (std::vector<std::string>{"fresh.ics", "taken.ics"}));
}

TEST_F(IcsWriterTest, MissingCollectionIsReportedReadably) {
    // The folder was not created, and addEvent must not create it: the error has to name the path
    // and give the system's reason.
    const auto file = IcsWriter::addEvent(root / "gone", {"Встреча", Date{0}, Date{3600}, false}, berlin);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().message.find((root / "gone").string()), std::string::npos) << file.error().message;
    EXPECT_NE(file.error().message.find("No such file"), std::string::npos) << file.error().message;
}

TEST_F(IcsWriterTest, CreateCollectionWritesItsMetadataAndNeverTakesOverAFolder) {
    // The folder "account" does not exist yet either, so createCollection has to create the
    // parents as well.
    const fs::path folder = root / "account" / "Напоминания";
    ASSERT_TRUE(IcsWriter::createCollection(folder, "Напоминания", DayKind::reminders));
    EXPECT_EQ(writtenContents(folder / "displayname"), "Напоминания");
    EXPECT_EQ(writtenContents(folder / ".velmo-kind"), "reminders");
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The owner has full access, the group can read and enter, and others have no access. Only the
    // permission bits are compared, as st_mode also holds the file type.
    EXPECT_EQ(status.st_mode & 0777, 0750u);

    ASSERT_TRUE(IcsWriter::createCollection(root / "Календарь", "Календарь", DayKind::events));
    EXPECT_EQ(writtenContents(root / "Календарь" / ".velmo-kind"), "events");

    // Nothing creates "mine" beforehand, so this relies on atomicWrite making the missing folder.
    putItem(root / "mine" / "displayname", "Моё");
    const auto again = IcsWriter::createCollection(root / "mine", "Чужое", DayKind::events);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message.find("exists already"), std::string::npos) << again.error().message;
    EXPECT_EQ(writtenContents(root / "mine" / "displayname"), "Моё");
    // A refusal must come before anything is written: a marker file added to the user's own folder
    // would already have taken it over.
    EXPECT_FALSE(fs::exists(root / "mine" / ".velmo-kind"));
}

// --- completing and restoring ------------------------------------------------------------------------------

struct LineEnds {
    const char* what;
    std::string (*convert)(std::string);
};
// Input and expected output go through the same conversion, so an edit has to write its new lines
// with the line end the file already uses. A fixed CR LF would fail the second round.
const LineEnds lineEnds[] = {
    {"CR LF", [](std::string text) { return text; }},
    {"LF", [](std::string text) { return replaced(std::move(text), "\r\n", "\n"); }},
};

TEST_F(IcsWriterTest, CompleteChangesOnlyItsPropertiesAndRestoreGivesBackEveryByte) {
    struct Case {
        std::string uid;
        std::string expected;
    };
    for (const LineEnds& ends : lineEnds) {
        for (const Case& c : {Case{"first@example.com", "tasks-first-done.ics"}, Case{"second@example.com", "tasks-second-done.ics"}}) {
            SCOPED_TRACE(std::string(ends.what) + " " + c.uid);
            const std::string original = ends.convert(writtenContents(writeFixtures / "tasks.ics"));
            const fs::path file = collection / "tasks.ics";
            putItem(file, original);
            ::chmod(file.c_str(), 0640);

            // The item not named by the UID stays in the comparison below, since the whole file is
            // compared and not just the to-do that changed.
            const IcsWriter::Undo undo = undoOf(IcsWriter::complete(file, c.uid, true, completedAt));
            EXPECT_EQ(writtenContents(file), ends.convert(writtenContents(writeFixtures / c.expected)));
            struct stat status {};
            ASSERT_EQ(::stat(file.c_str(), &status), 0);
            // Checked because putting a new file in the old one's place would give it default
            // permissions unless they are carried over.
            EXPECT_EQ(status.st_mode & 0777, 0640u) << "the item keeps its permissions";

            // restore returns a Change like complete does, and its Undo leads back to the
            // completed state. Undo and redo are thus the same operation, applied in turn.
            const IcsWriter::Undo redo = undoOf(IcsWriter::restore(undo));
            EXPECT_EQ(writtenContents(file), original);
            undoOf(IcsWriter::restore(redo));
            EXPECT_EQ(writtenContents(file), ends.convert(writtenContents(writeFixtures / c.expected)));
            EXPECT_EQ(namesIn(collection), std::vector<std::string>{"tasks.ics"}) << "no temporary is left";
        }
    }
}

TEST_F(IcsWriterTest, NotDoneReopensWithoutCompletionProperties) {
    const fs::path file = collection / "tasks.ics";
    putItem(file, writtenContents(writeFixtures / "tasks-second-done.ics"));
    undoOf(IcsWriter::complete(file, "second@example.com", false, completedAt));
    const std::string text = writtenContents(file);
    // With its colon this finds the COMPLETED property but not the value in STATUS:COMPLETED,
    // which the parsed status below rules out. The whole file is searched, so no other item may
    // carry the property either.
    EXPECT_EQ(text.find("COMPLETED:"), std::string::npos);
    EXPECT_EQ(text.find("PERCENT-COMPLETE"), std::string::npos);

    const Reparsed parsed = reparse(file, ICAL_VTODO_COMPONENT);
    ASSERT_NE(parsed.item, nullptr);
    // Goes on from the first to-do, where reparse left the calendar's iteration.
    icalcomponent* second = icalcomponent_get_next_component(parsed.calendar.get(), ICAL_VTODO_COMPONENT);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(icalcomponent_get_status(second), ICAL_STATUS_NEEDSACTION);
    // STATUS is rewritten where it stood (unfolded now); every other line comes back as it was.
    putItem(file, writtenContents(writeFixtures / "tasks-first-done.ics"));
    undoOf(IcsWriter::complete(file, "first@example.com", false, completedAt));
    EXPECT_EQ(writtenContents(file), replaced(writtenContents(writeFixtures / "tasks.ics"), "STATUS:NEEDS-\r\n ACTION", "STATUS:NEEDS-ACTION"));
}

TEST_F(IcsWriterTest, ItemThatIsGoneOrChangedIsRefused) {
    const fs::path file = collection / "tasks.ics";
    const std::string original = writtenContents(writeFixtures / "tasks.ics");
    putItem(file, original);

    expectGone(IcsWriter::complete(collection / "missing.ics", "first@example.com", true, completedAt));
    // An unknown UID is reported with the same cause as a missing file: in both cases the reminder
    // the caller had in view is no longer there.
    expectGone(IcsWriter::complete(file, "unknown@example.com", true, completedAt));
    // A VEVENT with that UID is no reminder.
    putItem(file, replaced(original, "UID:second@example.com\r\nDTSTAMP:20240101T080000Z\r\nSUMMARY:Second",
                       "UID:other@example.com\r\nDTSTAMP:20240101T080000Z\r\nSUMMARY:Second"));
    expectGone(IcsWriter::complete(file, "second@example.com", true, completedAt));
    putItem(file, original);

    struct Case {
        const char* what;
        // Passed to complete as its last argument and run once the file has been read but before
        // the result takes its place. This is the gap in which another program could change the
        // item; run before the reading, the edit would simply have been part of the input.
        std::function<void()> change;
        std::string after;
    };
    const std::string synced = replaced(original, "SUMMARY:Second", "SUMMARY:Second, synced");
    const Case cases[] = {
        {"replaced by a sync", [&] { putItem(file, synced); }, synced},
        {"written in place", [&] {
             // Appending keeps the same file and makes it longer, whereas the case above puts new
             // contents in its place. Looking only at whether the file is still the same one would
             // miss this change.
             std::FILE* out = std::fopen(file.c_str(), "ab");
             std::fputs("X-TAIL:1\r\n", out);
             std::fclose(out);
         },
         original + "X-TAIL:1\r\n"},
        {"deleted", [&] { fs::remove(file); }, "<unreadable>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putItem(file, original);
        expectGone(IcsWriter::complete(file, "first@example.com", true, completedAt, c.change));
        // The other program's result wins. Writing the edit over it would lose synced changes, or
        // bring back an item that was deleted.
        EXPECT_EQ(writtenContents(file), c.after);
        std::vector<std::string> left = namesIn(collection);
        // The folder is empty after the deletion and holds just the item in the other cases.
        EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"tasks.ics"}) << "no temporary is left";
    }

    putItem(file, original);
    const IcsWriter::Undo undo = undoOf(IcsWriter::complete(file, "first@example.com", true, completedAt));
    // Undo keeps to the same rule as completing: it holds the earlier contents, and writing them
    // back after a sync would silently discard what the sync brought.
    expectGone(IcsWriter::restore(undo, [&] { putItem(file, synced); }));
    EXPECT_EQ(writtenContents(file), synced);
}

// --- repeating reminders -----------------------------------------------------------------------------------

std::string todoFile(const std::vector<std::string>& properties) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Test//EN\r\nBEGIN:VTODO\r\n"
                       "UID:repeat\r\nSUMMARY:Полить цветы\r\n";
    for (const std::string& property : properties) text += property + "\r\n";
    return text + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

TEST_F(IcsWriterTest, RepeatingReminderMovesToItsNextOccurrence) {
    struct Case {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    // The next date follows the item's own date, not the day of completion: the daily item of 5
    // January moves to the 6th although it is completed on the 9th. In the weekly case the series
    // has 4, 11, 18 and 25 January. The 11th is excluded but still counts, so two of four are used
    // up, COUNT becomes 2, and the due keeps its distance of one day and eight hours. A month
    // without a 31st is passed over, so January leads to March.
    const Case cases[] = {
        {"weekly, an excluded occurrence skipped, the count shrinks",
         {"DTSTART;TZID=Europe/Berlin:20240104T090000", "DUE;TZID=Europe/Berlin:20240105T170000",
          "RRULE:FREQ=WEEKLY;COUNT=4", "EXDATE;TZID=Europe/Berlin:20240111T090000"},
         {"DTSTART;TZID=Europe/Berlin:20240118T090000", "DUE;TZID=Europe/Berlin:20240119T170000",
          "RRULE:FREQ=WEEKLY;COUNT=2", "EXDATE;TZID=Europe/Berlin:20240111T090000"}},
        {"daily across the spring change: wall-clock times stay",
         {"DTSTART;TZID=Europe/Berlin:20240330T080000", "DUE;TZID=Europe/Berlin:20240330T093000", "RRULE:FREQ=DAILY"},
         {"DTSTART;TZID=Europe/Berlin:20240331T080000", "DUE;TZID=Europe/Berlin:20240331T093000", "RRULE:FREQ=DAILY"}},
        {"monthly on a date, due only",
         {"DUE;VALUE=DATE:20240131", "RRULE:FREQ=MONTHLY"},
         {"DUE;VALUE=DATE:20240331", "RRULE:FREQ=MONTHLY"}},
        {"UTC with an end",
         {"DUE:20240105T090000Z", "RRULE:FREQ=DAILY;UNTIL=20240107T090000Z"},
         {"DUE:20240106T090000Z", "RRULE:FREQ=DAILY;UNTIL=20240107T090000Z"}},
        {"no occurrence after a count of one",
         {"DUE:20240105T090000Z", "RRULE:FREQ=DAILY;COUNT=1"},
         {"DUE:20240105T090000Z", "RRULE:FREQ=DAILY;COUNT=1", "STATUS:COMPLETED", "COMPLETED:20240109T120000Z",
          "PERCENT-COMPLETE:100"}},
        {"no occurrence before the end",
         {"STATUS:IN-PROCESS", "DUE;VALUE=DATE:20240105", "RRULE:FREQ=WEEKLY;UNTIL=20240111"},
         {"STATUS:COMPLETED", "DUE;VALUE=DATE:20240105", "RRULE:FREQ=WEEKLY;UNTIL=20240111",
          "COMPLETED:20240109T120000Z", "PERCENT-COMPLETE:100"}},
        {"a leap day in a named calendar scale, moved to 1 March",
         {"DUE;VALUE=DATE:20240229", "RRULE:RSCALE=GREGORIAN;FREQ=YEARLY;SKIP=FORWARD"},
         {"DUE;VALUE=DATE:20250301", "RRULE:RSCALE=GREGORIAN;FREQ=YEARLY;SKIP=FORWARD"}},
        {"a leap day years away",
         {"DUE:20240301T090000Z", "RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29"},
         {"DUE:20280229T090000Z", "RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29"}},
        {"a day no month has",
         {"DUE:20240101T090000Z", "RRULE:FREQ=MONTHLY;BYMONTH=2;BYMONTHDAY=30"},
         {"DUE:20240101T090000Z", "RRULE:FREQ=MONTHLY;BYMONTH=2;BYMONTHDAY=30", "STATUS:COMPLETED",
          "COMPLETED:20240109T120000Z", "PERCENT-COMPLETE:100"}},
        {"the only other occurrence excluded",
         {"DUE:20240105T090000Z", "RRULE:FREQ=DAILY;COUNT=2", "EXDATE:20240106T090000Z"},
         {"DUE:20240105T090000Z", "RRULE:FREQ=DAILY;COUNT=2", "EXDATE:20240106T090000Z", "STATUS:COMPLETED",
          "COMPLETED:20240109T120000Z", "PERCENT-COMPLETE:100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = collection / "repeat.ics";
        putItem(file, todoFile(c.before));
        // With a next occurrence the reminder stays open and its dates move. Without one it is
        // completed like a single reminder: an existing STATUS is rewritten in its place, and
        // missing properties are added at the end of the to-do.
        const IcsWriter::Undo undo = undoOf(IcsWriter::complete(file, "repeat", true, completedAt));
        EXPECT_EQ(writtenContents(file), todoFile(c.after));
        // Run for its own expectations: the edited file must still parse without errors.
        reparse(file, ICAL_VTODO_COMPONENT);
        undoOf(IcsWriter::restore(undo));
        EXPECT_EQ(writtenContents(file), todoFile(c.before)) << "undo puts the old DUE and DTSTART back";
    }
}

// Finding that no further occurrence exists completes a reminder, as for 30 February above. Not
// being able to tell is a failure and must change nothing.
TEST_F(IcsWriterTest, ARepeatingReminderWhoseNextOccurrenceCannotBeWorkedOutIsLeftAlone) {
    // Completing these would end every later occurrence, for every program that reads the file.
    struct Case {
        const char* what;
        std::string text;
        std::string uid = "repeat";
    };
    const Case cases[] = {
        {"a leap month of the Hebrew calendar (todoman)",
         writtenContents(fs::path(VORNA_FIXTURES_DIR) / "vdir" / "quirks" / "tasks" / "purim-katan.ics"), "purim-katan"},
        {"a calendar scale libical does not know", todoFile({"DUE;VALUE=DATE:20240105", "RRULE:RSCALE=MARTIAN;FREQ=MONTHLY"})},
        // libical would walk every minute up to the next one, beyond what the store searches.
        {"every minute of leap years' last days", todoFile({"DUE:20240101T090000Z", "RRULE:FREQ=MINUTELY;BYYEARDAY=366"})},
        {"a rule libical cannot read", todoFile({"DUE:20240105T090000Z", "RRULE:FREQ=FORTNIGHTLY"})},
        {"nothing for the rule to repeat", todoFile({"RRULE:FREQ=DAILY"})},
        {"a start that is no day", todoFile({"DUE;VALUE=DATE:20240231", "RRULE:FREQ=YEARLY"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = collection / "repeat.ics";
        putItem(file, c.text);
        const IcsWriter::Change change = IcsWriter::complete(file, c.uid, true, completedAt);
        const auto* failure = std::get_if<IcsWriter::Failure>(&change);
        ASSERT_NE(failure, nullptr) << writtenContents(file);
        EXPECT_EQ(failure->cause, IcsWriter::Failure::Cause::nextUnknown) << failure->message;
        // The refusal must leave the bytes alone, not just the status, so a shrunken COUNT or a
        // moved date would fail here as well.
        EXPECT_EQ(writtenContents(file), c.text);
        EXPECT_EQ(namesIn(collection), std::vector<std::string>{"repeat.ics"}) << "no temporary is left";
    }
}

TEST_F(IcsWriterTest, ZoneNamesThatClimbOutOfTheZoneDatabaseAreNeverOpened) {
    // libical opens a zone name as a file below its zoneinfo folder; here that file is a FIFO, which would block
    // the completion for good. Such names count as no zone: the times float, and the series still moves on.
    const fs::path fifo = collection.parent_path() / "fifo";
    // Opening a FIFO for reading waits until somebody opens it for writing, and nobody does here.
    // An attempt to open the zone therefore shows up as a test that hangs, not as a failed
    // expectation.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Three levels up from /usr/share/zoneinfo is the root; the line stays short enough not to be folded.
    const std::string zone = "TZID=\"../../.." + fifo.string() + "\"";
    const fs::path file = collection / "repeat.ics";
    const std::vector<std::string> before = {"DTSTART;" + zone + ":20240104T090000", "RRULE:FREQ=DAILY;COUNT=3",
                                             "EXDATE;" + zone + ":20240105T090000"};
    putItem(file, todoFile(before));
    undoOf(IcsWriter::complete(file, "repeat", true, completedAt));
    // The occurrences are 4, 5 and 6 January. The 5th is excluded, so the item moves to the 6th,
    // and COUNT goes from 3 to 1. The exclusion matches because start and EXDATE both float. The
    // unusable zone name stays in the file as it was.
    EXPECT_EQ(writtenContents(file), todoFile({"DTSTART;" + zone + ":20240106T090000", "RRULE:FREQ=DAILY;COUNT=1",
                                        "EXDATE;" + zone + ":20240105T090000"}));
}

TEST_F(IcsWriterTest, OverriddenOccurrencesLeaveTheSeriesToBeChanged) {
    // The override of 12 January stands before the series and shares its UID, so taking the first
    // to-do with that UID would pick the wrong one: it has a RECURRENCE-ID and no RRULE.
    const std::string text =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:series\r\nRECURRENCE-ID:20240112T090000Z\r\n"
        "DUE:20240112T100000Z\r\nEND:VTODO\r\nBEGIN:VTODO\r\nUID:series\r\nDUE:20240105T090000Z\r\n"
        "RRULE:FREQ=WEEKLY\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    const fs::path file = collection / "series.ics";
    putItem(file, text);
    undoOf(IcsWriter::complete(file, "series", true, completedAt));
    // The series moves from the 5th to the 12th, one week on, even though that occurrence has an
    // override. The override keeps its own DUE of 10:00Z, since the replaced text occurs only in
    // the series.
    EXPECT_EQ(writtenContents(file), replaced(text, "DUE:20240105T090000Z", "DUE:20240112T090000Z"));
}

}  // namespace
