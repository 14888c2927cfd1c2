// IcsLibrary: event occurrences (recurrence, overrides, zones, daylight saving), reminders, bad items, the cache.
#include "Velmo_Day/DayStore/IcsLibrary.h"

#include "Velmo_Day/DayStore/Vdir.h"
#include "VornaCore/base/Calendar.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vorna::AgendaEvent;
using vorna::Calendar;
using vorna::Date;
using vorna::test::TempFolder;

namespace {

const fs::path store = fs::path(VORNA_FIXTURES_DIR) / "vdir" / "store";
const fs::path bad = fs::path(VORNA_FIXTURES_DIR) / "vdir" / "bad";
/// Items as other programs write them: an RSCALE rule, overrides keyed in the other value type, two masters
/// of one UID, an event copied into a second file, reminders with a padded UID, without UID, and twice with
/// one UID.
const fs::path quirks = fs::path(VORNA_FIXTURES_DIR) / "vdir" / "quirks";

const Calendar berlinCalendar("Europe/Berlin", "de_DE");
const Calendar utc("UTC", "en_US");

Date at(const Calendar& calendar, int month, int day, int hour = 0, int minute = 0) {
    return *calendar.date(2026, month, day, hour, minute);
}
Date berlinAt(int month, int day, int hour = 0, int minute = 0) { return at(berlinCalendar, month, day, hour, minute); }
Date utcAt(int month, int day, int hour = 0, int minute = 0) { return at(utc, month, day, hour, minute); }

std::string seconds(Date date) { return std::to_string(static_cast<long long>(date.secondsSince1970)); }

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string libraryCalendarText(const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tests//EN\r\n" + body + "END:VCALENDAR\r\n";
}

/// A collection folder as Vdir would describe it, for tests that build their own.
VdirCollection collectionAt(const fs::path& folder, const std::string& id) {
    VdirCollection collection;
    collection.folder = folder;
    collection.source.id = id;
    collection.source.title = id;
    collection.events = true;
    collection.reminders = true;
    return collection;
}

std::vector<VdirCollection> storeCollections() {
    return Vdir::collections(store);
}

std::vector<AgendaEvent> withTitle(const std::vector<AgendaEvent>& events, std::string_view prefix) {
    std::vector<AgendaEvent> result;
    std::copy_if(events.begin(), events.end(), std::back_inserter(result),
                 [&](const AgendaEvent& e) { return e.title.rfind(prefix, 0) == 0; });
    return result;
}

struct Shown {
    std::string id;
    std::string title;
    Date start;
    Date end;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    return out << shown.id << " \"" << shown.title << "\" " << seconds(shown.start) << "–" << seconds(shown.end);
}

std::vector<Shown> shown(const std::vector<AgendaEvent>& events) {
    std::vector<Shown> result;
    for (const auto& e : events) result.push_back({e.id, e.title, e.start, e.end});
    return result;
}

/// "2026-03-09 15:00" of an instant on the calendar's clock.
std::string clockText(const Calendar& calendar, Date date) {
    using Component = Calendar::Component;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", calendar.component(Component::year, date),
                  calendar.component(Component::month, date), calendar.component(Component::day, date),
                  calendar.component(Component::hour, date), calendar.component(Component::minute, date));
    return text;
}

}  // namespace

TEST(IcsLibrary, WeeklyEventWithOverrideAndException) {
    IcsLibrary library;
    const auto events = withTitle(
        library.events(storeCollections(), berlinAt(3, 1), berlinAt(4, 15), berlinCalendar, {"me@example.com"}), "Weekly");
    const auto id = [](Date original) { return "home/weekly-sync:" + seconds(original); };
    // 16 March is excluded; 23 March moved to the 24th at 14:00 and keeps its original id; 6 April moved to
    // June; 30 March and later are in summer time, still at 10:00 on the wall.
    const std::vector<Shown> expected = {
        {id(berlinAt(3, 2, 10)), "Weekly sync", berlinAt(3, 2, 10), berlinAt(3, 2, 11)},
        {id(berlinAt(3, 9, 10)), "Weekly sync", berlinAt(3, 9, 10), berlinAt(3, 9, 11)},
        {id(berlinAt(3, 30, 10)), "Weekly sync", berlinAt(3, 30, 10), berlinAt(3, 30, 11)},
        {id(berlinAt(4, 13, 10)), "Weekly sync", berlinAt(4, 13, 10), berlinAt(4, 13, 11)},
        {id(berlinAt(3, 23, 10)), "Weekly sync (moved)", berlinAt(3, 24, 14), berlinAt(3, 24, 15)},
    };
    EXPECT_EQ(shown(events), expected);
    EXPECT_EQ(berlinAt(3, 30, 10) - berlinAt(3, 9, 10), 3 * 7 * 86400.0 - 3600);

    ASSERT_EQ(events.size(), 5u);
    const AgendaEvent& first = events[0];
    EXPECT_EQ(first.texts, (std::vector<std::string>{"https://meet.example.com/sync", "Room 4", "Agenda, then notes"}));
    EXPECT_TRUE(first.tentative);
    EXPECT_FALSE(first.declined);
    EXPECT_DOUBLE_EQ(first.red, 1.0);
    EXPECT_DOUBLE_EQ(first.green, 128 / 255.0);
    EXPECT_FALSE(first.allDay);
    const AgendaEvent& moved = events[4];
    EXPECT_TRUE(moved.declined);
    EXPECT_FALSE(moved.tentative);
    EXPECT_TRUE(moved.texts.empty());
}

