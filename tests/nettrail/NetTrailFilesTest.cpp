// NetTrailFiles and the day records: day names, owner-only writes, listing, pruning, loading, the golden day.
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailDayText.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace trail_files_test {

using namespace vorna;
namespace fs = std::filesystem;

// Day names and cut-offs depend on the time zone, so the tests share this fixed calendar and give
// the same result on any machine.
const Calendar utc("UTC", "en_US");

// The parts must form a real date, because the result is dereferenced without a check.
Date utcAt(int year, int month, int day, int hour = 0, int minute = 0) {
    return *utc.date(year, month, day, hour, minute);
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    // Zero stands for a path that can't be examined. It equals none of the modes expected below,
    // so a missing file fails the comparison.
    if (::stat(path.c_str(), &st) != 0) return 0;
    // The mask drops the file type but keeps the set-id and sticky bits, so comparing with 0700
    // also proves that none of those is set.
    return st.st_mode & 07777;
}

void writeText(const fs::path& path, std::string_view text) {
    // A failed ASSERT here ends the helper and marks the test as failed, but the calling test goes
    // on.
    ASSERT_TRUE(Files::atomicWrite(path, text));
}

/// The day the golden file holds, built field by field.
NetTrailDay goldenDay() {
    // Values and fixture are compared both ways, as bytes and as a record. A change to either
    // needs the same change to the other.
    NetTrailDay day("2025-03-01", utcAt(2025, 3, 1, 10));
    NetTrailSessionDay claude(NetTrailSession{"claude", 42, 99, "/home/u/proj/", {}, {}});
    // This entry fills in the name, the owner, its number and the new-owner flag, and the private
    // one below has none of them, so the fixture covers optional values both present and absent.
    NetTrailEntry named("api.example.com", "Example", 64500, utcAt(2025, 3, 1, 9));
    named.connections = 2;
    named.rx = 100;
    named.tx = 50;
    named.last = utcAt(2025, 3, 1, 9, 30);
    named.addressCount = 1;
    named.addresses = {"93.184.216.34"};
    named.newOwner = true;
    NetTrailEntry local({}, {}, {}, utcAt(2025, 3, 1, 9));
    local.connections = 1;
    local.addressCount = 1;
    local.addresses = {"10.0.0.1"};
    claude.entries = {{"n:api.example.com", named}, {"a:private", local}};
    claude.udpNoAddress = 1;
    NetTrailSessionDay codex(NetTrailSession{"codex", 7, 5, {}, {}, {}});
    NetTrailEntry owned({}, "Other", 64501, utcAt(2025, 3, 1, 9, 10));
    owned.connections = 1;
    owned.rx = 10;
    owned.tx = 20;
    owned.addressCount = 1;
    owned.addresses = {"2001:db8::1"};
    codex.entries = {{"o:Other", owned}};
    day.sessions = {{"claude-42-99", claude}, {"codex-7-5", codex}};
    day.other = {3, 4, 5};
    day.alerts = {{utcAt(2025, 3, 1, 9), "claude-42-99", "claude", "Example", 64500, "api.example.com"}};
    // This alert lacks the owner's number and the name that the one above has, which covers the
    // short form of an alert as well.
    day.alertsOverCap = {{utcAt(2025, 3, 1, 9, 10), "codex-7-5", "codex", "Other", {}, {}}};
    day.learned = {"Learned Co"};
    return day;
}

std::string goldenText() {
    // The text is compared byte for byte, so reformatting the fixture or adding a line break to it
    // would fail the tests.
    return *Files::read(fs::path(VORNA_FIXTURES_DIR) / "nettrail/trail/day-2025-03-01.json");
}

TEST(NetTrailFiles, DayNameIsTheCalendarsDay) {
    EXPECT_EQ(NetTrailFiles::dayString(utcAt(2025, 3, 1, 9, 30), utc), "2025-03-01");
    const Calendar london("Europe/London", "en_GB");
    const Calendar tokyo("Asia/Tokyo", "ja_JP");
    // London has no offset from UTC on this date, so 23:50 there is 08:50 on 2 March in Tokyo. One
    // moment thus gives two day names, depending on the calendar passed in.
    const Date lateEvening = *london.date(2025, 3, 1, 23, 50);
    EXPECT_EQ(NetTrailFiles::dayString(lateEvening, london), "2025-03-01");
    EXPECT_EQ(NetTrailFiles::dayString(lateEvening, tokyo), "2025-03-02");
}

TEST(NetTrailFiles, WriteMakesPrivateFoldersAndFileAndLeavesNoTemporary) {
    test::TempFolder store;
    const fs::path target = NetTrailFiles::days(store.path()) / "2025-03-01.json";
    ASSERT_TRUE(NetTrailFiles::write(goldenDay(), target, store.path()));
    EXPECT_EQ(modeOf(NetTrailFiles::directory(store.path())), 0700u);
    EXPECT_EQ(modeOf(NetTrailFiles::days(store.path())), 0700u);
    EXPECT_EQ(modeOf(target), 0600u);
    // Counting the entries shows that a finished write leaves the day file alone in its folder,
    // with no half-written neighbour.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(NetTrailFiles::days(store.path()))) {
        ++entries;
        EXPECT_EQ(entry.path().filename(), "2025-03-01.json");
    }
    EXPECT_EQ(entries, 1);

    // A folder opened up by hand is private again after the next write.
    fs::permissions(NetTrailFiles::directory(store.path()), fs::perms::all);
    // The write has to restore the mode of a folder that already exists, and not just set it on
    // creation.
    ASSERT_TRUE(NetTrailFiles::write(goldenDay(), target, store.path()));
    EXPECT_EQ(modeOf(NetTrailFiles::directory(store.path())), 0700u);
}

