// JobProcesses: the `ps` runner on fake tools, /proc tables and start stamps, tree walks and the signal order.
#include "VornaCore/queue/JobProcesses.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/ToolPaths.h"
#include "tests/queue/FakeProcTree.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vorna;


TEST(JobProcessesPs, GivesTheOutputOfAToolThatEndedInTime) {
    JobQueue::ProcessAccess access;
    access.psProgram = test::fakeProgram("ps-silent");
    const auto silent = JobQueue::ps({"-axo", "pid="}, 10, access);
    // An empty output is still a value; only a run that failed to give one is nullopt.
    ASSERT_TRUE(silent.has_value());
    EXPECT_EQ(*silent, "");

    access.psProgram = test::fakeProgram("ps-megabyte");
    // 1 MiB is far more than a Linux pipe holds by default, so the output must be read while the
    // tool runs. Waiting for its end first would leave both sides waiting for each other.
    const auto large = JobQueue::ps({}, 30, access);
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->size(), 1048576u);
    EXPECT_EQ(large->find_first_not_of('x'), std::string::npos) << "standard error must stay out";

    access.psProgram = test::fakeProgram("ps-fails");
    EXPECT_EQ(JobQueue::ps({}, 10, access), std::optional<std::string>("1 0\n"));

    // A program that cannot be started gives no value, which a caller can tell from a tool that
    // printed nothing.
    access.psProgram = "/nonexistent/ps";
    EXPECT_FALSE(JobQueue::ps({}, 10, access));
}

TEST(JobProcessesPs, WithoutAProgramGivenThePathIsTheOwnersSetting) {
    test::TempFolder config;
    // Set before the settings are opened, so that the test writes to the temporary folder and
    // leaves the user's own settings alone.
    test::ScopedVariable variable("XDG_CONFIG_HOME", config.path().string());
    Defaults suite(std::string(QueueGuardSettings::suite));
    ASSERT_TRUE(suite.setString(ToolPaths::psKey, test::fakeProgram("ps-fails")));
    EXPECT_EQ(JobQueue::ps({}, 10), std::optional<std::string>("1 0\n"));
    ASSERT_TRUE(suite.setString(ToolPaths::psKey, ""));
    EXPECT_EQ(ToolPaths::ps(), "/bin/ps") << "an empty path reads as the default";
}

TEST(JobProcessesPs, ALateToolGivesNothingAndLeavesNoProcess) {
    test::TempFolder folder;
    const auto pidFile = folder.path() / "pids";
    test::ScopedVariable variable("PS_FAKE_PIDS", pidFile.string());
    JobQueue::ProcessAccess access;
    access.psProgram = test::fakeProgram("ps-hangs");
    // A timeout that is NaN or negative must also end the run with nothing instead of waiting for
    // a tool that hangs.
    for (const double timeout : {1.0, std::nan(""), -3.0}) {
        // Removing the file first means that the ids read below cannot be those of an earlier run.
        std::filesystem::remove(pidFile);
        EXPECT_FALSE(JobQueue::ps({}, timeout, access)) << timeout;
    }
    // The last run may have ended before it wrote its ids; the first one had a whole second.
    int shell = 0;
    int child = 0;
    if (std::ifstream in(pidFile); in >> shell >> child) {
        // Signal 0 sends nothing and only tests whether the id exists. A zombie still exists for
        // it, so the shell must have been reaped as well as killed.
        EXPECT_TRUE(test::waitUntil([&] { return ::kill(shell, 0) != 0 && ::kill(child, 0) != 0; }));
    }
}

TEST(JobProcessesTables, ParentTableReadsProcSkippingWhatDoesNotParse) {
    test::FakeProcTree tree;
    tree.process(10, "sh", 'S', 1);
    // The name itself holds ") (", so the fields have to be counted from the last closing bracket,
    // not the first.
    tree.process(11, "my ) (tool", 'T', 10);
    tree.process(12, "z", 'Z', 11);
    tree.write("13/status", "Name: nostat\n");
    // The text ends before the parent's id, so the entry is skipped. In "abc" below the text would
    // parse, and only the folder's name, which is no number, rules it out.
    tree.write("14/stat", "14 (cut) S");
    tree.write("self/stat", "garbage");
    tree.write("abc/stat", "1 (x) S 0");

    EXPECT_EQ(JobQueue::parentTable(tree.access()), (JobQueue::ParentTable{{10, 1}, {11, 10}, {12, 11}}));
    EXPECT_TRUE(JobQueue::parentTable({(tree.folder.path() / "none").string()}).empty());
}

