// Defaults: each kind read back and told apart, the file form, refusals, and writers that keep each other's keys.
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorna::Date;
using vorna::Defaults;

// Writes settings through Defaults into temporary folders and checks them both through the typed
// readers and in the JSON file itself. Each domain has one file, and several objects, threads or
// processes may use it at once, so much of the testing is about writes that must keep what others
// stored. Expected values go through expectReads, which asks every typed reader about a key, and
// fileContents, which goes around Defaults to see what is on disk.
constexpr const char* domain = "com.okrat.VelmoDay";

// An unreadable file and text that does not parse both give JSON null, which equals none of the
// objects the tests expect.
json fileContents(const fs::path& file) {
    const auto text = vorna::Files::read(file);
    if (!text) return nullptr;
    return vorna::Json::parse(*text).value_or(nullptr);
}

/// Which typed readers give a value for a key; the rest must give none.
struct Readable {
    std::optional<bool> boolean;
    std::optional<std::int64_t> integer;
    std::optional<double> real;
    std::optional<std::string> string;
    std::optional<std::vector<std::string>> stringList;
    std::optional<Date> date;
    std::optional<json> dictionary;
};

// Fields left out of `expected` are empty optionals, so a reader that answers for a kind it should
// not also fails the test.
void expectReads(const Defaults& defaults, const std::string& key, const Readable& expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(defaults.boolean(key), expected.boolean);
    EXPECT_EQ(defaults.integer(key), expected.integer);
    EXPECT_EQ(defaults.real(key), expected.real);
    EXPECT_EQ(defaults.string(key), expected.string);
    EXPECT_EQ(defaults.stringList(key), expected.stringList);
    EXPECT_EQ(defaults.date(key), expected.date);
    EXPECT_EQ(defaults.dictionary(key), expected.dictionary);
}