TEST(IcsLibrary, OverridesMoveOccurrencesIntoAndOutOfRanges) {
    IcsLibrary library;
    const auto collections = storeCollections();
    // The occurrence of 6 April was moved to 1 June: it shows there, under its original id.
    const auto june = withTitle(library.events(collections, berlinAt(5, 30), berlinAt(6, 5), berlinCalendar, {}), "Weekly");
    EXPECT_EQ(shown(june), (std::vector<Shown>{{"home/weekly-sync:" + seconds(berlinAt(4, 6, 10)),
                                                  "Weekly sync (moved out)", berlinAt(6, 1, 10), berlinAt(6, 1, 11)}}));
    EXPECT_TRUE(withTitle(library.events(collections, berlinAt(4, 6), berlinAt(4, 7), berlinCalendar, {}), "Weekly").empty());
    // UNTIL is inclusive: the last occurrence is 27 April, none follow.
    const auto end = withTitle(library.events(collections, berlinAt(4, 20, 12), berlinAt(5, 20), berlinCalendar, {}), "Weekly");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].start, berlinAt(4, 27, 10));
}

TEST(IcsLibrary, RangeOverlapIsHalfOpen) {
    IcsLibrary library;
    const auto collections = storeCollections();
    const auto count = [&](Date from, Date to) {
        return withTitle(library.events(collections, from, to, berlinCalendar, {}), "Weekly sync").size();
    };
    EXPECT_EQ(count(berlinAt(3, 2, 11), berlinAt(3, 2, 12)), 0u);  // ends as the range begins
    EXPECT_EQ(count(berlinAt(3, 2, 9), berlinAt(3, 2, 10)), 0u);   // begins as the range ends
    EXPECT_EQ(count(berlinAt(3, 2, 10, 59), berlinAt(3, 2, 12)), 1u);
}

TEST(IcsLibrary, DaylightSavingChange) {
    IcsLibrary library;
    const auto collections = storeCollections();
    const auto events = library.events(collections, berlinAt(3, 16), berlinAt(4, 6), berlinCalendar, {});

    // An all-day event on the day the clocks go forward lasts 23 hours, from local midnight to local midnight.
    const auto clocks = withTitle(events, "Clocks");
    ASSERT_EQ(clocks.size(), 1u);
    EXPECT_TRUE(clocks[0].allDay);
    EXPECT_EQ(clocks[0].start, utcAt(3, 28, 23));
    EXPECT_EQ(clocks[0].end, utcAt(3, 29, 22));
    EXPECT_EQ(clocks[0].id, "home/clocks-change:" + seconds(utcAt(3, 28, 23)));

    // COUNT=3 weekly at 09:00 Berlin, before and after the change; DURATION gives the end.
    const auto review = withTitle(events, "Thursday");
    const std::vector<Date> starts = {utcAt(3, 19, 8), utcAt(3, 26, 8), utcAt(4, 2, 7)};
    ASSERT_EQ(review.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(review[i].start, starts[i]);
        EXPECT_EQ(review[i].end - review[i].start, 5400.0);
    }
    EXPECT_TRUE(withTitle(library.events(collections, berlinAt(4, 8), berlinAt(4, 20), berlinCalendar, {}), "Thursday").empty());

    // 02:30 does not exist that night: it counts with the winter offset, so it lands at 03:30 summer time.
    const auto gap = withTitle(events, "In the gap");
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_EQ(gap[0].start, utcAt(3, 29, 1, 30));
    EXPECT_EQ(gap[0].end, utcAt(3, 29, 2));

    // A floating time is read in the calendar's zone.
    const auto breakfast = withTitle(events, "Floating");
    ASSERT_EQ(breakfast.size(), 1u);
    EXPECT_EQ(breakfast[0].start, utcAt(3, 30, 6));
    EXPECT_EQ(breakfast[0].id, "home/breakfast:" + seconds(utcAt(3, 30, 6)));  // no UID: the file name
    const auto inUtc = withTitle(library.events(collections, utcAt(3, 30), utcAt(3, 31), utc, {}), "Floating");
    ASSERT_EQ(inUtc.size(), 1u);
    EXPECT_EQ(inUtc[0].start, utcAt(3, 30, 8));
}

