// PermissionAsks: hook documents turned into asks, their files, and the listing that deletes closed ones.
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/integration/PermissionAsks.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using nlohmann::json;

// A quarter of a second is exact in binary, so this time can be compared for equality after a trip
// through a file.
const Date askNow = Date::fromSince1970(1767225600.25);

/// Transcript sizes by path; any other path has none.
struct AskSizes {
    // These 100 bytes are the offset that asks from askDocument are expected to carry.
    std::map<std::string, std::int64_t> sizes{{"/t/session.jsonl", 100}};
    // The lambda holds a pointer to this object, so the object must outlive the function it
    // returns. Sizes are looked up at call time, so a test can change the map between recording an
    // ask and listing it.
    PermissionAsks::SizeFunction function() {
        return [this](const std::string& path) -> std::optional<std::int64_t> {
            const auto found = sizes.find(path);
            if (found == sizes.end()) return std::nullopt;
            return found->second;
        };
    }
};

// Gives a valid request; tests then change or erase one field, so that a different result can be
// put down to that field.
json askDocument(const std::string& tool, json input) {
    return {{"hook_event_name", "PermissionRequest"}, {"session_id", "S1"}, {"transcript_path", "/t/session.jsonl"},
            {"cwd", "/work/p"}, {"tool_name", tool}, {"tool_input", std::move(input)}};
}

// dump() throws on text that isn't UTF-8, so a document with a broken byte has to be written out
// by hand and given to parse directly.
std::optional<PermissionAsk> parsedAsk(const json& document, AskSizes& sizes) {
    return PermissionAsks::parse(document.dump(), askNow, sizes.function());
}

// A set makes the comparison independent of the order in which the directory yields its entries.
std::set<std::string> askFileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(PermissionAsks, ADocumentBecomesAnAskWithItsFields) {
    AskSizes sizes;
    // The spaces and newline around the description are there to be trimmed from the note, while
    // the command is kept as it is.
    json document = askDocument("Bash", {{"command", "rm -rf build"}, {"description", "  Clean the build\n"}});
    document["agent_type"] = "reviewer";
    const auto ask = parsedAsk(document, sizes);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->id.size(), 36u);
    // The id equals its own uppercase form, so it holds no lowercase letters.
    EXPECT_EQ(ask->id, Text::uppercased(ask->id));
    EXPECT_EQ(ask->session, "S1");
    EXPECT_EQ(ask->transcript, "/t/session.jsonl");
    // The offset is the transcript's size when the document was parsed; isOpen later compares the
    // current size with it.
    EXPECT_EQ(ask->offset, 100);
    EXPECT_EQ(ask->folder, "/work/p");
    EXPECT_EQ(ask->text, "rm -rf build");
    EXPECT_FALSE(ask->cut);
    EXPECT_EQ(ask->note, "Clean the build");
    EXPECT_EQ(ask->agent, "reviewer");
    EXPECT_EQ(ask->at, askNow);
    EXPECT_EQ(PermissionAsk::fromJson(ask->toJson()), ask) << "the file form reads back whole";
}

TEST(PermissionAsks, WhatIsNoRequestGivesNoAsk) {
    AskSizes sizes;
    json other = askDocument("Bash", {{"command", "ls"}});
    other["hook_event_name"] = "PreToolUse";
    json emptySession = askDocument("Bash", {{"command", "ls"}});
    emptySession["session_id"] = "";
    json numberTool = askDocument("Bash", {{"command", "ls"}});
    numberTool["tool_name"] = 7;
    json numberSession = askDocument("Bash", {{"command", "ls"}});
    numberSession["session_id"] = 12;
    // The cases cover a wrong event, an empty session, fields of the wrong type, documents that
    // are no object, text that isn't JSON, and a byte that isn't UTF-8. The last nests 100000
    // arrays, which must give no ask rather than exhaust the stack.
    for (const std::string& text : {other.dump(), emptySession.dump(), numberTool.dump(), numberSession.dump(),
                                    std::string("[1,2]"), std::string("42"), std::string("not json"),
                                    std::string("{\"hook_event_name\":\"PermissionRequest\",\"session_id\":\"S\xff\","
                                                "\"tool_name\":\"Bash\"}"),
                                    std::string(100000, '[') + std::string(100000, ']')}) {
        EXPECT_FALSE(PermissionAsks::parse(text, askNow, sizes.function())) << text.substr(0, 80);
    }
}