TEST(NetTrailFiles, RecordThatCannotBeEncodedLeavesTheFileAsItWas) {
    test::TempFolder store;
    const fs::path target = NetTrailFiles::health(store.path());
    NetTrailHealth health(utcAt(2025, 3, 1));
    ASSERT_TRUE(NetTrailFiles::write(health, target, store.path()));
    // The bytes of a good write are kept to prove that a refused one does not empty or cut the
    // file.
    const auto before = Files::read(target);
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // JSON has no form for NaN or infinity, so the record has to be refused before the old
        // file is replaced.
        health.coverage = bad;
        EXPECT_FALSE(NetTrailFiles::write(health, target, store.path()));
        EXPECT_EQ(Files::read(target), before);
    }
}

TEST(NetTrailFiles, DayListKeepsDayFilesLatestFirst) {
    test::TempFolder folder;
    // Besides two day files, the folder holds names that contain a day but have something before
    // or after it, as backups and temporary files do.
    for (const char* name : {"2025-03-01.json", "2025-02-28.json", "notes.txt", "2025-03-01.json.bak",
                             ".2025-03-01.json.812.tmp", ".2025-03-01.json.a1b2c3.tmp"}) {
        writeText(folder / name, "{}");
    }
    EXPECT_EQ(NetTrailFiles::dayList(folder.path()), (std::vector<std::string>{"2025-03-01", "2025-02-28"}));
    // A folder that does not exist gives an empty list and no error.
    EXPECT_TRUE(NetTrailFiles::dayList(folder / "missing").empty());
}

TEST(NetTrailFiles, PruneKeepsTheThirtyDaysAfterTheCutOff) {
    test::TempFolder folder;
    // With the two February files there are 33 in all. On 31 March the cut-off is 1 March, which
    // goes too, so 2 to 31 March remain: exactly 30.
    for (int day = 27; day <= 28; ++day) writeText(folder / ("2025-02-" + std::to_string(day) + ".json"), "{}");
    for (int day = 1; day <= 31; ++day) {
        char name[32];
        // Days below 10 need the leading zero, since "2025-03-1.json" would not be taken for a day
        // file.
        std::snprintf(name, sizeof name, "2025-03-%02d.json", day);
        writeText(folder / name, "{}");
    }
    NetTrailFiles::prune(utcAt(2025, 3, 31, 12), folder.path(), utc);
    const auto left = NetTrailFiles::dayList(folder.path());
    ASSERT_EQ(left.size(), 30u);
    EXPECT_EQ(left.front(), "2025-03-31");
    EXPECT_EQ(left.back(), "2025-03-02");
}