TEST(IcsLibrary, RepeatedHourTakesItsFirstOccurrence) {
    IcsLibrary library;
    const auto twice = withTitle(library.events(storeCollections(), berlinAt(10, 24), berlinAt(10, 26), berlinCalendar, {}), "Twice");
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].start, *utc.date(2026, 10, 25, 0, 30));  // 02:30 summer time
    EXPECT_EQ(twice[0].end, *utc.date(2026, 10, 25, 2, 30));    // 03:30 winter time
}

TEST(IcsLibrary, SameUidInTwoCollectionsStaysTwoRows) {
    IcsLibrary library;
    const auto events = library.events(storeCollections(), utcAt(3, 10), utcAt(3, 11), utc, {});
    std::vector<std::string> ids;
    for (const auto& e : events) {
        if (e.id.find("shared-uid") != std::string::npos) ids.push_back(e.id + " " + e.title);
    }
    const std::string at = seconds(utcAt(3, 10, 12));
    EXPECT_EQ(ids, (std::vector<std::string>{"home/shared-uid:" + at + " Shared lunch",
                                             "work/team/shared-uid:" + at + " Team lunch"}));
}

TEST(IcsLibrary, ANameTakenInTheCalendarFallsBackToTheFileNameWhateverRangeIsRead) {
    // The first file (by name) keeps what names it; a later one takes its file's name, then "#2" on.
    const auto event = [](const std::string& uid, const std::string& title, int day) {
        return "BEGIN:VEVENT\r\n" + (uid.empty() ? std::string() : "UID:" + uid + "\r\n") + "DTSTART:202603" +
               (day < 10 ? "0" : "") + std::to_string(day) + "T090000Z\r\nSUMMARY:" + title + "\r\nEND:VEVENT\r\n";
    };
    TempFolder root;
    write(root / "cal" / "a.ics", libraryCalendarText(event("x", "A", 10)));
    write(root / "cal" / "b.ics", libraryCalendarText(event("x", "B", 10) + event("", "B without UID", 20)));
    write(root / "cal" / "c.ics", libraryCalendarText(event("b", "C", 10)));
    write(root / "cal" / "x.ics", libraryCalendarText(event("", "X", 20) + event("", "X again", 20)));
    const std::vector<VdirCollection> collections = {collectionAt(root / "cal", "cal")};
    IcsLibrary library;
    const auto named = [&](Date from, Date to) {
        std::map<std::string, std::string> byTitle;
        for (const AgendaEvent& e : library.events(collections, from, to, utc, {})) {
            byTitle[e.title] = e.id.substr(0, e.id.find(':'));
        }
        return byTitle;
    };
    const std::map<std::string, std::string> expected = {
        {"A", "cal/x"}, {"B", "cal/b"}, {"B without UID", "cal/b#2"}, {"C", "cal/c"},
        {"X", "cal/x#2"}, {"X again", "cal/x#3"}};
    EXPECT_EQ(named(utcAt(3, 1), utcAt(4, 1)), expected);
    const auto later = named(utcAt(3, 15), utcAt(4, 1));
    for (const auto& [title, id] : later) EXPECT_EQ(id, expected.at(title)) << title;
    EXPECT_EQ(later.size(), 3u);
}

TEST(IcsLibrary, OnlyCalendarsGiveEventsAndOnlyListsReminders) {
    IcsLibrary library;
    auto collections = storeCollections();
    for (auto& c : collections) c.events = false;
    EXPECT_TRUE(library.events(collections, utcAt(1, 1), utcAt(12, 31), utc, {}).empty());
    for (auto& c : collections) {
        c.events = true;
        c.reminders = false;
    }
    EXPECT_TRUE(library.reminders(collections, utc).empty());
}

TEST(IcsLibrary, Reminders) {
    IcsLibrary library;
    const auto reminders = library.reminders(storeCollections(), berlinCalendar);
    std::map<std::string, ReminderItem> byTitle;
    for (const auto& item : reminders) byTitle[item.reminder.title] = item;
    // Completed (by status or time stamp) and cancelled ones are left out.
    ASSERT_EQ(byTitle.size(), 3u);

    const ReminderItem& errand = byTitle.at("Post office");
    EXPECT_EQ(errand.reminder.id, "work/personal/errand@example.com");
    EXPECT_EQ(errand.reminder.due, berlinAt(3, 20));
    EXPECT_FALSE(errand.reminder.timed);
    EXPECT_EQ(errand.reminder.list, "Личное");
    EXPECT_DOUBLE_EQ(errand.reminder.red, 0.5);
    EXPECT_FALSE(errand.reminder.repeats);
    EXPECT_EQ(errand.file, store / "work" / "personal" / "errand.ics");
    EXPECT_EQ(errand.uid, "errand@example.com");

    const ReminderItem& call = byTitle.at("Call mum");
    EXPECT_EQ(call.reminder.due, berlinAt(3, 20, 15, 30));
    EXPECT_TRUE(call.reminder.timed);
    EXPECT_TRUE(call.reminder.repeats);

    const ReminderItem& someday = byTitle.at("Learn the cello");
    EXPECT_EQ(someday.reminder.id, "work/personal/someday");
    EXPECT_FALSE(someday.reminder.due);
    EXPECT_FALSE(someday.reminder.timed);
    EXPECT_EQ(someday.uid, "");
}

