// Vdir: which folders are calendars and lists, their titles, colours, kinds and writability, and access.
#include "Velmo_Day/DayStore/Vdir.h"

#include "Velmo_Day/DayStore/IcsLibrary.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vorna::test::TempFolder;

namespace {

// The build has to define VORNA_FIXTURES_DIR, as nothing here does. The tests only list these two
// trees; whatever a test must create goes into a TempFolder.
const fs::path vdirStore = fs::path(VORNA_FIXTURES_DIR) / "vdir" / "store";
const fs::path vdirBad = fs::path(VORNA_FIXTURES_DIR) / "vdir" / "bad";

// Makes the missing parents too, so one call creates an account folder, a collection and a file in
// it. Binary mode keeps "\r\n" and odd bytes as given, and the unnamed stream closes at the end of
// the statement, so the bytes are written out before Vdir looks.
void writeItem(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A single VEVENT at the start of a line is what makes a collection count as events; its VTODO
// counterpart below does the same for reminders.
const std::string event = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:e\nDTSTART:20260310T100000Z\nEND:VEVENT\nEND:VCALENDAR\n";
const std::string todo = "BEGIN:VCALENDAR\nBEGIN:VTODO\nUID:t\nEND:VTODO\nEND:VCALENDAR\n";

// Stands in for the system's permission check and goes by the last path component alone, so the
// answer is the same for every user who runs the tests.
bool writableUnlessHome(const fs::path& folder) { return folder.filename() != "home"; }

// The part of a collection that is compared as a whole. Colour and writability are left out and
// checked on their own. rows() fills the fields by position, so swapping two strings or the two
// bools here would compile and compare the wrong things.
struct Row {
    std::string id;
    std::string title;
    std::string account;
    bool events;
    bool reminders;
    bool operator==(const Row&) const = default;
};

// Keeps the order of the input, so comparing the result with an expected list also checks how Vdir
// sorts.
std::vector<Row> rows(const std::vector<VdirCollection>& collections) {
    std::vector<Row> result;
    for (const auto& c : collections) {
        result.push_back({c.source.id, c.source.title, c.source.account, c.events, c.reminders});
    }
    return result;
}

}  // namespace

TEST(Vdir, CollectionsOfTheFixtureStore) {
    const auto collections = Vdir::collections(vdirStore, writableUnlessHome);
    // Sorted by account, then title; "work" is an account folder, hidden folders never count, the mixed
    // collection is one calendar and one list under one id, the empty one follows its marker.
    const std::vector<Row> expected = {
        {"holidays", "Holidays", "", true, false},
        {"home", "Home", "", true, false},
        {"work/team", "team", "work", true, false},
        {"work/personal", "Личное", "work", true, true},
    };
    EXPECT_EQ(rows(collections), expected);

    // Fatal on purpose: the indices 1 to 3 used below would run past the end of a shorter list.
    ASSERT_EQ(collections.size(), 4u);
    const DaySource& home = collections[1].source;
    EXPECT_EQ(collections[1].folder, vdirStore / "home");
    EXPECT_DOUBLE_EQ(home.red, 1.0);
    // Each channel is its byte divided by 255: a green of 0x80 is 128, which gives about 0.502.
    EXPECT_DOUBLE_EQ(home.green, 128 / 255.0);
    EXPECT_DOUBLE_EQ(home.blue, 0.0);
    EXPECT_FALSE(home.writable);  // through the injected check: CI runs as root
    EXPECT_TRUE(collections[2].source.writable);
    EXPECT_DOUBLE_EQ(collections[2].source.red, 0x33 / 255.0);  // #RRGGBBAA, alpha ignored
    EXPECT_DOUBLE_EQ(collections[3].source.red, 0.5);           // "not a colour": grey
}

// The kinds of a collection can come from a probe passed in or, without one, from Vdir's own scan.
// Both ways must give the same rows for good and for damaged stores, or a folder would change its
// kind with the way it is listed.
TEST(Vdir, LibraryProbeAgreesWithTheRawScan) {
    IcsLibrary library;
    // The probe holds the library by reference, so the library has to outlive both listings that
    // use it.
    const auto probe = [&](const fs::path& item, const vorna::Files::Identity& identity) {
        return library.kinds(item, identity);
    };
    EXPECT_EQ(rows(Vdir::collections(vdirStore, writableUnlessHome, probe)), rows(Vdir::collections(vdirStore, writableUnlessHome)));
    // An empty writability function is accepted here. Row carries no writability, so only ids,
    // titles, accounts and kinds are compared.
    EXPECT_EQ(rows(Vdir::collections(vdirBad, {}, probe)), rows(Vdir::collections(vdirBad)));
}

// A displayname, color or marker file is enough to make a folder a collection. While it has no
// items, the marker decides its kinds, and a missing or unknown marker means both.
TEST(Vdir, KindsOfCollections) {
    TempFolder root;
    writeItem(root / "both-empty" / "displayname", "A");
    writeItem(root / "events-empty" / "displayname", "B");
    // This marker ends in a newline and the one for "list-empty" does not; both spellings must be
    // understood.
    writeItem(root / "events-empty" / ".velmo-kind", "events\n");
    writeItem(root / "list-empty" / "color", "#000000");
    writeItem(root / "list-empty" / ".velmo-kind", "reminders");
    writeItem(root / "odd-marker" / "displayname", "D");
    writeItem(root / "odd-marker" / ".velmo-kind", "something");
    // Contents win over the marker.
    writeItem(root / "tasks" / ".velmo-kind", "events");
    // The marker says events but the only item is a VTODO, so the expected pair is false for
    // events and true for reminders.
    writeItem(root / "tasks" / "t.ics", todo);
    // Component names are matched without regard to case, and the "\r" before each newline must
    // not spoil the match.
    writeItem(root / "lower" / "e.ics", "begin:vcalendar\r\nbegin:vevent\r\nend:vevent\r\nend:vcalendar\r\n");

    std::map<std::string, std::pair<bool, bool>> kinds;
    // Keyed by id, so this test does not depend on the sort order.
    for (const auto& c : Vdir::collections(root.path())) kinds[c.source.id] = {c.events, c.reminders};
    const std::map<std::string, std::pair<bool, bool>> expected = {
        {"both-empty", {true, true}},  {"events-empty", {true, false}}, {"list-empty", {false, true}},
        {"odd-marker", {true, true}},  {"tasks", {false, true}},        {"lower", {true, false}},
    };
    EXPECT_EQ(kinds, expected);
}

TEST(Vdir, TitlesAndColours) {
    struct Case {
        std::string displayname;
        std::string color;
        std::string title;
        double red;
    };
    // Titles are trimmed, each invalid byte becomes one U+FFFD (EF BF BD), and a title left blank
    // falls back to the folder's name. A colour that is not "#" with six or eight hex digits gives
    // 0.5: "#12345" is a digit short and "#GG0000" is not hex. The last case expects 0.0, so it
    // shows that blanks around a colour are trimmed and not taken for an error.
    const std::vector<Case> cases = {
        {"\n  Работа\t\n", "#ff0000", "Работа", 1.0},
        {"Bad \xff\xfe bytes", "#FF000080", "Bad \xEF\xBF\xBD\xEF\xBF\xBD bytes", 1.0},
        {"", "red", "folder", 0.5},
        {"   ", "#12345", "folder", 0.5},
        {"X", "#GG0000", "X", 0.5},
        {"X", " #00ff00 \n", "X", 0.0},
    };
    for (const Case& c : cases) {
        // A fresh root for each case, so that exactly one collection can be found.
        TempFolder root;
        writeItem(root / "folder" / "displayname", c.displayname);
        writeItem(root / "folder" / "color", c.color);
        const auto collections = Vdir::collections(root.path());
        ASSERT_EQ(collections.size(), 1u) << c.displayname;
        EXPECT_EQ(collections[0].source.title, c.title) << c.displayname;
        EXPECT_DOUBLE_EQ(collections[0].source.red, c.red) << c.color;
    }
}

TEST(Vdir, AccountFoldersHoldOneLevelOfCollections) {
    TempFolder root;
    writeItem(root / "acct" / "cal" / "e.ics", event);
    // A file that is neither an item nor a collection's metadata leaves "acct" an account folder,
    // so "cal" below it is still found.
    writeItem(root / "acct" / "notes.txt", "not a collection marker");
    writeItem(root / "acct" / "deeper" / "more" / "e.ics", event);  // two levels down: not looked at
    writeItem(root / "acct" / "cal" / "sub" / "e.ics", event);      // a folder inside a collection is nothing
    writeItem(root / "top.ics", event);                             // the root itself is not a collection
    const auto collections = Vdir::collections(root.path());
    ASSERT_EQ(collections.size(), 1u);
    EXPECT_EQ(collections[0].source.id, "acct/cal");
    EXPECT_EQ(collections[0].source.account, "acct");
    // Without a displayname the title is the collection's own folder name, not the whole id
    // "acct/cal".
    EXPECT_EQ(collections[0].source.title, "cal");
}

// Links are planted at the root, in an account folder and in a collection. Following one could
// list a collection twice, never come to an end, or bring in files from outside the store.
TEST(Vdir, LinksAreNeverFollowed) {
    TempFolder root;
    TempFolder outside;
    writeItem(outside / "elsewhere" / "e.ics", event);
    writeItem(root / "cal" / "e.ics", event);
    fs::create_directory_symlink(root.path(), root / "loop");           // a loop back to the root
    fs::create_directory_symlink(root / "cal", root / "cal" / "again");  // and one inside a collection
    fs::create_directory_symlink(outside / "elsewhere", root / "away");  // and one out of the tree
    fs::create_directories(root / "acct");
    fs::create_directory_symlink(root.path(), root / "acct" / "up");
    fs::create_symlink(outside / "elsewhere" / "e.ics", root / "cal" / "linked.ics");

    const auto collections = Vdir::collections(root.path());
    ASSERT_EQ(collections.size(), 1u);
    EXPECT_EQ(collections[0].source.id, "cal");
    const auto items = Vdir::items(root / "cal");
    // Both links inside "cal", the one to a folder and the one to a file, must be missing from the
    // items.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "e.ics");
    // The target is an ordinary file with a valid event, so read() refuses it only because the
    // name is a link.
    EXPECT_FALSE(Vdir::read(root / "cal" / "linked.ics"));
}

TEST(Vdir, ItemsAreVisibleIcsFilesByName) {
    TempFolder root;
    writeItem(root / "cal" / "b.ics", event);
    writeItem(root / "cal" / "a.ics", event);
    writeItem(root / "cal" / ".hidden.ics", event);
    writeItem(root / "cal" / ".a.ics.tmp", event);
    writeItem(root / "cal" / "readme.txt", event);
    writeItem(root / "cal" / ".ics", event);
    fs::create_directories(root / "cal" / "folder.ics");
    // A FIFO with a proper item name: the extension alone must not be enough, the entry has to be
    // a regular file.
    ASSERT_EQ(::mkfifo((root / "cal" / "pipe.ics").c_str(), 0600), 0);

    const auto names = [](const std::vector<VdirItem>& items) {
        std::vector<std::string> result;
        for (const auto& item : items) result.push_back(item.name);
        return result;
    };
    // "b.ics" was written first, so this also checks the sorting by name. The bare ".ics" starts
    // with a dot and counts as hidden.
    EXPECT_EQ(names(Vdir::items(root / "cal")), (std::vector<std::string>{"a.ics", "b.ics"}));
    // The listing of the collections carries the same items, so a read after it need not list again.
    const auto collections = Vdir::collections(root.path());
    ASSERT_EQ(collections.size(), 1u);
    EXPECT_EQ(names(*Vdir::items(collections[0])), (std::vector<std::string>{"a.ics", "b.ics"}));
    EXPECT_FALSE(Vdir::read(root / "cal" / "pipe.ics"));  // would block a plain open
    EXPECT_EQ(Vdir::read(root / "cal" / "a.ics")->bytes, event);
}

TEST(Vdir, OversizedItemsAreNotRead) {
    TempFolder root;
    // 85 bytes of event and 10 MiB of filler make 10,485,845 bytes, which is over the default
    // limit and under the 11 MiB passed explicitly below.
    writeItem(root / "cal" / "huge.ics", event + std::string(10 * 1024 * 1024, 'x'));
    EXPECT_FALSE(Vdir::read(root / "cal" / "huge.ics"));
    EXPECT_TRUE(Vdir::read(root / "cal" / "huge.ics", 11 * 1024 * 1024));
    // Its kinds are unknown, so the collection counts as empty.
    const auto collections = Vdir::collections(root.path());
    ASSERT_EQ(collections.size(), 1u);
    // Both kinds at once is the answer for a collection with no known contents and no marker.
    EXPECT_TRUE(collections[0].events && collections[0].reminders);
}

TEST(Vdir, DefaultWritabilityAsksTheSystem) {
    TempFolder root;
    writeItem(root / "cal" / "e.ics", event);
    const auto collections = Vdir::collections(root.path());
    ASSERT_EQ(collections.size(), 1u);
    // Compared with access() itself and not with true, so the test holds whoever runs it.
    EXPECT_EQ(collections[0].source.writable, ::access((root / "cal").c_str(), W_OK) == 0);
}

// A missing path is unknown, a folder that can be opened is granted, and something that is not a
// folder is refused. Listing a missing root gives an empty list and does not throw.
TEST(Vdir, Access) {
    TempFolder root;
    EXPECT_EQ(Vdir::access(root / "calendars"), DayAccess::unknown);
    EXPECT_EQ(Vdir::access(root.path()), DayAccess::granted);
    writeItem(root / "file", "x");
    EXPECT_EQ(Vdir::access(root / "file"), DayAccess::refused);
    EXPECT_TRUE(Vdir::collections(root / "calendars").empty());
}

// The raw scan looks for a whole line, in either case, and needs no matching END. The last line
// counts even without a newline, while the same words later in a line, or a longer name such as
// VEVENTS, do not.
TEST(Vdir, RawKinds) {
    EXPECT_TRUE(Vdir::rawKinds("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n").events);
    EXPECT_FALSE(Vdir::rawKinds("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n").reminders);
    EXPECT_TRUE(Vdir::rawKinds("x\nbegin:vtodo").reminders);
    EXPECT_FALSE(Vdir::rawKinds("DESCRIPTION:BEGIN:VEVENT\n").events);
    EXPECT_FALSE(Vdir::rawKinds("BEGIN:VEVENTS\n").events);
}