TEST(NetTrailFiles, LoadDayReadsOnlyDayNamesAndWholeRecords) {
    test::TempFolder store;
    const fs::path days = NetTrailFiles::days(store.path());
    auto json = nlohmann::json::parse(goldenText());
    // Entries without the optional keys load with them absent.
    for (auto& [key, session] : json["sessions"].items()) {
        for (auto& [entryKey, entry] : session["entries"].items()) {
            // erase() does nothing for a key that is absent, so the same list serves entries with
            // and without these values.
            for (const char* optional : {"name", "owner", "asn", "newOwner"}) entry.erase(optional);
        }
    }
    writeText(days / "2025-03-01.json", json.dump());
    const auto loaded = NetTrailFiles::loadDay("2025-03-01", store.path());
    ASSERT_TRUE(loaded);
    const auto& entry = loaded->sessions.at("claude-42-99").entries.at("n:api.example.com");
    EXPECT_FALSE(entry.name || entry.owner || entry.asn || entry.newOwner);

    // This key is required, unlike those above: a record without it is refused whole and not
    // filled in with an empty list.
    json.erase("alertsOverCap");
    writeText(days / "2025-03-02.json", json.dump());
    EXPECT_FALSE(NetTrailFiles::loadDay("2025-03-02", store.path()));

    // Names from outside never leave the days folder.
    writeText(store / "nettrail/x.json", goldenText());
    // This file and the one above hold a good record, and "../x" would lead to the first of them.
    // The refusals below therefore come from the name, not from an absent or damaged file.
    writeText(days / "2025-3-1.json", goldenText());
    for (const char* name : {"../x", "2025-3-1", "2025-03-01/", "", "..", "2025-03-0a"}) {
        EXPECT_FALSE(NetTrailFiles::loadDay(name, store.path())) << name;
    }
    EXPECT_FALSE(NetTrailFiles::day("../x", days));
    EXPECT_FALSE(NetTrailFiles::day("..", days));
    // The length is given so that the zero byte stays in the name; a plain literal would end at
    // "a".
    EXPECT_FALSE(NetTrailFiles::day(std::string_view("a\0b", 3), days));
    EXPECT_EQ(NetTrailFiles::day("2025-03-01", days), days / "2025-03-01.json");
}