TEST(IcsLibrary, StartingNearTheRangeMatchesIteratingFromTheStart) {
    // Each rule is read over a window far from DTSTART (the iterator starts near it) and over a range
    // that begins before DTSTART (the iterator runs from DTSTART); the window's occurrences must agree.
    const std::vector<std::string> rules = {
        "FREQ=DAILY;INTERVAL=3",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH",
        "FREQ=WEEKLY;WKST=SU;INTERVAL=2;BYDAY=SU,SA",
        "FREQ=MONTHLY;BYMONTHDAY=31",
        "FREQ=MONTHLY;BYDAY=-1FR",
        "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
        "FREQ=YEARLY;BYMONTH=3;BYDAY=2WE",
        "FREQ=YEARLY;INTERVAL=2;BYMONTH=3;BYDAY=-1SU",
        "FREQ=HOURLY;INTERVAL=7",
        "FREQ=DAILY;COUNT=3000",
        "FREQ=WEEKLY;UNTIL=20260320T000000Z",
    };
    for (const std::string& starts : {std::string("DTSTART;TZID=Europe/Berlin:20200131T093000"),
                                      std::string("DTSTART;VALUE=DATE:20200229"), std::string("DTSTART:20200115T233000")}) {
        for (const std::string& rule : rules) {
            if (starts.find("DATE:") != std::string::npos &&
                (rule.rfind("FREQ=HOURLY", 0) == 0 || rule.rfind("FREQ=MINUTELY", 0) == 0)) {
                continue;  // a day has no hours to repeat in
            }
            TempFolder root;
            write(root / "cal" / "r.ics", libraryCalendarText("BEGIN:VEVENT\r\nUID:r\r\n" + starts + "\r\nRRULE:" + rule +
                                                         "\r\nSUMMARY:r\r\nEND:VEVENT\r\n"));
            const std::vector<VdirCollection> collections = {collectionAt(root / "cal", "cal")};
            IcsLibrary library;
            const Date from = berlinAt(2, 20), to = berlinAt(4, 3);
            const auto near = library.events(collections, from, to, berlinCalendar, {});
            std::vector<AgendaEvent> full;
            for (const auto& e : library.events(collections, *berlinCalendar.date(2019, 1, 1), to, berlinCalendar, {})) {
                if (e.start < to && (e.end > from || (e.end == e.start && e.start >= from))) full.push_back(e);
            }
            EXPECT_EQ(shown(near), shown(full)) << starts << " " << rule;
            EXPECT_FALSE(near.empty()) << starts << " " << rule;
        }
    }
}

TEST(IcsLibrary, RecurrenceDatesExceptionsAndCancelledOccurrences) {
    TempFolder root;
    write(root / "cal" / "r.ics",
          libraryCalendarText("BEGIN:VEVENT\r\nUID:r\r\nDTSTART:20260302T090000Z\r\nDURATION:PT1H\r\n"
                       "RRULE:FREQ=DAILY;COUNT=4\r\n"
                       "RDATE:20260302T090000Z,20260310T150000Z\r\n"             // the first repeats DTSTART
                       "RDATE;VALUE=PERIOD:20260311T100000Z/20260311T130000Z\r\n"  // a period keeps its own end
                       "EXDATE;VALUE=DATE:20260303\r\n"                            // a whole day excluded
                       "EXDATE:20260304T090000Z\r\nSUMMARY:r\r\nEND:VEVENT\r\n"
                       "BEGIN:VEVENT\r\nUID:r\r\nRECURRENCE-ID:20260305T090000Z\r\nDTSTART:20260305T090000Z\r\n"
                       "STATUS:CANCELLED\r\nSUMMARY:r\r\nEND:VEVENT\r\n"));
    const std::vector<VdirCollection> collections = {collectionAt(root / "cal", "cal")};
    IcsLibrary library;
    std::vector<std::pair<Date, Date>> spans;
    for (const auto& e : library.events(collections, utcAt(3, 1), utcAt(3, 31), utc, {})) spans.emplace_back(e.start, e.end);
    const std::vector<std::pair<Date, Date>> expected = {
        {utcAt(3, 2, 9), utcAt(3, 2, 10)},
        {utcAt(3, 10, 15), utcAt(3, 10, 16)},
        {utcAt(3, 11, 10), utcAt(3, 11, 13)},
    };
    EXPECT_EQ(spans, expected);
}

