// ProcessRoster: a live child read once, kept while a zombie and dropped once reaped; a copy of /proc, read at
// every call, where a pid taken by another process is read afresh.
#include "VornaCore/process/ProcessRoster.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/process/ProcessTable.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

/// A forked child that names itself "roster-first", and "roster-second" when told through its pipe.
class RosterChild {
public:
    RosterChild() {
        if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            char byte = 0;
            ::prctl(PR_SET_NAME, "roster-first");
            (void)::write(fromChild_[1], "1", 1);
            (void)::read(toChild_[0], &byte, 1);
            ::prctl(PR_SET_NAME, "roster-second");
            (void)::write(fromChild_[1], "2", 1);
            // The child stays here until a signal ends it, so it never returns into the test
            // program's code.
            for (;;) ::pause();
        }
        // Waits until the child has taken its first name; a roster read before that could see the
        // name inherited from the test program.
        awaitReply();
    }
    ~RosterChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {toChild_[0], toChild_[1], fromChild_[0], fromChild_[1]}) ::close(fd);
    }
    pid_t pid() const { return pid_; }
    void rename() {
        (void)::write(toChild_[1], "x", 1);
        // Returns only once the new name is set, so the test can rely on it at once.
        awaitReply();
    }
    /// Killed and left unreaped: a zombie.
    void kill() {
        ::kill(pid_, SIGKILL);
        // A signal takes effect some time after kill() returns, so the state is polled, for about
        // two seconds at most.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const auto stat = ProcFs::readStat(pid_);
            if (stat && stat->state == 'Z') return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void reap() {
        ::waitpid(pid_, nullptr, 0);
        // Once reaped, the pid may go to another process; -1 keeps the destructor from signalling
        // it.
        pid_ = -1;
    }

private:
    void awaitReply() {
        char byte = 0;
        (void)::read(fromChild_[0], &byte, 1);
    }

    // Index 0 is the reading end and 1 the writing end, as pipe() fills them.
    int toChild_[2] = {-1, -1};
    int fromChild_[2] = {-1, -1};
    pid_t pid_ = -1;
};

/// The roster's update, keyed by pid.
std::map<std::int32_t, ProcessReading> rosterUpdate(ProcessRoster& roster) {
    std::map<std::int32_t, ProcessReading> readings;
    // Copies each reading, so a map taken earlier keeps its values through later updates.
    for (const ProcessReading* reading : roster.update()) readings.emplace(reading->pid, *reading);
    return readings;
}

TEST(ProcessRoster, ALiveProcessIsReadOnceKeptAsAZombieAndDroppedOnceReaped) {
    test::TempFolder folder;
    RosterChild child;
    ASSERT_GT(child.pid(), 0);
    ProcessTable table(ProcessTable::Options{.store = folder / "store"});
    ProcessRoster roster(table);

    const auto first = rosterUpdate(roster);
    ASSERT_TRUE(first.contains(child.pid()));
    EXPECT_EQ(first.at(child.pid()).name, "roster-first");
    EXPECT_EQ(first.at(child.pid()).ppid, ::getpid());
    EXPECT_EQ(first.at(child.pid()).uid, ::geteuid());
    EXPECT_TRUE(first.contains(::getpid()));

    child.rename();
    // The table, asked directly, sees the new name. This proves that the rename happened and that
    // the old name below comes from the reading the roster kept.
    EXPECT_EQ(table.basic(child.pid())->name, "roster-second");
    EXPECT_EQ(rosterUpdate(roster).at(child.pid()).name, "roster-first");

    child.kill();
    // A zombie keeps its /proc entry until its parent waits for it, so it still counts as present,
    // under its first name.
    ASSERT_TRUE(rosterUpdate(roster).contains(child.pid()));
    EXPECT_EQ(rosterUpdate(roster).at(child.pid()).name, "roster-first");

    // Taken before reaping, which resets the child's pid to -1.
    const pid_t gone = child.pid();
    child.reap();
    EXPECT_FALSE(rosterUpdate(roster).contains(gone));
}

TEST(ProcessRoster, OverACopyOfProcAPidTakenByAnotherProcessIsReadAfresh) {
    test::TempFolder folder;
    const fs::path tree = folder / "tree";
    // A private copy, since the test rewrites it. Links are copied as links, not followed to their
    // targets.
    fs::copy(VORNA_FIXTURES_DIR "/process/desktop", tree, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ProcessTable table(ProcessTable::Options{.root = tree.string(), .store = folder / "store"});
    ProcessRoster roster(table);

    const auto first = rosterUpdate(roster);
    std::vector<std::int32_t> pids;
    for (const auto& [pid, reading] : first) pids.push_back(pid);
    EXPECT_EQ(pids, (std::vector<std::int32_t>{100, 200, 300, 301, 400, 600, 700, 800}));  // 500 is unreadable
    const auto firstStart = first.at(100).startTime;
    // The name itself holds parentheses, so in the stat line it runs to the last closing one, not
    // the first.
    EXPECT_EQ(first.at(100).name, "tool) (x y");

    // Pid 100 now belongs to a process started later, under another name; pid 300 has ended.
    std::ofstream(tree / "proc/100/stat", std::ios::trunc)
        << "100 (newcomer) S 1 100 100 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 99999 100 5\n";
    fs::remove_all(tree / "proc/300");
    const auto second = rosterUpdate(roster);
    EXPECT_FALSE(second.contains(300));
    ASSERT_TRUE(second.contains(100));
    EXPECT_EQ(second.at(100).name, "newcomer");
    // The new stat line gives 99999 start ticks where the fixture had 12345. The start time is
    // what tells the two holders of pid 100 apart.
    EXPECT_NE(second.at(100).startTime, firstStart);

    // With the whole folder gone, the roster must come back empty rather than return the readings
    // it kept.
    fs::remove_all(tree / "proc");
    EXPECT_TRUE(rosterUpdate(roster).empty());
}

}  // namespace