TEST(Defaults, EachKindReadsBackAsItselfOnly) {
    vorna::test::TempFolder temp;
    const json dictionary = {{"boostPercent", 60}, {"hot", {{"preset", "boost"}}}};
    // A quarter is exact in binary, so the date can be compared for equality, and it shows that
    // fractions of a second are kept.
    const Date checked = Date::fromSince1970(1714557600.25);
    {
        // The writer is gone before a second object reads, so the values below must come from the
        // file and not from its memory.
        Defaults writer(domain, temp.path());
        for (const vorna::Status& status : {
                 writer.setBoolean("flag", false),
                 writer.setInteger("count", 42),
                 writer.setInteger("largest", std::numeric_limits<std::int64_t>::max()),
                 writer.setReal("ratio", 1.5),
                 writer.setReal("whole", 2.0),
                 writer.setString("name", "a/b ü"),
                 writer.setString("textDate", "2024-05-01T10:00:00Z"),
                 writer.setStringList("hidden", {"x", "y"}),
                 writer.setStringList("none", {}),
                 writer.setDate("checkedAt", checked),
                 writer.setDictionary("fan", dictionary),
             }) {
            EXPECT_TRUE(status.ok()) << status.error().message;
        }
    }
    const Defaults reader(domain, temp.path());
    expectReads(reader, "flag", {.boolean = false});
    expectReads(reader, "count", {.integer = 42, .real = 42.0});
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    // A double cannot hold the largest 64-bit integer exactly and rounds it up to 2^63, so the
    // expected real is the converted value.
    expectReads(reader, "largest", {.integer = largest, .real = static_cast<double>(largest)});
    expectReads(reader, "ratio", {.real = 1.5});
    // A real without a fraction also reads as an integer, while 1.5 above does not.
    expectReads(reader, "whole", {.integer = 2, .real = 2.0});
    expectReads(reader, "name", {.string = "a/b ü"});
    // Text in the form of a date remains a string, because the file marks real dates with a tag.
    expectReads(reader, "textDate", {.string = "2024-05-01T10:00:00Z"});
    expectReads(reader, "hidden", {.stringList = std::vector<std::string>{"x", "y"}});
    // An empty list was stored, which is different from a missing key.
    expectReads(reader, "none", {.stringList = std::vector<std::string>{}});
    expectReads(reader, "checkedAt", {.date = checked});
    expectReads(reader, "fan", {.dictionary = dictionary});
    expectReads(reader, "missing", {});

    // The generic value keeps the kind, so a copy into another domain stores the same thing.
    EXPECT_TRUE(std::holds_alternative<double>(*reader.value("whole")));
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(*reader.value("count")));
    Defaults copy("com.okrat.Copy", temp.path());
    for (const std::string& key : reader.keys()) ASSERT_TRUE(copy.set(key, *reader.value(key)).ok()) << key;
    EXPECT_EQ(fileContents(copy.file()), fileContents(reader.file()));
    EXPECT_EQ(reader.keys(), (std::vector<std::string>{"checkedAt", "count", "fan", "flag", "hidden", "largest",
                                                       "name", "none", "ratio", "textDate", "whole"}));

    const json stored = fileContents(reader.file());
    // Dates and dictionaries are each wrapped in an object with one tag. The wrapping keeps a
    // stored dictionary that has a `date` key of its own apart from a date.
    EXPECT_EQ(stored["checkedAt"], (json{{"date", 1714557600.25}}));
    EXPECT_EQ(stored["fan"], (json{{"dictionary", dictionary}}));
    EXPECT_TRUE(stored["whole"].is_number_float()) << "a whole real must stay a real in the file";
    struct stat status {};
    ASSERT_EQ(::stat(reader.file().c_str(), &status), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(Defaults, EntriesOfOtherShapesReadAbsentAndSurviveWrites) {
    vorna::test::TempFolder temp;
    // Each entry but `flag` misses a known form: a date tag must hold a number, a dictionary tag
    // an object, a list only strings, and an object exactly one tag.
    const json foreign = *vorna::Json::parse(R"({"null":null,"mixed":["a",1],"object":{"x":1},
        "textDate":{"date":"2024-05-01T10:00:00Z"},"twoTags":{"date":1,"dictionary":{}},"dict":{"dictionary":[]},
        "flag":true})");
    ASSERT_TRUE(vorna::Files::atomicWrite(temp / (std::string(domain) + ".json"), foreign.dump()).ok());
    Defaults defaults(domain, temp.path());
    for (const char* key : {"null", "mixed", "object", "textDate", "twoTags", "dict"}) {
        EXPECT_FALSE(defaults.value(key)) << key;
        expectReads(defaults, key, {});
    }
    EXPECT_EQ(defaults.keys(), std::vector<std::string>{"flag"});

    ASSERT_TRUE(defaults.setInteger("added", 1).ok());
    // The write must add its key to what the file held, including the entries that Defaults itself
    // cannot read.
    json expected = foreign;
    expected["added"] = 1;
    EXPECT_EQ(fileContents(defaults.file()), expected);
}

TEST(Defaults, MissingOrBrokenFilesReadEmpty) {
    vorna::test::TempFolder temp;
    // The folder does not exist yet; reading and removing must cope with that, and the first write
    // has to create it.
    Defaults missing(domain, temp / "not-yet");
    EXPECT_TRUE(missing.keys().empty());
    EXPECT_FALSE(missing.boolean("flag"));
    EXPECT_TRUE(missing.remove("flag").ok());
    EXPECT_FALSE(fs::exists(missing.file())) << "removing nothing writes nothing";
    ASSERT_TRUE(missing.setBoolean("flag", true).ok());
    EXPECT_EQ(missing.boolean("flag"), true);

    // A broken file reads empty; the first write moves it aside, so that a hand edit with a stray comma loses
    // none of its keys, and starts a new one.
    for (const std::string broken : {"not json", "[1,2]", "", " \n", "{\"flag\":true", "{\"a\":1,}"}) {
        const vorna::test::TempFolder folder;
        Defaults defaults(domain, folder.path());
        ASSERT_TRUE(vorna::Files::atomicWrite(defaults.file(), broken).ok());
        EXPECT_TRUE(defaults.keys().empty()) << broken;
        ASSERT_TRUE(defaults.setString("name", "n").ok()) << broken;
        EXPECT_EQ(fileContents(defaults.file()), (json{{"name", "n"}})) << broken;
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (entry.path().filename().string().starts_with(defaults.file().filename().string() + ".broken-")) {
                kept.push_back(vorna::Files::read(entry.path()).value_or("<unreadable>"));
            }
        }
        // Files that are empty or hold only blanks have nothing worth keeping, so no copy is
        // expected for them. For the others there must be exactly one copy with the original text
        // unchanged.
        const bool empty = broken.find_first_not_of(" \n") == std::string::npos;
        EXPECT_EQ(kept, empty ? std::vector<std::string>{} : std::vector<std::string>{broken}) << broken;
    }
}