TEST(IcsLibrary, EventEnds) {
    struct Case {
        std::string lines;
        Date start;
        Date end;
        bool allDay;
    };
    const std::vector<Case> cases = {
        {"DTSTART;VALUE=DATE:20260310\r\nDTEND;VALUE=DATE:20260313\r\n", berlinAt(3, 10), berlinAt(3, 13), true},
        {"DTSTART;VALUE=DATE:20260310\r\nDURATION:P2D\r\n", berlinAt(3, 10), berlinAt(3, 12), true},
        {"DTSTART;VALUE=DATE:20260310\r\n", berlinAt(3, 10), berlinAt(3, 11), true},
        {"DTSTART:20260310T090000Z\r\n", utcAt(3, 10, 9), utcAt(3, 10, 9), false},
        {"DTSTART:20260310T090000Z\r\nDTEND:20260310T080000Z\r\n", utcAt(3, 10, 9), utcAt(3, 10, 9), false},
        {"DTSTART;TZID=Europe/Berlin:20260328T120000\r\nDURATION:P1DT1H\r\n", berlinAt(3, 28, 12), berlinAt(3, 29, 13), false},
        {"DTSTART;TZID=Europe/Berlin:20260328T120000\r\nDTEND:20260329T120000Z\r\n", berlinAt(3, 28, 12), utcAt(3, 29, 12), false},
    };
    for (const Case& c : cases) {
        TempFolder root;
        write(root / "cal" / "e.ics", libraryCalendarText("BEGIN:VEVENT\r\nUID:e\r\n" + c.lines + "END:VEVENT\r\n"));
        IcsLibrary library;
        const auto events = library.events({collectionAt(root / "cal", "cal")}, berlinAt(3, 1), berlinAt(4, 1), berlinCalendar, {});
        ASSERT_EQ(events.size(), 1u) << c.lines;
        EXPECT_EQ(events[0].start, c.start) << c.lines;
        EXPECT_EQ(events[0].end, c.end) << c.lines;
        EXPECT_EQ(events[0].allDay, c.allDay) << c.lines;
    }
}

TEST(IcsLibrary, OwnAddressesDecideDeclinedAndTentative) {
    TempFolder root;
    const auto withStatus = [](const std::string& status) {
        return libraryCalendarText("BEGIN:VEVENT\r\nUID:" + status + "\r\nDTSTART:20260310T090000Z\r\nSUMMARY:" + status +
                            "\r\nATTENDEE;PARTSTAT=ACCEPTED:mailto:other@example.com\r\n"
                            "ATTENDEE" + (status == "NONE" ? "" : ";PARTSTAT=" + status) + ":MAILTO:Me@Example.COM\r\n"
                            "END:VEVENT\r\n");
    };
    for (const std::string status : {"ACCEPTED", "DECLINED", "TENTATIVE", "NEEDS-ACTION", "DELEGATED", "NONE"}) {
        write(root / "cal" / (status + ".ics"), withStatus(status));
    }
    const std::vector<VdirCollection> collections = {collectionAt(root / "cal", "cal")};
    IcsLibrary library;
    std::map<std::string, std::pair<bool, bool>> flags;
    for (const auto& e : library.events(collections, utcAt(3, 10), utcAt(3, 11), utc, {" mailto:ME@example.com "})) {
        flags[e.title] = {e.declined, e.tentative};
    }
    const std::map<std::string, std::pair<bool, bool>> expected = {
        {"ACCEPTED", {false, false}}, {"DECLINED", {true, false}},  {"TENTATIVE", {false, true}},
        {"NEEDS-ACTION", {false, true}}, {"DELEGATED", {false, false}}, {"NONE", {false, true}},
    };
    EXPECT_EQ(flags, expected);
    for (const auto& e : library.events(collections, utcAt(3, 10), utcAt(3, 11), utc, {})) {
        EXPECT_FALSE(e.declined || e.tentative) << e.title;
    }
}

