// AIQuotaReader: refreshes with fake sources, the Codex scan over built trees, the live tools, two processes.
#include "VornaCore/quota/AIQuotaReader.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/quota/AIQuotaHistory.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vorna::AIQuota;
using vorna::Date;
namespace Reader = vorna::AIQuotaReader;
namespace History = vorna::AIQuotaHistory;
using Kind = AIQuota::Window::Kind;

constexpr double readerStart = 1768471200;  // 2026-01-15T10:00:00Z
// Inside the raw string, \n is a JSON escape, so the decoded result has two lines. The file stores
// what is left, not what is used: 12 becomes 88 and 40 becomes 60.
const std::string readerClaudeAnswer =
    R"({"result":"Current session: 12% used\nCurrent week (all models): 40% used"})";

std::string readerText(const std::filesystem::path& file) { return vorna::Files::read(file).value_or(""); }

// Creates the parent folders first. The stream is closed at the end of the statement, so a later
// read or `readerTouch` finds the text complete.
void readerWrite(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Sets access and modification time to whole seconds. Call it after writing, since a write sets
// the modification time again.
void readerTouch(const std::filesystem::path& file, double seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// One log line in the shape the Codex scan looks for. Without a stamp the line has no time of its
// own, and the scan must date it by the file.
std::string readerCodexLine(int used, const std::string& stamp = "") {
    return R"({)" + (stamp.empty() ? std::string() : R"("timestamp":")" + stamp + R"(",)") +
           R"("payload":{"rate_limits":{"primary":{"used_percent":)" + std::to_string(used) +
           R"(,"window_minutes":300}}}})" + "\n";
}

/// Sources whose tools answer from a table and record what was asked of them.
struct ReaderFakes {
    std::map<std::string, std::optional<Reader::ToolAnswer>> answers;  ///< by tool; missing: not installed
    // Names that were looked for, in order, whether or not they were found. An empty list proves
    // that no search took place.
    std::vector<std::string> found;
    // Each run as the tool's path followed by its arguments.
    std::vector<std::vector<std::string>> runs;
    // Tests move time by assigning here, because the clock below reads the field at each call.
    Date now{readerStart};
    std::filesystem::path codex;

    // The functions hold `this`, so the object must outlive the sources made from it. They look at
    // the table when called, which lets a test change answers between refreshes.
    Reader::Sources sources() {
        return Reader::Sources{
            [this](const std::string& path, const std::vector<std::string>& arguments, double timeout) {
                // The reader must ask for the same 40 seconds that its "did not answer" error
                // names.
                EXPECT_EQ(timeout, 40.0);
                auto run = arguments;
                run.insert(run.begin(), path);
                runs.push_back(run);
                // The table is keyed by the name after the last slash. `at` would throw for a
                // missing tool, but the search below reports such a tool as not found, so it has
                // no path to run. An entry with an empty optional stands for a tool that gave no
                // answer.
                return answers.at(path.substr(path.rfind('/') + 1));
            },
            [this](const std::string& name) -> std::optional<std::string> {
                found.push_back(name);
                if (!answers.contains(name)) return std::nullopt;
                return "/fake/" + name;
            },
            codex,
            [this] { return now; },
        };
    }
};

TEST(AIQuotaReader, NothingStaleTakesNoLockAndWritesNothing) {
    vorna::test::TempFolder store;
    ReaderFakes fakes;
    Reader::Absent absent;
    // With no tools asked for, an empty store gives an empty quota.
    EXPECT_TRUE(Reader::refreshIfStale(300, {}, fakes.sources(), store.path(), absent).providers.empty());
    // The attempt is ten seconds old, well within the 300 allowed, so the stored quota is returned
    // as it is.
    const AIQuota fresh{{{"claude", {}, Date{readerStart}, std::nullopt, Date{readerStart - 10}}}};
    readerWrite(Reader::url(store.path()), vorna::Json::write(fresh.toJson()).value());
    EXPECT_EQ(Reader::refreshIfStale(300, {"claude"}, fakes.sources(), store.path(), absent), fresh);
    // The lock file appears only when something is stale. Fresh data is answered without it and
    // without searching for a tool.
    EXPECT_FALSE(std::filesystem::exists(store / "quota.lock"));
    EXPECT_TRUE(fakes.found.empty());
    EXPECT_EQ(Reader::load(store.path()), fresh);
}

TEST(AIQuotaReader, AQuotaFileThatDoesNotDecodeHoldsNoProviders) {
    vorna::test::TempFolder store;
    // Each text breaks at a different depth: no JSON, a list at the top, windows that are no list,
    // and an unknown window kind. In the last two, one bad entry leaves the whole file without
    // providers.
    for (const char* text : {"not json", "[]", R"({"providers":[{"id":"claude","windows":"none"}]})",
                             R"({"providers":[{"id":"claude","windows":[{"kind":"day","remaining":1}]}]})"}) {
        readerWrite(Reader::url(store.path()), text);
        EXPECT_TRUE(Reader::load(store.path()).providers.empty()) << text;
    }
}

TEST(AIQuotaReader, AbsentToolsAreLookedForOncePerAge) {
    vorna::test::TempFolder store;
    ReaderFakes fakes;
    Reader::Absent absent;
    EXPECT_TRUE(Reader::refreshIfStale(600, {"claude"}, fakes.sources(), store.path(), absent).providers.empty());
    // The absence is remembered in `absent` alone. Nothing about the missing tool is saved to the
    // store.
    EXPECT_FALSE(std::filesystem::exists(Reader::url(store.path())));
    EXPECT_EQ(fakes.found.size(), 1u);
    // 599 seconds after the first search the result still stands. One second later, at exactly the
    // given age, the tool is looked for again.
    fakes.now = fakes.now + 599;
    Reader::refreshIfStale(600, {"claude"}, fakes.sources(), store.path(), absent);
    EXPECT_EQ(fakes.found.size(), 1u);
    fakes.now = fakes.now + 1;
    Reader::refreshIfStale(600, {"claude"}, fakes.sources(), store.path(), absent);
    EXPECT_EQ(fakes.found.size(), 2u);
    // An empty memory, as a new process would have, leads to a search even though the clock has
    // not moved.
    Reader::Absent newProcess;
    Reader::refreshIfStale(600, {"claude"}, fakes.sources(), store.path(), newProcess);
    EXPECT_EQ(fakes.found.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(Reader::url(store.path())));
}

TEST(AIQuotaReader, FailuresKeepTheLastGoodWindows) {
    vorna::test::TempFolder store;
    ReaderFakes fakes;
    Reader::Absent absent;
    fakes.answers["claude"] = Reader::ToolAnswer{0, readerClaudeAnswer};
    auto quota = Reader::refreshIfStale(300, {"claude"}, fakes.sources(), store.path(), absent);
    const AIQuota::Provider good{"claude",
                                 {{Kind::fiveHour, std::nullopt, 88, std::nullopt}, {Kind::week, std::nullopt, 60, {}}},
                                 Date{readerStart}, std::nullopt, Date{readerStart}};
    EXPECT_EQ(quota, AIQuota{{good}});
    // The whole command line is fixed here, as a changed argument could alter the form of the
    // answer that the parser reads.
    EXPECT_EQ(fakes.runs, (std::vector<std::vector<std::string>>{
                              {"/fake/claude", "-p", "/usage", "--output-format", "json", "--no-session-persistence"}}));
    // Absent values are left out of the file: there is no "error" entry and no "resets" in the
    // windows.
    EXPECT_EQ(readerText(Reader::url(store.path())),
              R"({"providers":[{"id":"claude","readAt":"2026-01-15T10:00:00Z","triedAt":"2026-01-15T10:00:00Z",)"
              R"("windows":[{"kind":"fiveHour","remaining":88},{"kind":"week","remaining":60}]}]})");

    struct Row {
        std::optional<std::optional<Reader::ToolAnswer>> answer;  ///< outer absent: not installed
        std::string error;
    };
    // The outer optional tells a missing tool from an installed one, the inner one a missing
    // answer from a given one. The third row returns good text with exit status 2, and the status
    // alone makes it a failure.
    const Row rows[] = {
        {std::nullopt, "claude is not found"},
        {std::optional<Reader::ToolAnswer>{}, "claude did not answer in 40 s"},
        {Reader::ToolAnswer{2, readerClaudeAnswer}, "claude exited 2"},
        {Reader::ToolAnswer{0, "[]"}, "not JSON"},
        {Reader::ToolAnswer{0, R"({"result":"nothing"})"}, "no usage lines in the answer"},
    };
    for (const auto& row : rows) {
        fakes.answers.erase("claude");
        if (row.answer) fakes.answers["claude"] = *row.answer;
        // Each round moves the clock by exactly the allowed age, so the last attempt is stale and
        // the tool is asked again. That also covers the round after the first row, where the tool
        // was missing.
        fakes.now = fakes.now + 300;
        quota = Reader::refreshIfStale(300, {"claude"}, fakes.sources(), store.path(), absent);
        // Windows and read time stay those of the good reading. A failure changes only the error
        // and the time of the attempt, so a reader can still see how old the numbers are.
        auto expected = good;
        expected.error = row.error;
        expected.triedAt = fakes.now;
        EXPECT_EQ(quota, AIQuota{{expected}}) << row.error;
        EXPECT_EQ(Reader::load(store.path()), quota) << row.error;
    }
    // One point for each of the two windows of the good reading. The five failures added none.
    EXPECT_EQ(History::load(History::url(store.path())).size(), 2u);
}

TEST(AIQuotaReader, RefreshKeepsRankOrderAndDropsUnknownIds) {
    vorna::test::TempFolder store;
    ReaderFakes fakes;
    Reader::Absent absent;
    const Date recent{readerStart - 10};
    // Stored in the wrong order and with an id the reader does not know. That entry has no attempt
    // time, so asking for it counts as stale.
    const AIQuota stored{{{"agy", {}, recent, std::nullopt, recent},
                          {"other", {}, std::nullopt, std::nullopt, std::nullopt},
                          {"claude", {}, recent, std::nullopt, recent}}};
    readerWrite(Reader::url(store.path()), vorna::Json::write(stored.toJson()).value());
    const auto quota = Reader::refreshIfStale(300, {"other"}, fakes.sources(), store.path(), absent);
    // The refresh ran under the lock, dropped "other", put claude before agy and saved the result,
    // all without looking for a tool.
    ASSERT_EQ(quota.providers.size(), 2u);
    EXPECT_EQ(quota.providers[0].id, "claude");
    EXPECT_EQ(quota.providers[1].id, "agy");
    EXPECT_EQ(Reader::load(store.path()), quota);
    EXPECT_TRUE(fakes.found.empty());
    EXPECT_TRUE(std::filesystem::exists(store / "quota.lock"));
}

TEST(AIQuotaReader, ACodexReadingReadAgainAddsNoSecondPoint) {
    vorna::test::TempFolder store;
    vorna::test::TempFolder home;
    ReaderFakes fakes;
    fakes.codex = home / ".codex/sessions";
    Reader::Absent absent;
    // The sessions folder does not exist yet. As with a missing tool, no quota file is written.
    Reader::refreshIfStale(300, {"codex"}, fakes.sources(), store.path(), absent);
    EXPECT_FALSE(std::filesystem::exists(Reader::url(store.path())));

    readerWrite(fakes.codex / "2026/01/15/a.jsonl", readerCodexLine(30, "2026-01-15T09:59:30.750Z"));
    for (int round = 0; round < 3; ++round) {
        // A full 300 seconds, so each round scans again and also gets past the absence noted by
        // the first refresh.
        fakes.now = fakes.now + 300;
        const auto quota = Reader::refreshIfStale(300, {"codex"}, fakes.sources(), store.path(), absent);
        ASSERT_EQ(quota.providers.size(), 1u);
        // The read time comes from the log line: 09:59:30.750 is 29.25 seconds before the start.
        // It stays the same over the rounds while the attempt time moves on.
        EXPECT_EQ(quota.providers[0].readAt, Date{readerStart - 29.25});
        EXPECT_EQ(quota.providers[0].triedAt, fakes.now);
    }
    // Three rounds read the same line, whose time has a fraction the history file does not keep.
    // It must still be recognised as the point already stored.
    EXPECT_EQ(History::load(History::url(store.path())).size(), 1u);

    std::filesystem::remove(fakes.codex / "2026/01/15/a.jsonl");
    fakes.now = fakes.now + 300;
    const auto quota = Reader::refreshIfStale(300, {"codex"}, fakes.sources(), store.path(), absent);
    // Once the log is gone the refresh reports an error, but the window read before is kept.
    EXPECT_EQ(quota.providers[0].error, "no rate limits in Codex's recent sessions");
    EXPECT_EQ(quota.providers[0].windows.size(), 1u);
}

TEST(AIQuotaReader, CodexScanReadsTheNewestDaysAndFiles) {
    vorna::test::TempFolder home;
    const auto root = home / "sessions";
    const auto day = [&](const char* path) { return root / path; };
    // The newest day has logs without limits; the day before has one; a fourth day is never read.
    readerWrite(day("2026/01/15/new.jsonl"), "{\"type\":\"message\"}\n");
    // Each log has its own used percentage, so the remaining value tells which file was read.
    readerWrite(day("2026/01/14/old.jsonl"), readerCodexLine(10));
    readerWrite(day("2026/01/14/older.jsonl"), readerCodexLine(90, "2026-01-14T08:00:00Z"));
    readerWrite(day("2025/12/31/x.jsonl"), readerCodexLine(50));
    readerWrite(day("2025/12/30/never.jsonl"), readerCodexLine(70));
    // A hidden folder and a file with another extension hold limits too, but neither may be picked
    // up.
    readerWrite(day("2026/01/.hidden/h.jsonl"), readerCodexLine(60));
    readerWrite(day("2026/01/14/notes.json"), readerCodexLine(40));
    // The order of reading follows the modification time: old.jsonl is an hour newer than
    // older.jsonl and goes first. Were the other taken, 10 would remain instead of 90.
    readerTouch(day("2026/01/14/old.jsonl"), readerStart - 3600);
    readerTouch(day("2026/01/14/older.jsonl"), readerStart - 7200);
    auto reading = Reader::scanCodexSessions(root);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->windows[0].remaining, 90);  // no stamp of its own: dated by the file
    EXPECT_EQ(reading->at, Date{readerStart - 3600});

    // Without that day, the second newest with logs lies in the previous year, so the scan has to
    // cross from 2026/01 to 2025/12. 50 used there leaves 50.
    std::filesystem::remove_all(day("2026/01/14"));
    reading = Reader::scanCodexSessions(root);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->windows[0].remaining, 50);
    // Three days without limits: the fourth, which has them, is never read.
    readerWrite(day("2026/01/14/quiet.jsonl"), "{}\n");
    readerWrite(day("2025/12/31/x.jsonl"), "{}\n");
    // Jan 15, Jan 14 and Dec 31 are the three days looked at. The limits of Dec 30 stay out of
    // reach.
    EXPECT_FALSE(Reader::scanCodexSessions(root));

    // Entries come back as full paths. A file or a missing folder gives an empty list, so a caller
    // needs no check of its own.
    EXPECT_EQ(Reader::listFolder(root / "2026"), std::vector<std::filesystem::path>({root / "2026/01"}));
    EXPECT_TRUE(Reader::listFolder(day("2026/01/15/new.jsonl")).empty());
    EXPECT_TRUE(Reader::listFolder(home / "none").empty());
}