TEST(Defaults, RefusesWhatCannotBeStoredAndKeepsTheFile) {
    vorna::test::TempFolder temp;
    Defaults defaults(domain, temp.path());
    ASSERT_TRUE(defaults.setInteger("count", 1).ok());
    const auto before = vorna::Files::read(defaults.file());

    // JSON has no form for NaN or infinity, so these are refused, also when nested in a
    // dictionary, and the message has to name the key.
    const auto notFinite = defaults.setReal("ratio", std::nan(""));
    ASSERT_FALSE(notFinite.ok());
    EXPECT_NE(notFinite.error().message.find("ratio"), std::string::npos) << notFinite.error().message;
    EXPECT_FALSE(defaults.setDate("at", Date::fromSince1970(INFINITY)).ok());
    EXPECT_FALSE(defaults.setDictionary("fan", json{{"x", std::nan("")}}).ok());
    EXPECT_FALSE(defaults.setDictionary("fan", json::array({1})).ok());
    // Comparing the raw text shows that the refused writes did not touch the file at all.
    EXPECT_EQ(vorna::Files::read(defaults.file()), before);
    EXPECT_EQ(defaults.integer("count"), 1);

    // A file that is there but cannot be read is never replaced: it may hold other keys.
    Defaults blocked("com.okrat.Blocked", temp.path());
    // A directory in place of the file makes reading fail even for root, whom permission bits
    // would not stop.
    fs::create_directory(blocked.file());
    EXPECT_TRUE(blocked.keys().empty());
    EXPECT_FALSE(blocked.setBoolean("flag", true).ok());
    EXPECT_TRUE(fs::is_directory(blocked.file()));

    // These names would give no usable file name or lead out of the folder, so the constructor
    // throws.
    for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_THROW(Defaults(bad, temp.path()), std::invalid_argument) << bad;
    }
}

TEST(Defaults, RemovesOneKeyAndKeepsTheOthers) {
    vorna::test::TempFolder temp;
    Defaults defaults(domain, temp.path());
    ASSERT_TRUE(defaults.setBoolean("a", true).ok());
    ASSERT_TRUE(defaults.setBoolean("b", true).ok());
    ASSERT_TRUE(defaults.remove("a").ok());
    EXPECT_FALSE(defaults.boolean("a"));
    EXPECT_EQ(fileContents(defaults.file()), (json{{"b", true}}));
}

TEST(Defaults, ObjectsOnOneFileSeeEachOthersWrites) {
    vorna::test::TempFolder temp;
    Defaults first(domain, temp.path());
    Defaults second(domain, temp.path());
    ASSERT_TRUE(first.setInteger("n", 1).ok());
    EXPECT_EQ(second.integer("n"), 1);
    ASSERT_TRUE(second.setInteger("n", 2).ok());
    EXPECT_EQ(first.integer("n"), 2);
    ASSERT_TRUE(second.setInteger("m", 3).ok());
    // The second object's write of `m` must not bring back or drop anything the first one stored.
    EXPECT_EQ(first.keys(), (std::vector<std::string>{"m", "n"}));

    // A file whose times are long past is cached by identity; a replacement with the same size and the same
    // modification time is still a new file and must be read.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    // The two texts, with 7 and later 8, have the same length, and both files get the same old
    // times, so neither size nor time tells them apart.
    ASSERT_TRUE(vorna::Files::atomicWrite(first.file(), R"({"n":7})").ok());
    ASSERT_EQ(::utimensat(AT_FDCWD, first.file().c_str(), old, 0), 0);
    // Read twice so that the second answer can come from the kept copy before the file is
    // replaced.
    EXPECT_EQ(first.integer("n"), 7);
    EXPECT_EQ(first.integer("n"), 7);
    ASSERT_TRUE(vorna::Files::atomicWrite(first.file(), R"({"n":8})").ok());
    ASSERT_EQ(::utimensat(AT_FDCWD, first.file().c_str(), old, 0), 0);
    EXPECT_EQ(first.integer("n"), 8);
}