TEST(IcsLibrary, BadItemsAreReadAsFarAsTheyAreValid) {
    IcsLibrary library;
    const auto collections = Vdir::collections(bad);
    ASSERT_EQ(collections.size(), 2u);
    EXPECT_EQ(collections[0].source.title, "Junk");
    EXPECT_EQ(collections[1].source.title, "nometa");  // a folder without metadata: its name, grey
    EXPECT_DOUBLE_EQ(collections[1].source.red, 0.5);

    std::map<std::string, std::pair<Date, Date>> events;
    for (const auto& e : library.events(collections, berlinAt(3, 1), berlinAt(4, 1), berlinCalendar, {"me@example.com"})) {
        events[e.title] = {e.start, e.end};
        EXPECT_FALSE(e.declined) << e.title;  // an ATTENDEE without mailto: is nobody's address
    }
    const std::map<std::string, std::pair<Date, Date>> expected = {
        // The valid DTSTART survives a broken DTEND and RRULE; a VEVENT cut off by the end of the file is closed.
        {"Salvaged", {utcAt(3, 11, 9), utcAt(3, 11, 9)}},
        {"Cut off", {utcAt(3, 12, 9), utcAt(3, 12, 9)}},
        // An unknown zone leaves the time floating in the calendar's zone.
        {"Unknown zone", {berlinAt(3, 13, 9), berlinAt(3, 13, 10)}},
        // A zone the file defines itself.
        {"Zone of its own", {utcAt(3, 13, 10), utcAt(3, 13, 11)}},
        {"No metadata", {utcAt(3, 11, 10), utcAt(3, 11, 10)}},
        // Invalid UTF-8 in a text is replaced.
        {"Caf\xEF\xBF\xBD", {utcAt(3, 14, 9), utcAt(3, 14, 9)}},
    };
    EXPECT_EQ(events, expected);

    const auto reminders = library.reminders(collections, berlinCalendar);
    ASSERT_EQ(reminders.size(), 1u);
    EXPECT_EQ(reminders[0].reminder.title, "Due before it starts");
    EXPECT_EQ(reminders[0].reminder.due, utcAt(3, 5, 9));
}

TEST(IcsLibrary, ZoneNamesAreLookedUpOnlyInTheZoneDatabase) {
    // libical opens the file a zone name names below its zoneinfo folder: a name that climbs out of it
    // (here to a FIFO, which would block the read for good) must count as unknown, so the time floats.
    TempFolder root;
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, Date>> cases = {
        {"../../../../../../.." + (root / "fifo").string(), utcAt(3, 13, 9)},
        {"/freeassociation.sourceforge.net/Europe/Berlin", utcAt(3, 13, 8)},
        {"Europe//Berlin", utcAt(3, 13, 9)},
        {"Europe/Berlin", utcAt(3, 13, 8)},
    };
    for (const auto& [tzid, start] : cases) {
        write(root / "cal" / "e.ics",
              libraryCalendarText("BEGIN:VEVENT\r\nUID:e\r\nDTSTART;TZID=\"" + tzid + "\":20260313T090000\r\nEND:VEVENT\r\n"));
        IcsLibrary library;
        const auto events = library.events({collectionAt(root / "cal", "cal")}, utcAt(3, 12), utcAt(3, 14), utc, {});
        ASSERT_EQ(events.size(), 1u) << tzid;
        EXPECT_EQ(events[0].start, start) << tzid;
    }
    // The same for the dates a repeating event adds and takes out: a daily series with the 13th taken out and
    // an extra date, each named in the escaping zone, which therefore float.
    const std::string escaping = "../../../../../../.." + (root / "fifo").string();
    write(root / "cal" / "e.ics",
          libraryCalendarText("BEGIN:VEVENT\r\nUID:e\r\nDTSTART:20260312T090000\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"
                       "EXDATE;TZID=\"" + escaping + "\":20260313T090000\r\n"
                       "RDATE;TZID=\"" + escaping + "\":20260313T120000\r\nEND:VEVENT\r\n"));
    IcsLibrary library;
    const auto events = library.events({collectionAt(root / "cal", "cal")}, utcAt(3, 12), utcAt(3, 14), utc, {});
    std::vector<Date> starts;
    for (const auto& event : events) starts.push_back(event.start);
    EXPECT_EQ(starts, (std::vector<Date>{utcAt(3, 12, 9), utcAt(3, 13, 12)}));
}

TEST(IcsLibrary, UnreadableAndOversizedItemsAreSkipped) {
    TempFolder root;
    write(root / "cal" / "ok.ics", libraryCalendarText("BEGIN:VEVENT\r\nUID:ok\r\nDTSTART:20260310T090000Z\r\nEND:VEVENT\r\n"));
    write(root / "cal" / "huge.ics",
          libraryCalendarText("BEGIN:VEVENT\r\nUID:huge\r\nDTSTART:20260310T090000Z\r\nDESCRIPTION:" +
                       std::string(10 * 1024 * 1024, 'x') + "\r\nEND:VEVENT\r\n"));
    ASSERT_EQ(::mkfifo((root / "cal" / "pipe.ics").c_str(), 0600), 0);
    IcsLibrary library;
    const auto events = library.events({collectionAt(root / "cal", "cal")}, utcAt(3, 1), utcAt(4, 1), utc, {});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, "cal/ok:" + seconds(utcAt(3, 10, 9)));
}