TEST(NetTrailFiles, GoldenDayFileRoundTrips) {
    const NetTrailDay day = goldenDay();
    // Both directions are checked, because an encoder and a decoder that share a mistake would
    // still round-trip with each other.
    EXPECT_EQ(NetTrailFiles::encode(day.toJson()), goldenText());
    const auto decoded = NetTrailDay::fromJson(*NetTrailFiles::decode(goldenText()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, day);
}

TEST(NetTrailFiles, HostileDayFilesGiveNone) {
    const std::string golden = goldenText();
    const auto replaced = [&golden](std::string_view from, std::string_view to) {
        std::string text = golden;
        // If the text to replace is not in the fixture, find() gives npos and replace() throws, so
        // a case can't quietly test an unchanged file.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each changed text has one thing wrong: a negative count, a pid one above the 32-bit maximum,
    // a value of another type, an unreadable date or a byte that is not UTF-8. One such value
    // refuses the whole day.
    const std::vector<std::string> inputs = {
        "",
        "not json",
        "[]",
        replaced(R"("rx":100)", R"("rx":-1)"),
        replaced(R"("pid":42)", R"("pid":2147483648)"),
        replaced(R"("pid":42)", R"("pid":"42")"),
        replaced(R"("updated":"2025-03-01T10:00:00Z")", R"("updated":"yesterday")"),
        replaced(R"("other":{"connections":3,"rx":4,"tx":5})", R"("other":[3,4,5])"),
        replaced(R"("learned":["Learned Co"])", R"("learned":"Learned Co")"),
        replaced(R"("owner":"Other","rx")", R"("owner":7,"rx")"),
        replaced("Learned Co", "Learned \xff Co"),
    };
    for (const auto& input : inputs) {
        const auto json = NetTrailFiles::decode(input);
        // Either stage may refuse: text that is no JSON stops at decode(), while well-formed JSON
        // of the wrong shape gets as far as fromJson().
        EXPECT_FALSE(json && NetTrailDay::fromJson(*json)) << input;
    }
}

TEST(NetTrailFiles, ExamineTellsMissingFromDamaged) {
    test::TempFolder store;
    const fs::path days = NetTrailFiles::days(store.path());
    const auto missing = NetTrailFiles::examineDay("2025-03-01", store.path());
    EXPECT_EQ(missing.state, NetTrailFiles::FileState::missing);
    EXPECT_FALSE(missing.record);

    writeText(days / "2025-03-01.json", goldenText());
    const auto good = NetTrailFiles::examineDay("2025-03-01", store.path());
    EXPECT_EQ(good.state, NetTrailFiles::FileState::good);
    EXPECT_EQ(good.record, goldenDay());

    // An empty file, a cut one and a well-formed object without the required keys all give the
    // same problem text, so a reader can't tell from it which stage failed.
    const struct {
        std::string text;
        std::string problem;
    } damaged[] = {
        {"", "not readable as a record of the trail"},
        {goldenText().substr(0, 200), "not readable as a record of the trail"},
        {"{}", "not readable as a record of the trail"},
    };
    for (const auto& c : damaged) {
        writeText(days / "2025-03-02.json", c.text);
        const auto reading = NetTrailFiles::examineDay("2025-03-02", store.path());
        EXPECT_EQ(reading.state, NetTrailFiles::FileState::damaged) << c.text;
        EXPECT_EQ(reading.problem, c.problem) << c.text;
    }
    // A folder under a day's name exists but can't be read as a file, so it has to count as
    // damaged and not as missing.
    fs::create_directories(days / "2025-03-03.json");
    EXPECT_EQ(NetTrailFiles::examineDay("2025-03-03", store.path()).state, NetTrailFiles::FileState::damaged);
}

TEST(NetTrailFiles, FilesPastTheLimitAreRefusedUnread) {
    // A sparse file of 300 MB: reading it would take seconds and a gigabyte; the size alone refuses it.
    test::TempFolder store;
    const fs::path file = NetTrailFiles::days(store.path()) / "2025-03-01.json";
    writeText(file, goldenText());
    ASSERT_EQ(::truncate(file.c_str(), off_t{300} << 20), 0);
    const auto reading = NetTrailFiles::examineDay("2025-03-01", store.path());
    EXPECT_EQ(reading.state, NetTrailFiles::FileState::damaged);
    EXPECT_EQ(reading.problem, "larger than 64 MiB");
    // The plain reader keeps to the same limit as the examination of a day.
    EXPECT_FALSE(NetTrailFiles::readJson(file));
    // At exactly the limit the size is accepted. The golden text is now followed by zero bytes, so
    // the file may still be damaged; for that reason the problem text is compared and not the
    // state.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(NetTrailFiles::fileLimit)), 0);
    EXPECT_NE(NetTrailFiles::examineDay("2025-03-01", store.path()).problem, "larger than 64 MiB") << "the limit itself is read";
}

TEST(NetTrailFiles, DamagedDayFilesAreKeptAsideListedAndPruned) {
    test::TempFolder folder;
    const fs::path file = folder / "2025-03-01.json";
    writeText(file, "damaged");
    const Date at = utcAt(2025, 3, 1, 9, 30);
    const auto aside = NetTrailFiles::keepAside(file, at);
    ASSERT_TRUE(aside) << aside.error().message;
    // The new name is the old one followed by the given time in UTC, so the day it belongs to can
    // still be read from its beginning.
    EXPECT_EQ(*aside, folder / "2025-03-01.json.damaged-20250301T093000Z");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Files::read(*aside), "damaged");
    // A second damaged file in the same second takes the next name; none is ever replaced.
    writeText(file, "damaged again");
    const auto second = NetTrailFiles::keepAside(file, at);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, folder / "2025-03-01.json.damaged-20250301T093000Z-2");
    // The first file must still hold its own text after the second was set aside.
    EXPECT_EQ(Files::read(*aside), "damaged");
    // With no file to move, the call gives an error and not a made-up path.
    EXPECT_FALSE(NetTrailFiles::keepAside(folder / "2025-03-02.json", at));

    writeText(folder / "2025-03-31.json.damaged-20250331T000000Z", "x");
    // It has the damaged suffix but no day in front, so it must stay out of the list.
    writeText(folder / "notes.damaged-20250331T000000Z", "x");
    // The list runs in descending order of name, which puts the "-2" file ahead of the one it
    // followed.
    EXPECT_EQ(NetTrailFiles::damagedList(folder.path()),
              (std::vector<std::string>{"2025-03-31.json.damaged-20250331T000000Z",
                                        "2025-03-01.json.damaged-20250301T093000Z-2",
                                        "2025-03-01.json.damaged-20250301T093000Z"}));
    EXPECT_TRUE(NetTrailFiles::dayList(folder.path()).empty()) << "kept aside, they are no days";
    // Damaged files share the cut-off of day files: 1 March falls on it and goes, 31 March stays.
    NetTrailFiles::prune(utcAt(2025, 3, 31, 12), folder.path(), utc);
    EXPECT_EQ(NetTrailFiles::damagedList(folder.path()),
              std::vector<std::string>{"2025-03-31.json.damaged-20250331T000000Z"});
}

