// Tests of the action log: the line form, the two readers, short writes and concurrent appenders.
#include "VornaCore/store/ActionLog.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/store/StoreTestDates.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using VornaStore::Action;

using test::march1;

// The number sets the seconds after march1, the pid and the name, so records differ from each
// other and a pid alone tells which one was read.
Action numbered(int number) {
    return Action{march1 + number, "vorna", "cleanup", number, "item " + std::to_string(number), "freed"};
}

// A missing log reads as empty text, so a failed write shows up in the caller's comparison.
std::string logText(const fs::path& store) { return Files::read(store / "actions.jsonl").value_or(""); }

// Puts bytes in the log without going through VornaStore::log, for lines that it would not write
// itself. The return type must stay void because the ASSERT macros return from the function they
// stand in.
void appendRaw(const fs::path& store, const std::string& bytes) {
    const int fd = ::open((store / "actions.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Keeps the order of the reader's result, so comparing pids also checks that the newest action
// comes first.
std::vector<int> pids(const std::vector<Action>& actions) {
    std::vector<int> result;
    for (const auto& action : actions) result.push_back(action.pid);
    return result;
}

/// Hands the log on, adding up what was asked for and what came back.
class CountingReader final : public VornaStore::LogReader {
public:
    // Takes ownership of the inner reader; the counts start at zero for each wrapper.
    explicit CountingReader(std::unique_ptr<VornaStore::LogReader> inner) : inner_(std::move(inner)) {}
    std::optional<std::uint64_t> size() override { return inner_->size(); }
    // The call is counted before it is handed on, so a failed read adds to reads but not to
    // bytesRead. Bytes are counted as returned, which can be fewer than the count asked for.
    std::optional<std::string> read(std::uint64_t offset, std::size_t count) override {
        ++reads;
        auto bytes = inner_->read(offset, count);
        if (bytes) bytesRead += bytes->size();
        return bytes;
    }
    std::size_t reads = 0;
    std::uint64_t bytesRead = 0;

private:
    std::unique_ptr<VornaStore::LogReader> inner_;
};

TEST(ActionLog, WritesTheGoldenLinesAndReadsThemBack) {
    test::TempFolder temp;
    const fs::path store = temp / "store";
    const Action stop{march1, "vorna", "stop_ai_process", 4242, "node", "held 98% for 300 s/ quit"};
    // The log keeps whole seconds and cuts the fraction off: 7.9 reads back as 7, not 8, which is
    // why movedWhole below is the expected value.
    const Action moved{march1 + 7.9, "owner", "moved", 0, "/home/me/Downloads", ""};
    // Nothing here makes the store folder, so the first call has to create it along with the log.
    VornaStore::log(stop, store);
    VornaStore::log(moved, store);

    // A byte comparison, so key order, escaping and the final line feed are part of the stored
    // form. A change to any of them needs a new fixture.
    EXPECT_EQ(logText(store), Files::read(VORNA_FIXTURES_DIR "/store/actions.jsonl"));
    struct stat st {};
    ASSERT_EQ(::stat((store / "actions.jsonl").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const Action movedWhole{march1 + 7, "owner", "moved", 0, "/home/me/Downloads", ""};
    EXPECT_EQ(VornaStore::recentActions(10, store), (std::vector<Action>{movedWhole, stop}));
    EXPECT_EQ(VornaStore::tailActions(1 << 20, store), (std::vector<Action>{movedWhole, stop}));
}

// The log reader takes a quick path for plain lines and the general parser for the rest; both must agree.
TEST(ActionLog, DecodesOnlyWholeRecordsOnEveryPath) {
    // The four fields that most cases share, without braces, so that each case can vary the name,
    // the pid and what surrounds them.
    const std::string base = R"("actor":"ai","date":"2024-03-01T10:00:00Z","detail":"d","kind":"k")";
    // Some results are easy to break when changing the quick path. With a repeated key the last
    // value wins, and a key may itself be written with escapes. A pid of 3.0 is a whole number and
    // passes, while 1.5 fails. 4294967296 is 2^32, too large for a 32-bit pid, and must be refused
    // rather than wrapped to 0. An escaped tab is fine, but a raw one inside a string is not valid
    // JSON.
    const struct {
        std::string line;
        std::optional<std::string> name;  // of the action read, absent when the line does not decode
    } cases[] = {
        {"{" + base + R"(,"name":"n","pid":1})", "n"},
        {"{" + base + R"(,"name":"n","pid":1,"extra":[1,{"a":null}]})", "n"},
        {" {\t" + base + R"( , "name" : "n" , "pid" : -12 }  )", "n"},
        {"{" + base + R"(,"name":"a\"b\\c\/d\n\t\b\f\r","pid":1})", "a\"b\\c/d\n\t\b\f\r"},
        {"{" + base + R"(,"name":"\u00e9t\u00E9 \ud83d\ude00","pid":1})", "\u00e9t\u00e9 \U0001F600"},
        {"{" + base + R"(,"name":"été","pid":1})", "\u00e9t\u00e9"},
        {"{" + base + R"(,"name":"n","pid":3.0})", "n"},
        {"{" + base + R"(,"name":"n","pid":-0})", "n"},
        {"{" + base + R"(,"name":"first","pid":1,"name":"last"})", "last"},
        {"{" + base + R"(,"na\u006de":"n","pid":1})", "n"},
        {"{" + base + R"(,"name":"x\u0000y","pid":1})", std::string("x\0y", 3)},
        {"{" + base + R"(,"pid":1})", std::nullopt},
        {"{" + base + R"(,"name":null,"pid":1})", std::nullopt},
        {"{" + base + R"(,"name":["n"],"pid":1})", std::nullopt},
        {"{" + base + R"(,"name":"n","pid":"1"})", std::nullopt},
        {"{" + base + R"(,"name":"n","pid":1.5})", std::nullopt},
        {"{" + base + R"(,"name":"n","pid":4294967296})", std::nullopt},
        {"{" + base + R"(,"name":"n","pid":99999999999999999999})", std::nullopt},
        {"{" + base + R"(,"name":"n","pid":01})", std::nullopt},
        {"{" + base + R"(,"name":"n","pid":1} x)", std::nullopt},
        {"{" + base + R"(,"name":"n","pid":1,})", std::nullopt},
        {"{" + base + R"(,"name":"tab\there","pid":1})", "tab\there"},
        {"{" + base + ",\"name\":\"raw\ttab\",\"pid\":1}", std::nullopt},
        {R"({"actor":"ai","date":1709287200,"detail":"d","kind":"k","name":"n","pid":1})", std::nullopt},
        {R"([{"actor":"ai"}])", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& item : cases) {
        const auto value = Json::parse(item.line);
        // A line that does not parse and one that parses but lacks a valid field both end as
        // nullopt, so the table needs just one way to say "no action".
        const auto direct = value ? Action::fromJson(*value) : std::nullopt;
        EXPECT_EQ(direct ? std::optional(direct->name) : std::nullopt, item.name) << item.line;

        // A new folder for each case keeps the log at one line, so an earlier case cannot supply
        // the action that is read.
        test::TempFolder temp;
        appendRaw(temp.path(), item.line + "\n");
        const auto read = VornaStore::recentActions(1, temp.path());
        // Compares the whole action, not just the name, so a field decoded differently by the log
        // reader also fails.
        EXPECT_EQ(read.empty() ? std::nullopt : std::optional(read.front()), direct) << item.line;
    }
}

TEST(ActionLog, IdJoinsDatePidKindAndName) {
    EXPECT_EQ(Action(march1, "vorna", "cleanup", 42, "cache", "a").id(), "1709287200.0-42-cleanup-cache");
    // The date keeps its fraction here, and a hyphen in the name is not escaped, so an id cannot
    // be split back into its parts at the hyphens.
    EXPECT_EQ(Action(march1 + 0.5, "owner", "moved", 0, "x-y", "").id(), "1709287200.5-0-moved-x-y");
    // Actor and detail are not part of the id: two actions that differ only in those share one.
    EXPECT_EQ(Action(march1, "vorna", "cleanup", 42, "cache", "a").id(),
              Action(march1, "ai", "cleanup", 42, "cache", "other").id());
}

TEST(ActionLog, KeepsALineFeedInsideItsLine) {
    test::TempFolder temp;
    const Action action{march1, "vorna", "uninstall", 0, "two\nlines", "and\r\nmore"};
    VornaStore::log(action, temp.path());
    const std::string text = logText(temp.path());
    // One record must be one line, since the readers split the log at line feeds. Those in the
    // name and the detail are therefore escaped, leaving only the one that ends the record.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(VornaStore::recentActions(1, temp.path()), std::vector<Action>{action});
}

TEST(ActionLog, MissingLogReadsEmptyAndUnwritableStoreLosesSilently) {
    test::TempFolder temp;
    EXPECT_TRUE(VornaStore::tailActions(1000, temp.path()).empty());
    EXPECT_TRUE(VornaStore::recentActions(10, temp.path()).empty());

    // A plain file takes the place of the store folder, so no log can be created beneath it. The
    // call must return without throwing and leave that file as it was.
    ASSERT_TRUE(Files::atomicWrite(temp / "blocker", "not a folder"));
    VornaStore::log(numbered(1), temp / "blocker");
    EXPECT_EQ(Files::read(temp / "blocker"), "not a folder");
}

TEST(ActionLog, TailReturnsExactlyTheWholeLinesInsideTheRange) {
    test::TempFolder temp;
    for (int number = 1; number <= 4; ++number) VornaStore::log(numbered(number), temp.path());
    const std::string text = logText(temp.path());

    // Every cut, including those exactly at a line's start or just after a line feed.
    for (std::uint64_t bytes = 0; bytes <= text.size() + 2; ++bytes) {
        // The first byte of the range. The clamp to 0 matters because the sizes are unsigned:
        // asking for more than the text holds would otherwise wrap to a huge start.
        const std::size_t start = bytes >= text.size() ? 0 : text.size() - bytes;
        std::vector<int> expected;
        for (int number = 4; number >= 1; --number) {
            const std::string line = *Json::write(numbered(number).toJson()) + "\n";
            const std::size_t at = text.find(line);
            if (at >= start) expected.push_back(number);
        }
        EXPECT_EQ(pids(VornaStore::tailActions(bytes, temp.path())), expected) << "bytes " << bytes;
    }
}

TEST(ActionLog, TailRepairsBrokenTextAndSkipsBadLines) {
    test::TempFolder temp;
    VornaStore::log(numbered(1), temp.path());
    appendRaw(temp.path(), "not json\n\n\n");
    // \xC3 opens a two-byte UTF-8 sequence, but a quote follows. The bad byte is replaced by
    // U+FFFD and the record is kept, so one damaged character does not cost the whole action.
    appendRaw(temp.path(), R"({"actor":"vorna","date":"2024-03-01T10:00:00Z","detail":"caf)" "\xC3" R"(","kind":"k","name":"n","pid":7})" "\n");
    VornaStore::log(numbered(2), temp.path());

    const auto actions = VornaStore::tailActions(1 << 20, temp.path());
    // Must be an ASSERT, because the next line indexes the result.
    ASSERT_EQ(pids(actions), (std::vector<int>{2, 7, 1}));
    EXPECT_EQ(actions[1].detail, "caf\xEF\xBF\xBD");
}

TEST(ActionLog, RecentCountsLinesNotActions) {
    test::TempFolder temp;
    for (int number = 1; number <= 4; ++number) VornaStore::log(numbered(number), temp.path());
    appendRaw(temp.path(), "{\"broken\":true}\n");
    VornaStore::log(numbered(5), temp.path());
    appendRaw(temp.path(), "garbage\n\n");
    VornaStore::log(numbered(6), temp.path());

    EXPECT_TRUE(VornaStore::recentActions(0, temp.path()).empty());
    EXPECT_EQ(pids(VornaStore::recentActions(1, temp.path())), (std::vector<int>{6}));
    // The last five lines that are not empty are 6, garbage, 5, the broken record and 4, which
    // leaves three actions. Empty lines are not counted: otherwise the one after garbage would use
    // up a place and 4 would be missing.
    EXPECT_EQ(pids(VornaStore::recentActions(5, temp.path())), (std::vector<int>{6, 5, 4}));
    EXPECT_EQ(pids(VornaStore::recentActions(100, temp.path())), (std::vector<int>{6, 5, 4, 3, 2, 1}));
}

TEST(ActionLog, RecentKeepsTheLinesAroundBrokenText) {
    test::TempFolder temp;
    VornaStore::log(numbered(1), temp.path());
    appendRaw(temp.path(), "\xFF\xFE\n");
    VornaStore::log(numbered(2), temp.path());
    // The line of broken bytes yields no action, but it must not spoil the lines before and after
    // it.
    EXPECT_EQ(pids(VornaStore::recentActions(3, temp.path())), (std::vector<int>{2, 1}));
}

TEST(ActionLog, RecentReadsBackwardsOnlyAsFarAsNeeded) {
    test::TempFolder temp;
    std::string text;
    // Built in memory and appended with one write, which avoids opening the log 5000 times.
    for (int number = 1; number <= 5000; ++number) text += *Json::write(numbered(number).toJson()) + "\n";
    appendRaw(temp.path(), text);

    CountingReader few(VornaStore::openLog(temp.path()));
    EXPECT_EQ(pids(VornaStore::recentActions(3, few)), (std::vector<int>{5000, 4999, 4998}));
    // Three short lines fit in one step back from the end, so a second read would mean that more
    // was fetched than needed.
    EXPECT_EQ(few.reads, 1u);
    EXPECT_LE(few.bytesRead, 64u * 1024);

    // Spanning several backward steps, and more lines than the log has.
    for (const std::size_t lines : {std::size_t{1700}, std::size_t{4999}, std::size_t{5000}, std::size_t{9000}}) {
        const auto actions = VornaStore::recentActions(lines, temp.path());
        // Asking for 9000 lines must stop at the start of the log and give 5000. The size is
        // asserted first because the loop below relies on it.
        ASSERT_EQ(actions.size(), std::min<std::size_t>(lines, 5000)) << lines;
        for (std::size_t index = 0; index < actions.size(); ++index) {
            // Checks each action in full, so a line lost, doubled or torn where two backward steps
            // meet is found. Index 0 is number 5000.
            ASSERT_EQ(actions[index], numbered(5000 - static_cast<int>(index))) << lines;
        }
    }
}

TEST(ActionLog, TailOfAHugeSparseLogReadsOnlyItsEnd) {
    test::TempFolder temp;
    const fs::path file = temp / "actions.jsonl";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // a gigabyte of zero bytes, costing no disk
        ::close(fd);
    }
    std::string last;
    for (int number = 1; number <= 1000; ++number) last += *Json::write(numbered(number).toJson()) + "\n";
    // The leading line feed closes the run of zero bytes as a line of its own. Without it the
    // first record would be glued to the zeros and not decode.
    appendRaw(temp.path(), "\n" + last);

    CountingReader reader(VornaStore::openLog(temp.path()));
    const auto actions = VornaStore::tailActions(65536, reader);
    // One byte more than the range is allowed: the byte before it tells whether the range starts
    // at the start of a line.
    EXPECT_LE(reader.bytesRead, 65537u);
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.front(), numbered(1000));
    const std::string_view range = std::string_view(last).substr(last.size() - 65536);
    // Each line feed in the range ends a line, but the first of those lines may have begun before
    // it. If the byte just before the range is not a line feed, that line is cut and one is taken
    // off: 620 line feeds would then mean 619 actions.
    const auto wholeInRange = static_cast<std::size_t>(std::count(range.begin(), range.end(), '\n')) -
                              (last[last.size() - 65537] == '\n' ? 0 : 1);
    EXPECT_EQ(actions.size(), wholeInRange);
    for (std::size_t index = 0; index < actions.size(); ++index) {
        ASSERT_EQ(actions[index].pid, 1000 - static_cast<int>(index));
    }

    // A range that reaches back into the zero bytes still gives exactly the lines after them.
    CountingReader wide(VornaStore::openLog(temp.path()));
    // The extra 4096 bytes take in the separating line feed and 4095 zero bytes. That cut line is
    // no action, so the count stays at 1000.
    EXPECT_EQ(VornaStore::tailActions(last.size() + 4096, wide).size(), 1000u);
    EXPECT_LE(wide.bytesRead, last.size() + 4097);
}

TEST(ActionLog, ShortWriteEndsItsFragmentSoTheNextLineIsWhole) {
    test::TempFolder temp;
    for (const std::size_t cut : {std::size_t{1}, std::size_t{30}}) {
        // Imitates a write that stops early. Longer writes are cut to 1 or 30 bytes, but a write
        // of a single byte goes through, so that the line feed closing the fragment can still
        // reach the file.
        const auto failsAfterCut = [cut](int fd, const void* bytes, std::size_t count) -> ssize_t {
            return ::write(fd, bytes, count > 1 ? std::min(count, cut) : count);
        };
        VornaStore::log(numbered(1), temp.path(), failsAfterCut);
        // Uses the normal writer. If the fragment before it had no line feed, this record would
        // join it and be lost too.
        VornaStore::log(numbered(2), temp.path());
    }
    const std::string text = logText(temp.path());
    // Each of the two rounds leaves a closed fragment and a whole record, so there are four line
    // feeds but only two actions.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(pids(VornaStore::recentActions(10, temp.path())), (std::vector<int>{2, 2}));
    EXPECT_EQ(pids(VornaStore::tailActions(1 << 20, temp.path())), (std::vector<int>{2, 2}));
}

TEST(ActionLog, ConcurrentProcessesLeaveOnlyWholeLines) {
    test::TempFolder temp;
    constexpr int writers = 8;
    constexpr int perWriter = 1000;
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int number = 0; number < perWriter; ++number) {
                // The pid is different for each record, and names run from 100 to 240 letters, so
                // the processes append lines of different lengths and a torn or mixed line would
                // not decode.
                VornaStore::log(Action{march1 + number, "writer " + std::to_string(writer), "cleanup",
                                       writer * perWriter + number, std::string(100 + writer * 20, 'x'), "d"},
                                temp.path());
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        // The log may be read only after the children have ended; otherwise lines still being
        // written would be missing from the counts.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::string text = logText(temp.path());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), writers * perWriter);
    // Asks for 16,000 lines where 8000 are expected, so surplus lines would show up instead of
    // being cut off by the limit.
    const auto actions = VornaStore::recentActions(2 * writers * perWriter, temp.path());
    ASSERT_EQ(actions.size(), static_cast<std::size_t>(writers * perWriter));
    std::map<std::string, int> perActor;
    for (const auto& action : actions) ++perActor[action.actor];
    // The total alone could hide one writer's loss behind another's duplicates, so the records are
    // also counted for each writer.
    for (int writer = 0; writer < writers; ++writer) EXPECT_EQ(perActor["writer " + std::to_string(writer)], perWriter);
}

}  // namespace
}  // namespace vorna