TEST(PermissionAsks, TheWordsOfEachKindOfTool) {
    struct Case {
        std::string tool;
        json input;
        std::string text;
    };
    // A tool with a field of its own gives that field's text. If the field is empty, as in the
    // Bash case, or no string, as in the Read case, the whole input is written as JSON with sorted
    // keys, which puts "path" before "pattern" for Glob. An empty input leaves only the tool's
    // name.
    const Case cases[] = {
        {"Edit", {{"file_path", "/a/b.c"}, {"description", "ignored"}}, "/a/b.c"},
        {"NotebookEdit", {{"notebook_path", "/n.ipynb"}}, "/n.ipynb"},
        {"WebFetch", {{"url", "https://x.org/a"}}, "https://x.org/a"},
        {"WebSearch", {{"query", "weather"}}, "weather"},
        {"Bash", {{"command", ""}, {"timeout", 5}}, "{\n  \"command\": \"\",\n  \"timeout\": 5\n}"},
        {"Glob", {{"pattern", "*.c"}, {"path", "/src/x"}}, "{\n  \"path\": \"/src/x\",\n  \"pattern\": \"*.c\"\n}"},
        {"Read", {{"file_path", 5}}, "{\n  \"file_path\": 5\n}"},
        {"Task", json::object(), "Task"},
    };
    for (const auto& each : cases) EXPECT_EQ(PermissionAsks::words(each.tool, each.input), each.text) << each.tool;

    AskSizes sizes;
    json noInput = askDocument("Task", nullptr);
    // The helper has put a null there, so the key is erased to test an absent input rather than a
    // null one.
    noInput.erase("tool_input");
    EXPECT_EQ(parsedAsk(noInput, sizes)->text, "Task");
    const auto edit = parsedAsk(askDocument("Edit", {{"file_path", "/f"}, {"description", "why"}}), sizes);
    EXPECT_FALSE(edit->note) << "only Bash keeps a note";
    // Input nested too deep to write back as text stands as the tool's name.
    json deep = json::array();
    // Each round wraps the value so far in one more array, giving 2001 levels with the empty one
    // it starts from. Moving it avoids copying the whole nest every round.
    for (int level = 0; level < 2000; ++level) deep = json::array({std::move(deep)});
    EXPECT_EQ(PermissionAsks::words("Glob", {{"a", std::move(deep)}}), "Glob");
}

TEST(PermissionAsks, TextAndNoteAreCutInCharacters) {
    AskSizes sizes;
    const std::string e = "e\xCC\x81";  // two code points, one character
    std::string exact;
    // This makes 20000 characters, but 40000 code points and 60000 bytes. It has to come back
    // uncut, which shows that the limit counts characters.
    for (int i = 0; i < 20000; ++i) exact += e;
    const auto whole = parsedAsk(askDocument("Bash", {{"command", exact}}), sizes);
    EXPECT_EQ(whole->text, exact);
    EXPECT_FALSE(whole->cut);
    // Text and note have separate limits: 25000 characters become 20000, and 400 become 300.
    const auto cut = parsedAsk(askDocument("Bash", {{"command", std::string(25000, 'x')},
                                                    {"description", std::string(400, 'd')}}),
                               sizes);
    EXPECT_EQ(cut->text, std::string(20000, 'x'));
    EXPECT_TRUE(cut->cut);
    EXPECT_EQ(cut->note, std::string(300, 'd'));
}