TEST(Defaults, ConcurrentWritersInThreadsAndProcessesLoseNoKey) {
    vorna::test::TempFolder temp;
    constexpr int keysEach = 20;
    constexpr int processes = 3;
    // Every writer puts its own name before the number, as in `thread3-7`, so no two writers share
    // a key and any missing key is a lost write. Gives the number of failed writes.
    const auto writeKeys = [&](Defaults& defaults, const std::string& writer) {
        int failures = 0;
        for (int i = 0; i < keysEach; ++i) {
            failures += !defaults.setInteger(writer + "-" + std::to_string(i), i).ok();
        }
        return failures;
    };

    // The children are forked before any thread starts, so each runs single-threaded.
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which skips the exit handlers and stream buffers copied
        // from the test runner, so it does not go on with the remaining tests or print their
        // output twice.
        if (child == 0) {
            Defaults defaults(domain, temp.path());
            ::_exit(writeKeys(defaults, "process" + std::to_string(p)) == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    // Two threads share one object, two have their own.
    Defaults shared(domain, temp.path());
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is copied because the loop goes on changing it; the other captures are references
        // and stay valid until the join below.
        threads.emplace_back([&, t] {
            const std::string writer = "thread" + std::to_string(t);
            if (t < 2) {
                failures += writeKeys(shared, writer);
            } else {
                Defaults own(domain, temp.path());
                failures += writeKeys(own, writer);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(failures, 0);

    const Defaults reader(domain, temp.path());
    // Three processes and four threads with 20 keys each make 140. A writer that saved over a
    // stale copy of the file would leave fewer.
    EXPECT_EQ(reader.keys().size(), static_cast<std::size_t>((processes + 4) * keysEach));
    EXPECT_EQ(reader.integer("process2-19"), 19);
    EXPECT_EQ(reader.integer("thread3-7"), 7);
}

TEST(Defaults, DefaultFolderFollowsXdgConfigHome) {
    // The value is copied because the pointer from getenv may become invalid with the next setenv.
    // An empty optional records that the variable was unset, which restore tells apart from empty.
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    };
    const auto config = saved("XDG_CONFIG_HOME");
    const auto home = saved("HOME");
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/custom/config", 1);
    EXPECT_EQ(Defaults::defaultFolder(), fs::path("/custom/config/okrat"));
    // An empty or relative XDG_CONFIG_HOME is ignored, and the folder falls back to `.config`
    // under HOME.
    for (const char* ignored : {"", "relative/config"}) {
        ::setenv("XDG_CONFIG_HOME", ignored, 1);
        EXPECT_EQ(Defaults::defaultFolder(), fs::path("/home/someone/.config/okrat")) << ignored;
    }
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Defaults::defaultFolder(), fs::path("/home/someone/.config/okrat"));
    EXPECT_EQ(Defaults("com.okrat.VelmoDay").file(), fs::path("/home/someone/.config/okrat/com.okrat.VelmoDay.json"));
    // The environment belongs to the whole process, so later tests would see the changed values.
    // The checks above are EXPECTs, which do not leave the test early, so a failed one still
    // reaches these lines.
    restore("XDG_CONFIG_HOME", config);
    restore("HOME", home);
}

}  // namespace