TEST(NetTrailRecords, SumsOfHandEditedCountsStopAtTheirBounds) {
    constexpr auto maxCount = std::numeric_limits<std::int64_t>::max();
    constexpr auto maxBytes = std::numeric_limits<std::uint64_t>::max();
    NetTrailSessionDay day(NetTrailSession{"claude", 42, 99, {}, {}, {}});
    NetTrailEntry a("a", {}, {}, Date{});
    // Both entries hold the largest count, so adding them must stop at the bound instead of
    // overflowing a signed number.
    a.connections = maxCount;
    a.rx = maxBytes;
    // One byte sent on top of the largest count received would wrap to 0 and sort this entry last.
    // Stopped at the bound, it stays one above the total of the other entry.
    a.tx = 1;
    NetTrailEntry b("b", {}, {}, Date{});
    b.connections = maxCount;
    b.rx = maxBytes - 1;
    day.entries = {{"n:a", a}, {"n:b", b}};
    EXPECT_EQ(day.connections(), maxCount);
    EXPECT_EQ(day.bytes(), maxBytes);
    // The entry whose sum reached the bound stays first.
    EXPECT_EQ(day.sorted().front().label(), "a");
}

/// What the trail's tree coder makes of a day text.
std::optional<NetTrailDay> treeDecoded(std::string_view text) {
    // Text that is no JSON and JSON that is no day both give an empty result, so the two coders
    // can be compared on damaged input with a single equality.
    const auto json = NetTrailFiles::decode(text);
    if (!json) return std::nullopt;
    return NetTrailDay::fromJson(*json);
}