TEST(AIQuotaReader, CodexScanTriesTwelveFilesAndReadsTheirEnds) {
    vorna::test::TempFolder home;
    const auto folder = home / "s/2026/01/15";
    // f1 is the newest and f13 the oldest, as each file is dated one second before the last. Only
    // f13 has limits, and the scan stops after twelve files.
    for (int file = 1; file <= 13; ++file) {
        const auto path = folder / ("f" + std::to_string(file) + ".jsonl");
        readerWrite(path, file == 13 ? readerCodexLine(20) : "{}\n");
        readerTouch(path, readerStart - file);
    }
    EXPECT_FALSE(Reader::scanCodexSessions(home / "s"));

    std::filesystem::remove_all(home / "s");
    // A 600 KB log: limits that start right at its last 512 KiB are read, limits a byte before are not.
    const std::string limits = readerCodexLine(33);
    // In the first version the text after `lead` is codexTail + 2 bytes: a newline, the limits, a
    // space, the rest and a last newline. The tail then starts at the second byte of the limits
    // and cuts them. Without the space, the limits, the rest and the last newline make exactly
    // codexTail bytes, so the tail begins with the limits.
    const std::string lead(614400 - Reader::codexTail, 'x');
    const std::string rest(Reader::codexTail - limits.size() - 1, ' ');
    readerWrite(folder / "big.jsonl", lead + "\n" + limits + " " + rest + "\n");
    EXPECT_FALSE(Reader::scanCodexSessions(home / "s"));
    readerWrite(folder / "big.jsonl", lead + "\n" + limits + rest + "\n");
    auto reading = Reader::scanCodexSessions(home / "s");
    ASSERT_TRUE(reading);
    // 33 used, 67 left: the line is read whole although the scan enters the file in the middle.
    EXPECT_EQ(reading->windows[0].remaining, 67);

    // A FIFO named like a log is passed over without blocking.
    std::filesystem::remove(folder / "big.jsonl");
    ASSERT_EQ(::mkfifo((folder / "x.jsonl").c_str(), 0600), 0);
    readerWrite(folder / "y.jsonl", readerCodexLine(45));
    // The log gets an old date so that the FIFO, which has just been made, is the newer of the
    // two. Opening a FIFO for plain reading waits for a writer, and here none ever comes.
    readerTouch(folder / "y.jsonl", readerStart - 3600);
    reading = Reader::scanCodexSessions(home / "s");
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->windows[0].remaining, 55);
}

