// ProcessSignal: only the process the caller read is signalled; replaced, ended and zombie ones are gone.
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/ProcessSignal.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vorna;
using ProcessSignal::Outcome;

/// A child of this test running `script`, killed and reaped when the test ends.
class SpawnedShell {
public:
    // posix_spawn returns its error instead of setting errno. A failure leaves the pid at -1,
    // which tests must check through pid() before they use the child.
    explicit SpawnedShell(const char* script) {
        const char* argv[] = {"/bin/sh", "-c", script, nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = -1;
        }
    }
    ~SpawnedShell() {
        // The guard matters: kill with -1 would signal every process this user may reach.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    // A copy would kill and reap the same pid a second time.
    SpawnedShell(const SpawnedShell&) = delete;
    SpawnedShell& operator=(const SpawnedShell&) = delete;

    pid_t pid() const { return pid_; }
    // WNOWAIT leaves an ended child waitable, so asking does not take the status away from reap().
    // With WNOHANG, si_pid stays 0 while the child has not ended.
    bool running() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    // Blocks until the child ends. The pid is forgotten afterwards because the kernel may give it
    // to another process, which the destructor would then kill.
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// Gives 0 when the process cannot be read.
std::uint64_t startTicks(pid_t pid) {
    const auto stat = ProcFs::readStat(pid);
    return stat ? stat->startTicks : 0;
}

TEST(ProcessSignal, SendsOnlyToTheProcessWhoseStartTicksMatch) {
    // With exec, sleep takes over the shell's pid, so the signal reaches it directly and no
    // grandchild is left behind.
    SpawnedShell child("exec sleep 60");
    ASSERT_GT(child.pid(), 0);
    const std::uint64_t ticks = startTicks(child.pid());
    ASSERT_NE(ticks, 0u);

    // Another start time means the pid now belongs to another process: it is left alone.
    EXPECT_EQ(ProcessSignal::send(child.pid(), ticks + 1, SIGKILL), Outcome::gone);
    EXPECT_TRUE(child.running());

    // Signal 0 delivers nothing; it checks that the process exists and may be signalled, so the
    // child lives on for the next step.
    EXPECT_EQ(ProcessSignal::send(child.pid(), ticks, 0), Outcome::sent);
    EXPECT_EQ(ProcessSignal::send(child.pid(), ticks, SIGTERM), Outcome::sent);
    const int status = child.reap();
    // Death by SIGTERM also shows that the earlier SIGKILL with the wrong ticks did not arrive.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(ProcessSignal, ZombiesAndEndedProcessesAreGone) {
    SpawnedShell child("exit 0");
    ASSERT_GT(child.pid(), 0);
    std::optional<ProcFs::Stat> stat;
    // Waits up to 500 times 10 ms, about 5 seconds, for the shell to end. It stays a zombie
    // because nothing has reaped it yet.
    for (int attempt = 0; attempt < 500 && !(stat && stat->state == 'Z'); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stat = ProcFs::readStat(child.pid());
    }
    ASSERT_TRUE(stat && stat->state == 'Z');
    // The ticks match here, so it is the state Z alone that makes the process gone.
    EXPECT_EQ(ProcessSignal::send(child.pid(), stat->startTicks, SIGTERM), Outcome::gone);
    // Copied first, because reap() resets the child's own pid to -1.
    const pid_t pid = child.pid();
    child.reap();
    EXPECT_EQ(ProcessSignal::send(pid, stat->startTicks, SIGTERM), Outcome::gone);
}

TEST(ProcessSignal, ReadsTheStartTicksBelowTheGivenRoot) {
    SpawnedShell child("exec sleep 60");
    ASSERT_GT(child.pid(), 0);
    const auto real = ProcFs::readStat(child.pid());
    ASSERT_TRUE(real);
    // This root is the folder above proc, unlike the root given to ProcFs, which is the proc
    // folder itself.
    test::TempFolder root;
    const auto folder = root / "proc" / std::to_string(child.pid());
    std::filesystem::create_directories(folder);
    // Each call replaces the file. The line stops at the resident pages, the least the stat parser
    // accepts, and only state and ticks vary.
    const auto writeStat = [&](char state, std::uint64_t ticks) {
        std::ofstream(folder / "stat") << child.pid() << " (sleep) " << state
                                       << " 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " << ticks << " 0 0\n";
    };
    writeStat('S', 555);
    // The real ticks do not match the 555 written below the root, so the file there decides, not
    // the live /proc.
    EXPECT_EQ(ProcessSignal::send(child.pid(), real->startTicks, 0, root.path().string()), Outcome::gone);
    EXPECT_EQ(ProcessSignal::send(child.pid(), 555, 0, root.path().string()), Outcome::sent);
    writeStat('Z', 555);
    // SIGKILL would be fatal if it got through, so the child still running proves nothing was
    // sent.
    EXPECT_EQ(ProcessSignal::send(child.pid(), 555, SIGKILL, root.path().string()), Outcome::gone);
    EXPECT_TRUE(child.running());
}

TEST(ProcessSignal, RefusesLowPidsAndSignalsTheKernelRejects) {
    // To kill, 0 means the caller's own group, -1 every process it may signal, and another
    // negative number a whole group; pid 1 is init. One of these let through would hit far more
    // than a single process.
    for (int pid : {1, 0, -1, -::getpgrp()}) {
        EXPECT_EQ(ProcessSignal::send(pid, 0, SIGTERM), Outcome::refused) << pid;
    }
    const std::uint64_t ticks = startTicks(::getpid());
    // The ticks are right, so the call gets past the identity check and the refusal comes from the
    // signal number.
    EXPECT_EQ(ProcessSignal::send(::getpid(), ticks, 1000), Outcome::refused);
}

TEST(ProcessSignal, RefusesWithoutPermission) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    SpawnedShell target("exec sleep 60");
    ASSERT_GT(target.pid(), 0);
    const std::uint64_t ticks = startTicks(target.pid());
    // A child that became another user may not signal root's process.
    const pid_t probe = ::fork();
    if (probe == 0) {
        // The group goes first: once the user is no longer root, setgid would fail.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && ProcessSignal::send(target.pid(), ticks, SIGKILL) == Outcome::refused ? 0 : 1);
    }
    ASSERT_GT(probe, 0);
    int status = 0;
    ::waitpid(probe, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The outcome alone could be wrong; the target still running shows that the SIGKILL had no
    // effect.
    EXPECT_TRUE(target.running());
}

}  // namespace