// Day files are written and read without a tree: the same bytes as the tree coder, the same records from any text.
TEST(NetTrailDayText, SameBytesAndRecordsAsTheTreeCoder) {
    EXPECT_EQ(NetTrailDayText::write(goldenDay()), goldenText());
    EXPECT_EQ(NetTrailDayText::read(goldenText()), goldenDay());

    NetTrailDay odd = goldenDay();
    auto& claude = odd.sessions.at("claude-42-99");
    // The values from here on are chosen to strain a hand-written coder: a negative pid, the
    // largest 64-bit number, characters that need escapes, and text that is not valid UTF-8.
    claude.session.pid = -5;
    claude.session.started = std::numeric_limits<std::uint64_t>::max();
    claude.session.folder = "/home/\u00e9\"q\\b\n\x01\x7f/";
    claude.session.title = "\xc3(";
    // An empty text is not an absent one, and the false flag below is not an unset one; both
    // coders must keep such differences alike.
    claude.session.transcript = "";
    auto& entry = claude.entries.at("n:api.example.com");
    entry.rx = std::numeric_limits<std::uint64_t>::max();
    entry.newOwner = false;
    // These bytes encode a lone surrogate, which UTF-8 forbids even though they have the shape of
    // a three-byte character.
    entry.name = "\xed\xa0\x80.example";
    // Map keys are written as JSON keys and pass through the same text handling, so one of them
    // gets an invalid byte as well.
    claude.entries.emplace("n:\xff", NetTrailEntry({}, {}, {}, utcAt(2025, 3, 1)));
    odd.sessions.emplace("z-0-0", NetTrailSessionDay(NetTrailSession{"\u043a\u043b\u043e\u0434", 0, 0, {}, {}, {}}));
    odd.learned.push_back("\t");
    const auto written = NetTrailDayText::write(odd);
    ASSERT_TRUE(written);
    EXPECT_EQ(written, NetTrailFiles::encode(odd.toJson()));
    // Compared with the tree coder's reading and not with the odd day itself, as invalid bytes
    // need not survive being written.
    EXPECT_EQ(NetTrailDayText::read(*written), treeDecoded(*written));

    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        NetTrailDay unwritable = goldenDay();
        unwritable.sessions.at("codex-7-5").entries.at("o:Other").last = Date::fromSince1970(bad);
        EXPECT_FALSE(NetTrailDayText::write(unwritable));
        // Starting again from the golden day leaves one bad date at a time, so the refusal for the
        // alert can't be owed to the entry changed before.
        unwritable = goldenDay();
        unwritable.alertsOverCap[0].date = Date::fromSince1970(bad);
        EXPECT_FALSE(NetTrailDayText::write(unwritable));
    }

    // Texts in other forms read as the tree coder reads them, damaged ones included.
    const std::string golden = goldenText();
    const auto replaced = [&golden](std::string_view from, std::string_view to) {
        std::string text = golden;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The cases cover layout, unknown and repeated keys, null, a whole number with a fraction,
    // another key order, escapes and time offsets. For instance, 11:00:00.5+01:00 is half a second
    // past 10:00 UTC. The last two add a space after the record or cut off its final character.
    const std::vector<std::string> others = {
        nlohmann::json::parse(golden).dump(1),
        replaced(R"("udpNoAddress":1)", R"("udpNoAddress":1,"zzz":[{}])"),
        replaced(R"("name":"api.example.com")", R"("name":null)"),
        replaced(R"("rx":100)", R"("rx":1,"rx":100)"),
        replaced(R"("rx":100)", R"("rx":100.0)"),
        replaced(R"("other":{"connections":3,"rx":4,"tx":5})", R"("other":{"rx":4,"connections":3,"tx":5})"),
        replaced(R"("\/home)", R"("\u002fhome)"),
        replaced(R"("updated":"2025-03-01T10:00:00Z")", R"("updated":"2025-03-01T11:00:00.5+01:00")"),
        replaced(R"("rx":100)", R"("rx":-1)"),
        replaced(R"("pid":42)", R"("pid":2147483648)"),
        replaced(R"("alertsOverCap":[)", R"("alertsOverCap":[],"x":[)"),
        replaced("Learned Co", "Learned \xff Co"),
        golden + " ",
        golden.substr(0, golden.size() - 1),
    };
    // The test asks for agreement and does not say which texts are good: two empty results are
    // equal as well. A change in what one coder accepts has to be made in the other too.
    for (const auto& text : others) EXPECT_EQ(NetTrailDayText::read(text), treeDecoded(text)) << text;
}

TEST(NetTrailRecords, AgentNamesProjectsAndOrder) {
    // Some agents have a display name of their own, such as "agy". Others get a capital first
    // letter, which has to work beyond ASCII too, as "élan" shows, and an empty name stays empty.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"claude", "Claude"}, {"codex", "Codex"},   {"agy", "Antigravity"},   {"copilot", "Copilot"},
        {"kiro-cli", "Kiro"}, {"gemini", "Gemini"}, {"cursor-agent", "Cursor"}, {"Claude", "Claude"},
        {"cursor", "Cursor"}, {"aider", "Aider"},   {"", ""},                   {"élan", "Élan"},
    };
    for (const auto& [agent, display] : names) EXPECT_EQ(NetTrailSession::agentName(agent), display) << agent;

    NetTrailSession session{"claude", 42, 99, "/Users/x/proj/", {}, {}};
    EXPECT_EQ(session.key(), "claude-42-99");
    // The project is the last part of the folder, with the closing slash ignored. The root has no
    // such part, so it gives none, just like an absent folder.
    EXPECT_EQ(session.project(), "proj");
    session.folder = "/";
    EXPECT_FALSE(session.project());
    session.folder.reset();
    EXPECT_FALSE(session.project());

    NetTrailSessionDay day(session);
    NetTrailEntry api("api", {}, {}, Date{});
    NetTrailEntry zeta("zeta", {}, {}, Date{});
    NetTrailEntry nameless({}, {}, {}, Date{});
    // One byte is enough to put this entry first. It has neither a name nor an owner, so its label
    // is "?".
    nameless.rx = 1;
    day.entries = {{"n:api", api}, {"n:zeta", zeta}, {"a:private", nameless}};
    const auto sorted = day.sorted();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].label(), "?");
    // The two entries without bytes tie, and the tie is broken in descending order: zeta comes
    // before api, against the order of the map.
    EXPECT_EQ(sorted[1].label(), "zeta");
    EXPECT_EQ(sorted[2].label(), "api");
}

}  // namespace trail_files_test