TEST(IcsLibrary, ReadingNeverChangesTheFiles) {
    std::map<fs::path, vorna::Files::Identity> before;
    for (const fs::path& root : {bad, store}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) before[entry.path()] = *vorna::Files::identity(entry.path());
        }
    }
    IcsLibrary library;
    for (const fs::path& root : {bad, store}) {
        const auto collections = Vdir::collections(root, {}, [&](const fs::path& item, const vorna::Files::Identity& identity) {
            return library.kinds(item, identity);
        });
        (void)library.events(collections, berlinAt(1, 1), berlinAt(12, 31), berlinCalendar, {"me@example.com"});
        (void)library.reminders(collections, berlinCalendar);
    }
    for (const auto& [path, identity] : before) EXPECT_EQ(vorna::Files::identity(path), identity) << path;
}

TEST(IcsLibrary, ChangedAndRemovedItemsAreReadAgain) {
    TempFolder root;
    const auto item = [](const std::string& title) {
        return libraryCalendarText("BEGIN:VEVENT\r\nUID:e\r\nDTSTART:20260310T090000Z\r\nSUMMARY:" + title + "\r\nEND:VEVENT\r\n");
    };
    write(root / "cal" / "e.ics", item("alpha"));
    const std::vector<VdirCollection> collections = {collectionAt(root / "cal", "cal")};
    IcsLibrary library;
    const auto titles = [&] {
        std::vector<std::string> result;
        for (const auto& e : library.events(collections, utcAt(3, 1), utcAt(4, 1), utc, {})) result.push_back(e.title);
        return result;
    };
    EXPECT_EQ(titles(), (std::vector<std::string>{"alpha"}));
    write(root / "cal" / "e.ics", item("bravo"));  // same size, likely within the same time-stamp tick
    EXPECT_EQ(titles(), (std::vector<std::string>{"bravo"}));
    write(root / "cal" / "f.ics", item("charlie"));
    EXPECT_EQ(titles(), (std::vector<std::string>{"bravo", "charlie"}));
    fs::remove(root / "cal" / "e.ics");
    EXPECT_EQ(titles(), (std::vector<std::string>{"charlie"}));
}

TEST(IcsLibrary, RangesReadInAnyOrderGiveWhatAFreshLibraryGives) {
    // Paging back and forth, and zones changing between reads: what is kept for other ranges and zones must
    // never leak into a read.
    struct Step {
        const Calendar* calendar;
        int year;
        int month;
    };
    const Calendar tokyo("Asia/Tokyo", "ja_JP");
    std::vector<Step> steps;
    for (int month = 1; month <= 12; ++month) steps.push_back({&berlinCalendar, 2026, month});
    for (const int month : {3, 2, 3, 11, 10, 11}) steps.push_back({&berlinCalendar, 2026, month});
    for (const int month : {3, 4, 3}) steps.push_back({&tokyo, 2026, month});
    for (const int year : {2024, 2028, 2024}) steps.push_back({&utc, year, 2});
    for (const fs::path& tree : {store, quirks}) {
        SCOPED_TRACE(tree.filename().string());
        const std::vector<VdirCollection> collections = Vdir::collections(tree);
        IcsLibrary kept;
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.calendar->zoneId()) + " " + std::to_string(step.year) + "-" +
                         std::to_string(step.month));
            const Date from = *step.calendar->date(step.year, step.month, 1);
            const Date to = *step.calendar->adding(Calendar::Unit::month, 1, from);
            IcsLibrary fresh;
            const std::vector<AgendaEvent> events = kept.events(collections, from, to, *step.calendar, {});
            EXPECT_EQ(shown(events), shown(fresh.events(collections, from, to, *step.calendar, {})));
            for (const AgendaEvent& e : events) {
                EXPECT_TRUE(e.start < to && (e.end > from || (e.end == e.start && e.start >= from)))
                    << e.title << " lies outside the range";
            }
        }
    }
}

TEST(IcsLibrary, AnItemReadUnderTheCallersMarkIsTrustedOnlyUnderThatMark) {
    TempFolder root;
    const auto item = [](const std::string& title) {
        return calendarText("BEGIN:VEVENT\r\nUID:e\r\nDTSTART:20260310T090000Z\r\nSUMMARY:" + title + "\r\nEND:VEVENT\r\n");
    };
    write(root / "cal" / "e.ics", item("alpha"));
    // A listing kept from before the item changed, as the store keeps one while its watcher vouches for it.
    VdirCollection listed = collectionAt(root / "cal", "cal");
    listed.items = std::make_shared<const std::vector<VdirItem>>(Vdir::items(listed.folder));
    const std::vector<VdirCollection> collections = {listed};
    IcsLibrary library;
    const auto title = [&](std::optional<std::uint64_t> quiet) {
        const auto events = library.events(collections, utcAt(3, 1), utcAt(4, 1), utc, {}, quiet);
        return events.size() == 1 ? events[0].title : "<" + std::to_string(events.size()) + " events>";
    };
    EXPECT_EQ(title(7), "alpha");
    write(root / "cal" / "e.ics", item("bravo"));
    // Still under mark 7 the caller says nothing changed; just written, the item is not settled, so any other
    // mark, or none, reads it again.
    EXPECT_EQ(title(7), "alpha");
    EXPECT_EQ(title(8), "bravo");
    write(root / "cal" / "e.ics", item("delta"));
    EXPECT_EQ(title(std::nullopt), "delta");
}

