// Tests of the remote answers file: its form, freshness, replacement, taking, and adds and takes across processes.
#include "VornaCore/store/RemoteAnswers.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/store/StoreTestDates.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using VornaStore::RemoteAnswer;

using test::march1;
// Shared by nearly every answer below, so answers differ by bundle path and date; where a second
// suggestion is needed, the test uses "OTHER".
const std::string suggestion = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";

// Keeps the order of the answers, so a comparison with the result checks order as well as content.
std::vector<std::string> paths(const std::vector<RemoteAnswer>& answers) {
    std::vector<std::string> result;
    for (const auto& answer : answers) result.push_back(answer.bundlePath);
    return result;
}

// Counts direct children of any kind, without descending. The folder must exist, because this form
// of directory_iterator throws when it cannot open it.
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(RemoteAnswers, FileHasTheGoldenFormAndTakesBack) {
    test::TempFolder temp;
    const fs::path file = VornaStore::remoteAnswersPath(temp.path());
    EXPECT_EQ(file, temp / "suggestions" / "remote-answers.json");
    const RemoteAnswer quit{suggestion, "/Applications/Editor.app", true, march1};
    // The fraction shows how dates are stored: 30.6 seconds is cut to 30, where rounding would
    // give 31.
    const RemoteAnswer keep{suggestion, "/opt/Build.app", false, march1 + 30.6};
    ASSERT_TRUE(VornaStore::addRemoteAnswer(quit, file));
    ASSERT_TRUE(VornaStore::addRemoteAnswer(keep, file));
    EXPECT_EQ(Files::read(file), Files::read(VORNA_FIXTURES_DIR "/store/remote-answers.json"));

    const RemoteAnswer keepWhole{suggestion, "/opt/Build.app", false, march1 + 30};
    // At this moment the answers are 60 and 30 seconds old, both still fresh, so both come back in
    // the order they were added.
    EXPECT_EQ(VornaStore::takeRemoteAnswers(march1 + 60, file), (std::vector<RemoteAnswer>{quit, keepWhole}));
    // Taking hands the answers over for good: the file goes with them, and a second take finds
    // nothing.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(VornaStore::takeRemoteAnswers(march1 + 60, file).empty());
}

TEST(RemoteAnswers, DecodesOnlyWholeAnswers) {
    const struct {
        const char* text;
        bool decodes;
    } cases[] = {
        {R"({"at":"2024-03-01T10:00:00Z","bundlePath":"/a","id":"x","quit":false,"more":1})", true},
        {R"({"at":"2024-03-01T10:00:00Z","bundlePath":"/a","id":"x"})", false},
        {R"({"at":"2024-03-01T10:00:00Z","bundlePath":"/a","id":"x","quit":1})", false},
        {R"({"at":null,"bundlePath":"/a","id":"x","quit":true})", false},
    };
    for (const auto& item : cases) {
        // Each text is valid JSON, so the parse result can be dereferenced and only fromJson
        // decides. An unknown key is ignored, but a missing "quit", a number in place of a
        // boolean, or a null date refuses the whole answer.
        EXPECT_EQ(RemoteAnswer::fromJson(*Json::parse(item.text)).has_value(), item.decodes) << item.text;
    }
}

TEST(RemoteAnswers, AddKeepsOnlyAnswersFreshAgainstTheNewOne) {
    const struct {
        double later;
        bool keepsOlder;
    } cases[] = {{119, true}, {119.9, true}, {120, false}, {500, false}, {-300, true}};
    // An older answer is kept while its age is below 120 seconds: 119.9 stays, exactly 120 goes.
    // With -300 the new answer is dated before the old one, and a negative age still counts as
    // fresh.
    for (const auto& item : cases) {
        test::TempFolder temp;
        const fs::path file = temp / "answers.json";
        ASSERT_TRUE(VornaStore::addRemoteAnswer({suggestion, "/old.app", true, march1}, file));
        ASSERT_TRUE(VornaStore::addRemoteAnswer({suggestion, "/new.app", true, march1 + item.later}, file));
        // The new answer's own date serves as the present, so the older answer's age equals
        // item.later and the new one is under a second old.
        const auto kept = VornaStore::takeRemoteAnswers(march1 + item.later, file);
        EXPECT_EQ(paths(kept), item.keepsOlder ? (std::vector<std::string>{"/old.app", "/new.app"})
                                               : std::vector<std::string>{"/new.app"})
            << item.later;
    }
}