/// A fake home with the named fake tool installed as `name` in ".local/bin".
std::filesystem::path readerInstall(const vorna::test::TempFolder& home, const std::string& fake,
                                    const std::string& name) {
    const auto bin = home / ".local/bin";
    std::filesystem::create_directories(bin);
    // Overwriting lets a test put a different fake under the same tool name, as the flood fake
    // does below.
    std::filesystem::copy_file(std::filesystem::path(VORNA_FAKES_DIR) / fake, bin / name,
                               std::filesystem::copy_options::overwrite_existing);
    return bin / name;
}

// Without a stat line the process is gone. Otherwise the state letter stands two characters after
// the last ")"; searching from the end matters because the command name may itself contain ")". In
// "42 (sh) Z" the bracket is at 6 and the Z at 8. A zombie counts as gone, since it has ended and
// only waits for its parent to collect it.
bool readerProcessGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// On Linux this folder has one entry for each thread of the process.
std::size_t readerThreads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(AIQuotaReader, LiveToolsRunInTheirFolderWithAPlainEnvironment) {
    vorna::test::TempFolder home;
    vorna::test::TempFolder store;
    const auto tool = readerInstall(home, "quota-claude", "claude");
    EXPECT_EQ(Reader::findTool("claude", home.path()), tool.string());
    EXPECT_FALSE(Reader::findTool("agy", home.path()));
    ::chmod(tool.c_str(), 0644);
    // A file without the execute bit is not a tool, even at the right place.
    EXPECT_FALSE(Reader::findTool("claude", home.path()));
    ::chmod(tool.c_str(), 0755);
    // A folder with the tool's name does not count as the tool either.
    std::filesystem::create_directories(home / ".claude/local/agy");
    EXPECT_FALSE(Reader::findTool("agy", home.path()));

    const auto log = home / "run.log";
    // Set in the test's own environment to show that it is not handed on: the fake logs
    // "key=unset". The log variable does reach the fake, or there would be no log to compare.
    vorna::test::ScopedVariable key("ANTHROPIC_API_KEY", "secret");
    vorna::test::ScopedVariable logVariable("QUOTA_FAKE_LOG", log.string());
    const auto answer = Reader::runTool(tool, {"-p", "/usage"}, 40, store.path(), home.path());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0);
    const auto text = AIQuota::claudeText(answer->output);
    // Stop here on an error, because the `std::get` below would throw on the other alternative.
    ASSERT_TRUE(std::holds_alternative<std::string>(text));
    EXPECT_EQ(std::get<std::vector<AIQuota::Window>>(AIQuota::parseClaude(std::get<std::string>(text), Date{0})).size(),
              2u);
    // The tool runs in "quota-run" inside the store. Its search path is a fixed list that starts
    // with the given home, so it does not depend on the PATH of the calling process.
    EXPECT_EQ(readerText(log), "pwd=" + (store / "quota-run").string() + "\npath=" + home.path().string() +
                                   "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin\n"
                                   "key=unset\nargs=-p /usage\n");

    const auto agy = readerInstall(home, "quota-agy-invalid-utf8", "agy");
    const auto agyAnswer = Reader::runTool(agy, {}, 40, store.path(), home.path());
    ASSERT_TRUE(agyAnswer);
    // This fake prints bytes that are not valid UTF-8. The output is repaired first and then
    // parsed, and one window still comes out.
    const auto windows = std::get<std::vector<AIQuota::Window>>(AIQuota::parseAgy(vorna::Text::validUtf8(agyAnswer->output)));
    EXPECT_EQ(windows.size(), 1u);

    const auto flood = readerInstall(home, "quota-claude-flood", "claude");
    const auto cut = Reader::runTool(flood, {}, 40, store.path(), home.path());
    ASSERT_TRUE(cut);
    // Output beyond the limit is cut off and the run still counts as answered. The cut text no
    // longer decodes, so the excess ends as a "not JSON" error and not as wrong numbers.
    EXPECT_EQ(cut->output.size(), Reader::outputLimit);
    EXPECT_EQ(std::get<vorna::QuotaError>(AIQuota::claudeText(cut->output)).message, "not JSON");
}