TEST(IcsLibrary, ItemsOfOtherProgramsGiveOneOccurrencePerDateUnderStableIds) {
    // Read month by month for five years, east and west of UTC: no id twice in a read, one value per id across
    // reads, and each series' occurrences where its program meant them.
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        SCOPED_TRACE(zone);
        const Calendar calendar(zone, "en_US");
        IcsLibrary library;
        const auto collections = Vdir::collections(quirks);
        std::map<std::string, Shown> byId;
        std::map<std::string, std::vector<std::string>> starts;  // by title, on the calendar's clock
        for (int year = 2024; year <= 2028; ++year) {
            for (int month = 1; month <= 12; ++month) {
                const Date from = *calendar.date(year, month, 1);
                const Date to = *calendar.adding(Calendar::Unit::month, 1, from);
                std::set<std::string> read;
                for (const AgendaEvent& e : library.events(collections, from, to, calendar, {})) {
                    EXPECT_TRUE(read.insert(e.id).second) << "twice in one read: " << e.id;
                    const Shown value{e.id, e.title, e.start, e.end};
                    const auto [known, added] = byId.emplace(e.id, value);
                    EXPECT_EQ(known->second, value) << "one id, two values";
                    if (added) starts[e.title].push_back(clockText(calendar, e.start));
                }
            }
        }
        const auto local = [&](int year, int month, int day, int hour, int minute = 0) {
            return clockText(calendar, *berlinCalendar.date(year, month, day, hour, minute));
        };
        // RSCALE=GREGORIAN with SKIP=FORWARD: 1 March outside leap years.
        EXPECT_EQ(starts["Leap day"], (std::vector<std::string>{"2024-02-29 00:00", "2025-03-01 00:00", "2026-03-01 00:00",
                                                                  "2027-03-01 00:00", "2028-02-29 00:00"}));
        // A scale libical does not know: the first occurrence only.
        EXPECT_EQ(starts["Unknown scale"], std::vector<std::string>{clockText(calendar, utcAt(3, 3, 9))});
        // All-day yearly series whose overrides are keyed by midnight UTC.
        EXPECT_EQ(starts["New year"], (std::vector<std::string>{"2024-01-01 00:00", "2025-01-01 00:00", "2028-01-01 00:00"}));
        EXPECT_EQ(starts["New year at the lake"], std::vector<std::string>{"2026-01-01 00:00"});
        EXPECT_EQ(starts["New year a day late"], std::vector<std::string>{"2027-01-02 00:00"});
        // A timed weekly series whose override is keyed by a DATE.
        EXPECT_EQ(starts["Standup"], (std::vector<std::string>{local(2026, 3, 2, 9), local(2026, 3, 16, 9), local(2026, 3, 23, 9)}));
        EXPECT_EQ(starts["Standup in the afternoon"], std::vector<std::string>{local(2026, 3, 9, 15)});
        // A khal item and a plain copy of it: one row each, under ids of their own.
        EXPECT_EQ(starts["Dentist"], (std::vector<std::string>(2, clockText(calendar, utcAt(3, 12, 14)))));
        // Two masters of one UID: the last one counts.
        EXPECT_FALSE(starts.contains("Lunch (old copy)"));
        ASSERT_EQ(starts["Lunch"].size(), 74u);  // every other Monday from 2 March 2026 to the end of 2028
        EXPECT_EQ(starts["Lunch"][1], clockText(calendar, utcAt(3, 16, 12)));
        const auto lunch = std::find_if(byId.begin(), byId.end(), [](const auto& e) { return e.second.title == "Lunch"; });
        EXPECT_EQ(lunch->second.end - lunch->second.start, 1800.0);
    }
}

TEST(IcsLibrary, RemindersAreNamedAsTheWriterFindsThem) {
    // UIDs as libical reads them (padding trimmed); the file for one without UID; of two with one UID the last.
    IcsLibrary library;
    std::vector<std::string> shown;
    for (const ReminderItem& item : library.reminders(Vdir::collections(quirks), utc)) {
        shown.push_back(item.reminder.id + " \"" + item.uid + "\" " + item.reminder.title);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"tasks/nameless \"\" Nameless", "tasks/padded-uid \"padded-uid\" Padded",
                                               "tasks/purim-katan \"purim-katan\" Purim Katan",
                                               "tasks/twin \"twin\" Twin"}));
}