TEST(JobProcessesTables, StartStampFromBootTimeAndTicks) {
    // The stamp is microseconds since 1970: 250 ticks at 100 a second are 2.5 s after boot. One
    // tick is 10000, and a rate of 0 gives 0 instead of dividing by it.
    EXPECT_EQ(ProcFs::startStamp(1700000000, 250, 100), 1700000002500000u);
    EXPECT_EQ(ProcFs::startStamp(1700000000, 1, 100) - ProcFs::startStamp(1700000000, 0, 100), 10000u);
    EXPECT_EQ(ProcFs::startStamp(1, 2, 0), 0u);

    test::FakeProcTree tree;
    tree.process(20, "live", 'S', 1, 250);
    tree.process(21, "zombie", 'Z', 1, 250);
    tree.process(22, "dead", 'X', 1, 250);
    const std::string root = tree.folder.path().string();
    EXPECT_EQ(ProcFs::startStamp(20, root), ProcFs::startStamp(1700000000, 250));
    // A zombie, a dead process and a missing one all read 0, the value that stands for no known
    // start.
    EXPECT_EQ(ProcFs::startStamp(21, root), 0u);
    EXPECT_EQ(ProcFs::startStamp(22, root), 0u);
    EXPECT_EQ(ProcFs::startStamp(23, root), 0u);
    EXPECT_EQ(ProcFs::startStamp(::getpid()), ProcFs::startStamp(::getpid())) << "stable for a live process";
    EXPECT_NE(ProcFs::startStamp(::getpid()), 0u);
}

TEST(JobProcessesTree, WalksLevelByLevelEachIdOnce) {
    // 2 -> 3, 4; 3 -> 5; 4 -> 6; 6 -> 2 closes a cycle.
    const JobQueue::ParentTable parents{{3, 2}, {4, 2}, {5, 3}, {6, 4}, {2, 6}, {9, 1}};
    // Without a record of the ids already seen, the cycle through 6 and 2 would never end.
    const auto tree = JobQueue::processTree(2, parents);
    ASSERT_EQ(tree.size(), 5u);
    EXPECT_EQ(tree[0], 2);
    // Sets are compared because only the order of the levels is fixed, not the order within one.
    EXPECT_EQ(std::set<std::int32_t>(tree.begin() + 1, tree.begin() + 3), (std::set<std::int32_t>{3, 4}));
    EXPECT_EQ(std::set<std::int32_t>(tree.begin() + 3, tree.end()), (std::set<std::int32_t>{5, 6}));

    // The root is listed even if the table does not know it.
    EXPECT_EQ(JobQueue::processTree(77, parents), std::vector<std::int32_t>{77});
    EXPECT_EQ(JobQueue::processTree(5, {}), std::vector<std::int32_t>{5});
}

// One recorded signal; the stamp is empty when the caller gave no start times to check against.
struct SentSignal {
    std::int32_t pid;
    int signal;
    std::optional<std::uint64_t> stamp;
    bool operator==(const SentSignal&) const = default;
};

TEST(JobProcessesTerminate, TermsDeepestFirstThenContinuesFromTheRoot) {
    std::vector<SentSignal> sent;
    JobQueue::ProcessAccess access;
    access.send = [&](std::int32_t pid, int signal, std::optional<std::uint64_t> stamp) {
        sent.push_back({pid, signal, stamp});
    };
    JobQueue::terminate({10, 11, 12}, access);
    // The list has the root first, so TERM goes through it backwards and CONT forwards. CONT
    // follows because a stopped process acts on its TERM only once it continues.
    EXPECT_EQ(sent, (std::vector<SentSignal>{{12, SIGTERM, {}}, {11, SIGTERM, {}}, {10, SIGTERM, {}},
                                             {10, SIGCONT, {}}, {11, SIGCONT, {}}, {12, SIGCONT, {}}}));
    sent.clear();
    JobQueue::terminate({}, access);
    JobQueue::terminate({0, -1, 1}, access);
    EXPECT_TRUE(sent.empty());

    // With start times, an id needs a stamp other than 0: 11 has 0 and 12 has none, so only 10 is
    // signalled, and its stamp 7 goes along for the check on sending.
    JobQueue::terminate({10, 11, 12}, JobQueue::StartTimes{{10, 7}, {11, 0}}, access);
    EXPECT_EQ(sent, (std::vector<SentSignal>{{10, SIGTERM, 7}, {10, SIGCONT, 7}}));
}

TEST(JobProcessesTerminate, AStoppedChildWakesAndActsOnItsTerm) {
    test::TempFolder folder;
    const auto marker = folder.path() / "marker";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", ("trap 'echo term > " + marker.string() + "; exit 0' TERM; while :; do sleep 0.1; done").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until exec has run, the child still bears the test program's name, so "sh" shows that the
    // shell has taken over.
    ASSERT_TRUE(test::waitUntil([&] { return ProcFs::readStat(child) && ProcFs::readStat(child)->name == "sh"; }));
    ::usleep(200000);  // the trap is set before the loop starts
    ::kill(child, SIGSTOP);
    ASSERT_TRUE(test::waitUntil([&] {
        const auto stat = ProcFs::readStat(child);
        return stat && stat->state == 'T';
    }));
    // Real signals are sent here. TERM stays pending while the child is stopped, and without the
    // CONT after it waitpid below would block.
    JobQueue::terminate({child});
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The marker is written by the trap, so it shows that the child handled its TERM and was not
    // simply killed.
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