TEST(PermissionAsks, ATextOfManyBytesIsCutSoItsFileIsStillListed) {
    test::TempFolder temp;
    AskSizes sizes;
    // Four emoji of 4 bytes are joined by three zero-width joiners of 3 bytes: 16 + 9 = 25.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
                               "\xF0\x9F\x91\xA6";  // one character of 25 bytes
    struct Case {
        const char* name;
        std::string text;
    };
    const auto times = [](const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += piece;
        return text;
    };
    // The first three stay under 20000 characters, so only the byte limit can cut them: 9000
    // families are 225000 bytes and 9000 accented letters 189000. In the third, a control takes 1
    // byte in the text but 6 in the file, so a pair costs 31 bytes rather than 26, and a cut
    // measured on the raw text would leave the file too large. The last one exceeds the character
    // limit as well.
    const std::vector<Case> cases = {
        {"family emoji", times(family, 9000)},
        {"letters with ten accents each", times("e" + times("\xCC\x81", 10), 9000)},
        {"emoji between controls written as \\u escapes", times(family + "\x01", 8000)},
        {"over both limits", times(family, 30000)},
    };
    for (const auto& each : cases) {
        const auto ask = PermissionAsks::record(askDocument("Bash", {{"command", each.text}}).dump(), askNow, temp.path(),
                                                sizes.function());
        ASSERT_TRUE(ask) << each.name;
        EXPECT_TRUE(ask->cut) << each.name;
        EXPECT_FALSE(ask->text.empty()) << each.name;
        EXPECT_TRUE(each.text.starts_with(ask->text)) << each.name;
        // A prefix check alone would accept a cut inside an emoji sequence. Taking the same count
        // of characters from the original must give the same text, and a partial character would
        // come back whole and differ.
        EXPECT_EQ(Text::prefix(each.text, Text::graphemeCount(ask->text)), ask->text) << each.name << ": whole characters";
        const auto bytes = fs::file_size(temp / (ask->id + ".json"));
        EXPECT_LE(bytes, std::uintmax_t(PermissionAsks::maxFileBytes)) << each.name;
        // The slack of 100 bytes leaves room for the last character that didn't fit, which takes
        // at most 25 bytes here.
        EXPECT_GT(bytes, std::uintmax_t(PermissionAsks::maxFileBytes) - 100) << each.name << ": cut no shorter than needed";
        // The listing deletes files it refuses, so finding the ask again, equal to what record
        // returned, shows that the cut file is accepted.
        const auto listed = PermissionAsks::pending(askNow, temp.path(), sizes.function());
        ASSERT_EQ(listed.size(), 1u) << each.name;
        EXPECT_EQ(listed[0], *ask) << each.name;
        // The cases share one folder, and each expects to find a single ask in it.
        fs::remove(temp / (ask->id + ".json"));
    }
    // Shortening the command can't make room here, since the folder path alone exceeds the file
    // limit. Record then returns nothing and leaves no file behind.
    json folderTooLong = askDocument("Bash", {{"command", "ls"}});
    folderTooLong["cwd"] = std::string(200000, 'f');
    EXPECT_FALSE(PermissionAsks::record(folderTooLong.dump(), askNow, temp.path(), sizes.function()))
        << "a file the listing would delete unread is not written";
    EXPECT_TRUE(askFileNames(temp.path()).empty());
}

TEST(PermissionAsks, OpenWhileYoungAndTheTranscriptUnchanged) {
    AskSizes sizes;
    const auto ask = *parsedAsk(askDocument("Bash", {{"command", "ls"}}), sizes);
    // An ask stays open for less than 43200 seconds, which is 12 hours; at exactly that age it is
    // closed.
    EXPECT_TRUE(PermissionAsks::isOpen(ask, askNow + 43199.9, sizes.function()));
    EXPECT_FALSE(PermissionAsks::isOpen(ask, askNow + 43200, sizes.function()));
    EXPECT_TRUE(PermissionAsks::isOpen(ask, askNow - 100, sizes.function())) << "dated ahead counts as young";
    // The ask was parsed at 100 bytes, and any growth of the transcript since then closes it,
    // however young it is.
    sizes.sizes["/t/session.jsonl"] = 101;
    EXPECT_FALSE(PermissionAsks::isOpen(ask, askNow, sizes.function())) << "one byte more: answered";
    sizes.sizes.clear();
    EXPECT_FALSE(PermissionAsks::isOpen(ask, askNow, sizes.function())) << "a transcript gone: closed";
}