TEST(RemoteAnswers, LaterAnswerForTheSameAppReplacesTheFirstAtTheEnd) {
    test::TempFolder temp;
    const fs::path file = temp / "answers.json";
    ASSERT_TRUE(VornaStore::addRemoteAnswer({suggestion, "/a.app", true, march1}, file));
    ASSERT_TRUE(VornaStore::addRemoteAnswer({suggestion, "/b.app", true, march1 + 1}, file));
    // A replacement needs both the same suggestion id and the same bundle path. This answer shares
    // only the path with the first one, so the next add must leave it alone.
    ASSERT_TRUE(VornaStore::addRemoteAnswer({"OTHER", "/a.app", true, march1 + 2}, file));
    // Replaces the first answer but does not take over its place: the result runs /b.app, OTHER's
    // /a.app, then this one.
    ASSERT_TRUE(VornaStore::addRemoteAnswer({suggestion, "/a.app", false, march1 + 3}, file));
    EXPECT_EQ(VornaStore::takeRemoteAnswers(march1 + 3, file),
              (std::vector<RemoteAnswer>{{suggestion, "/b.app", true, march1 + 1},
                                         {"OTHER", "/a.app", true, march1 + 2},
                                         {suggestion, "/a.app", false, march1 + 3}}));
}

TEST(RemoteAnswers, TakeKeepsFreshAnswersOnly) {
    const struct {
        double after;
        std::size_t count;
    } cases[] = {{-10, 1}, {0, 1}, {119, 1}, {120, 0}, {130, 0}};
    // The limit is the same when taking: 119 seconds is fresh, 120 is not, and an answer dated ten
    // seconds ahead of the reader counts as fresh.
    for (const auto& item : cases) {
        test::TempFolder temp;
        const fs::path file = temp / "answers.json";
        ASSERT_TRUE(VornaStore::addRemoteAnswer({suggestion, "/a.app", true, march1}, file));
        EXPECT_EQ(VornaStore::takeRemoteAnswers(march1 + item.after, file).size(), item.count) << item.after;
        // The file goes even when its only answer was too old to be returned.
        EXPECT_FALSE(fs::exists(file)) << item.after;
    }
}

TEST(RemoteAnswers, TakeFromNoFileCreatesNothing) {
    test::TempFolder temp;
    // Here the parent folder is missing too, while the second take below has a folder but no file.
    // Neither may leave a folder or helper file behind, which the entry counts would show.
    EXPECT_TRUE(VornaStore::takeRemoteAnswers(march1, VornaStore::remoteAnswersPath(temp.path())).empty());
    EXPECT_EQ(entries(temp.path()), 0u);
    EXPECT_TRUE(VornaStore::takeRemoteAnswers(march1, temp / "answers.json").empty());
    EXPECT_EQ(entries(temp.path()), 0u);
}

TEST(RemoteAnswers, DamagedFileIsTakenAsEmptyAndAddedOver) {
    // Four kinds of damage: no JSON, an object instead of an array, an array whose only entry is
    // incomplete, and an empty file.
    for (const char* damage : {"not json", "{\"id\":\"x\"}", "[{\"id\":\"x\"}]", ""}) {
        test::TempFolder temp;
        const fs::path file = temp / "answers.json";
        ASSERT_TRUE(Files::atomicWrite(file, damage));
        EXPECT_TRUE(VornaStore::takeRemoteAnswers(march1, file).empty()) << damage;
        EXPECT_FALSE(fs::exists(file)) << damage;

        // The take above removed the damaged file, so it is written again to give the add
        // something damaged to start from.
        ASSERT_TRUE(Files::atomicWrite(file, damage));
        ASSERT_TRUE(VornaStore::addRemoteAnswer({suggestion, "/a.app", true, march1}, file));
        EXPECT_EQ(VornaStore::takeRemoteAnswers(march1, file).size(), 1u) << damage;
    }
}