TEST(AIQuotaReader, AHungToolIsEndedWithItsChildren) {
    vorna::test::TempFolder home;
    vorna::test::TempFolder store;
    const auto tool = readerInstall(home, "quota-claude-hung", "claude");
    const auto log = home / "pids";
    vorna::test::ScopedVariable logVariable("QUOTA_FAKE_LOG", log.string());
    // Counted before the run, so that a thread left behind by the timeout shows up at the end.
    const std::size_t threads = readerThreads();
    // After three seconds without an end, the answer is empty instead of partial.
    EXPECT_FALSE(Reader::runTool(tool, {}, 3.0, store.path(), home.path()));
    pid_t script = 0;
    pid_t child = 0;
    // The fake writes its own pid and that of its child. If the log is missing, both stay 0 and
    // the assertion stops the test before a wrong pid is looked up.
    std::ifstream(log) >> script >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(readerProcessGone(script));
    // Ending the script alone would not be enough: its child could go on running after the refresh
    // has returned.
    EXPECT_TRUE(readerProcessGone(child));
    EXPECT_EQ(readerThreads(), threads);
}

TEST(AIQuotaReader, TwoProcessesRefreshingAtOnceRunTheToolOnce) {
    vorna::test::TempFolder home;
    vorna::test::TempFolder store;
    const auto tool = readerInstall(home, "quota-claude", "claude");
    const auto counter = home / "counter";
    const auto events = home / "events";
    const auto release = home / "release";
    vorna::test::ScopedVariable counterVariable("QUOTA_FAKE_COUNTER", counter.string());
    vorna::test::ScopedVariable eventsVariable("QUOTA_FAKE_EVENTS", events.string());
    vorna::test::ScopedVariable releaseVariable("QUOTA_FAKE_RELEASE", release.string());
    // The real search, run and clock, pointed at the temporary folders. The variables set above
    // steer the fake from outside: where it counts its runs, where it logs, and which file it
    // waits for.
    const Reader::Sources sources{
        [&](const std::string& path, const std::vector<std::string>& arguments, double timeout) {
            return Reader::runTool(path, arguments, timeout, store.path(), home.path());
        },
        [&](const std::string& name) { return Reader::findTool(name, home.path()); },
        home / "no-codex",
        [] { return Date::now(); },
    };
    // After the fork the two processes share no memory, so they can coordinate only through files
    // in the store. `_exit` is needed because a child that returned would run the remaining tests
    // and remove the parent's temporary folders.
    const auto refresher = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            Reader::Absent absent;
            const auto quota = Reader::refreshIfStale(300, {"claude"}, sources, store.path(), absent);
            // Appending keeps the lines of the other processes, and closing the temporary stream
            // writes the text out, which `_exit` would not do.
            std::ofstream(events, std::ios::app) << "returned with " << quota.providers.size() << "\n";
            ::_exit(0);
        }
        return pid;
    };
    const pid_t first = refresher();
    // Waits up to 6000 times 10 ms, a minute, for the counter to show that the first process is
    // inside the tool. Starting the second earlier would leave it open which of them got there
    // first.
    for (int tries = 0; tries < 6000 && readerText(counter).empty(); ++tries) ::usleep(10000);
    ASSERT_FALSE(readerText(counter).empty());
    // The first process is held inside the tool until the release file exists, so the second meets
    // a refresh under way.
    const pid_t second = refresher();
    int status = 0;
    ::waitpid(second, &status, 0);
    // Written only after the second process has ended. If that one waited for the first instead of
    // returning, the test would hang at the waitpid above.
    readerWrite(release, "");
    ::waitpid(first, &status, 0);
    // The order is the proof: the second returns at once with the empty store's 0 providers, then
    // the tool finishes, then the first returns with its reading.
    EXPECT_EQ(readerText(events), "returned with 0\ntool finished\nreturned with 1\n");
    const std::string runs = readerText(counter);
    // The fake adds one line per run, so a single newline means the second process did not start
    // the tool.
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1);
    EXPECT_EQ(Reader::load(store.path()).providers.size(), 1u);
}

}  // namespace