TEST(PermissionAsks, RecordWritesOnePrivateFileInAPrivateFolder) {
    test::TempFolder temp;
    AskSizes sizes;
    // Neither "store" nor the folder below it exists yet, so record has to create both.
    const fs::path folder = temp / "store/permission-asks";
    const auto ask = PermissionAsks::record(askDocument("Bash", {{"command", "ls"}}).dump(), askNow, folder,
                                            sizes.function());
    ASSERT_TRUE(ask);
    EXPECT_EQ(askFileNames(folder), std::set<std::string>{ask->id + ".json"});
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The mask 07777 also covers the set-id and sticky bits, so the check is for exactly 0700,
    // with nothing for group or others.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((folder / (ask->id + ".json")).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const auto stored = Json::parse(Files::read(folder / (ask->id + ".json")).value_or(""));
    ASSERT_TRUE(stored);
    // The time is stored as a plain number of seconds since 1970, with its fraction.
    EXPECT_EQ(stored->at("at"), 1767225600.25);
    // A field without a value is left out of the file, and fromJson must accept its absence.
    EXPECT_FALSE(stored->contains("agent"));
    EXPECT_EQ(PermissionAsk::fromJson(*stored), ask);

    json other = askDocument("Bash", {{"command", "ls"}});
    other["hook_event_name"] = "PreToolUse";
    EXPECT_FALSE(PermissionAsks::record(other.dump(), askNow, folder, sizes.function()));
    // The refused document added no file, so the count is still that of the first ask.
    EXPECT_EQ(askFileNames(folder).size(), 1u);
}