TEST(RemoteAnswers, AddReportsAFailedSave) {
    test::TempFolder temp;
    ASSERT_TRUE(Files::atomicWrite(temp / "blocker", "x"));
    // The parent of the target is a regular file, so no folder can be made there, whoever runs the
    // test.
    EXPECT_FALSE(VornaStore::addRemoteAnswer({suggestion, "/a.app", true, march1}, temp / "blocker" / "answers.json"));
}

/// Eight adder and eight taker threads split over two processes; everything added is taken exactly once.
TEST(RemoteAnswers, TwoProcessesLoseAndDuplicateNothing) {
    test::TempFolder temp;
    // The folder does not exist yet, so the first adds of both processes also compete to create
    // it.
    const fs::path file = temp / "suggestions" / "remote-answers.json";
    constexpr int total = 1000;
    constexpr int addersPerProcess = 4;
    constexpr int takersPerProcess = 4;
    // Gives 1000 / (2 * 4) = 125 answers for each adder. The total must divide evenly by the
    // number of adders, or the final counts cannot match it.
    constexpr int perAdder = total / (2 * addersPerProcess);

    // Runs one process's share; gives the bundle paths its takers took.
    const auto run = [&](int process) {
        // Tells the takers of this process when to stop; it drops only after an adder's last add.
        std::atomic<int> addersLeft = addersPerProcess;
        std::mutex takenLock;
        std::vector<std::string> taken;
        std::vector<std::thread> threads;
        for (int adder = 0; adder < addersPerProcess; ++adder) {
            // The number of the adder is captured by value, because the loop variable changes
            // while the thread runs. The other captures outlive the threads, which are joined
            // before this function returns.
            threads.emplace_back([&, adder] {
                for (int number = 0; number < perAdder; ++number) {
                    // Process, adder and number make each path unique, such as /p1/a3/124.app, so
                    // no answer replaces another. All share one date, so none grows stale either.
                    const std::string path = "/p" + std::to_string(process) + "/a" + std::to_string(adder) + "/" +
                                             std::to_string(number) + ".app";
                    (void)VornaStore::addRemoteAnswer({suggestion, path, true, march1}, file);
                }
                --addersLeft;
            });
        }
        for (int taker = 0; taker < takersPerProcess; ++taker) {
            threads.emplace_back([&] {
                // A taker may stop while answers remain in the file, from this process or the
                // other; the last take of the test collects those.
                while (addersLeft > 0) {
                    // Called outside the lock, so that the takers really compete for the file; the
                    // lock guards only the shared vector.
                    const auto answers = VornaStore::takeRemoteAnswers(march1, file);
                    const std::lock_guard guard(takenLock);
                    for (const auto& answer : answers) taken.push_back(answer.bundlePath);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        return taken;
    };

    const fs::path childTaken = temp / "child-taken.json";
    // Forks before this test starts a thread, since the child gets only the calling thread. Each
    // process then starts its own threads inside run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child shares no memory with the parent, so its list travels through a file. Leaving
        // by _exit skips destructors and exit handlers, so the child does not go on as a second
        // test runner.
        const bool saved = static_cast<bool>(Files::atomicWrite(childTaken, nlohmann::json(run(1)).dump()));
        ::_exit(saved ? 0 : 1);
    }
    std::vector<std::string> all = run(0);
    int status = 0;
    // Once the child has ended, its list is complete and it can add or take nothing more.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto fromChild = Json::parse(Files::read(childTaken).value_or(""));
    ASSERT_TRUE(fromChild);
    for (const auto& path : *fromChild) all.push_back(path.get<std::string>());
    // Must follow both runs, as it picks up what was added after the last taker looked.
    for (const auto& answer : VornaStore::takeRemoteAnswers(march1, file)) all.push_back(answer.bundlePath);

    // Both sizes are needed: a lost answer lowers the unique count, a repeated one raises the full
    // count. One lost and one repeated would still give 1000 in all, but only 999 unique.
    const std::set<std::string> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(total)) << "answers lost";
    EXPECT_EQ(all.size(), static_cast<std::size_t>(total)) << "answers taken twice";
}

}  // namespace
}  // namespace vorna