TEST(PermissionAsks, PendingKeepsOpenAsksAndDeletesTheRest) {
    test::TempFolder temp;
    AskSizes sizes;
    const fs::path folder = temp.path();
    const auto record = [&](json document, Date at) {
        return *PermissionAsks::record(document.dump(), at, folder, sizes.function());
    };
    const auto first = record(askDocument("Bash", {{"command", "a"}}), askNow);
    const auto second = record(askDocument("Bash", {{"command", "b"}}), askNow);
    // Dated a minute earlier but recorded third, so it comes first only if the listing sorts by
    // time.
    const auto older = record(askDocument("Bash", {{"command", "c"}}), askNow - 60);
    json noTranscript = askDocument("Bash", {{"command", "d"}});
    noTranscript.erase("transcript_path");
    const auto unmeasured = record(noTranscript, askNow);
    // Without a transcript there is no size to take, and the offset is 0. Such an ask is recorded,
    // but the listing treats it as closed and deletes it.
    EXPECT_EQ(unmeasured.offset, 0);
    // An age of 50000 seconds is past the limit of 43200, so this one is closed by age alone.
    const auto stale = record(askDocument("Bash", {{"command", "e"}}), askNow - 50000);
    // One file isn't complete JSON and the next lacks keys an ask needs; both are deleted. The
    // text file is kept for its extension, and folder.json because it is a directory in spite of
    // its name.
    ASSERT_TRUE(Files::atomicWrite(folder / "broken.json", "{"));
    ASSERT_TRUE(Files::atomicWrite(folder / "missing-key.json", R"({"id":"X"})"));
    ASSERT_TRUE(Files::atomicWrite(folder / "notes.txt", "kept"));
    fs::create_directory(folder / "folder.json");

    std::vector<PermissionAsk> expected = {older, first, second};
    // The first two asks share one time, so the listing orders them by id. Ids differ on each run,
    // so the expected order has to be worked out here; the older ask at the front stays in place.
    std::sort(expected.begin() + 1, expected.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ(PermissionAsks::pending(askNow, folder, sizes.function()), expected);
    EXPECT_EQ(askFileNames(folder), (std::set<std::string>{first.id + ".json", second.id + ".json",
                                                           older.id + ".json", "notes.txt", "folder.json"}));
    (void)unmeasured;
    (void)stale;
}

// Ask files are named by random ids: past the files one listing reads, the oldest asks are the ones listed.
TEST(PermissionAsks, PastTheLimitTheOldestAsksAreListedOldestFirst) {
    test::TempFolder temp;
    AskSizes sizes;
    std::vector<int> ages(250);
    std::iota(ages.begin(), ages.end(), 0);
    // Shuffling keeps the order of recording from matching the order of age, so a listing that
    // followed creation order would fail. The fixed seed avoids a new order on each run.
    std::shuffle(ages.begin(), ages.end(), std::mt19937(94));
    std::vector<PermissionAsk> recorded;
    for (const int age : ages) {
        // Steps of 10.5 seconds make every time different, so the sort below has no ties. The
        // oldest ask is 249 * 10.5 = 2614.5 seconds old, well under 43200, so all of them are
        // open.
        recorded.push_back(*PermissionAsks::record(askDocument("Bash", {{"command", "ls"}}).dump(), askNow - age * 10.5,
                                                   temp.path(), sizes.function()));
    }
    std::sort(recorded.begin(), recorded.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    const auto listed = PermissionAsks::pending(askNow, temp.path(), sizes.function());
    // Sorted by time, the first 200 are those of ages 249 down to 50; the 50 youngest are left
    // out.
    EXPECT_EQ(listed, std::vector<PermissionAsk>(recorded.begin(), recorded.begin() + 200));
    EXPECT_EQ(askFileNames(temp.path()).size(), 250u) << "open asks are kept, listed or not";
}

TEST(PermissionAsks, PendingReadsTheFirstNamesAndSkipsLargeFiles) {
    test::TempFolder temp;
    AskSizes sizes;
    const auto write = [&](const std::string& name, std::size_t bytes) {
        PermissionAsk ask{.id = name, .session = "S", .transcript = "/t/session.jsonl", .offset = 100,
                          .tool = "Bash", .at = askNow};
        // Written first with an empty text, the ask shows how many bytes everything else takes.
        // Each x then adds exactly one byte, so the second writing reaches the wanted size.
        std::string text = *Json::write(ask.toJson());
        ask.text = std::string(bytes - text.size(), 'x');
        text = *Json::write(ask.toJson());
        EXPECT_EQ(text.size(), bytes);
        // A failed ASSERT in a lambda returns only from the lambda, so the test itself would go
        // on.
        ASSERT_TRUE(Files::atomicWrite(temp / (name + ".json"), text));
    };
    // The size limit is inclusive: a file of 160000 bytes is listed, and one byte more gets it
    // deleted, though its ask is otherwise open.
    write("A160000", 160000);
    write("B160001", 160001);
    EXPECT_EQ(PermissionAsks::pending(askNow, temp.path(), sizes.function()).size(), 1u);
    EXPECT_EQ(askFileNames(temp.path()), std::set<std::string>{"A160000.json"});

    test::TempFolder many;
    for (int i = 0; i < 250; ++i) {
        char name[8];
        // Padding to three digits makes the order of names match the order of numbers, which the
        // check for "200.json" relies on.
        std::snprintf(name, sizeof name, "%03d", i);
        // Every file is broken and so is deleted once examined. What remains counts the files the
        // listing did not reach: 250 - 200 = 50.
        ASSERT_TRUE(Files::atomicWrite(many / (std::string(name) + ".json"), "{"));
    }
    EXPECT_TRUE(PermissionAsks::pending(askNow, many.path(), sizes.function()).empty());
    const auto left = askFileNames(many.path());
    EXPECT_EQ(left.size(), 50u);
    EXPECT_EQ(*left.begin(), "200.json") << "only the first 200 names were examined";
    // A folder that doesn't exist gives an empty list, not an error.
    EXPECT_TRUE(PermissionAsks::pending(askNow, temp / "missing", sizes.function()).empty());
}

}  // namespace
