// LinuxProcessControl on real children: stopping and continuing a tree of sleeps, ids that name process groups,
// reused pids, undoing a saved record, and both halves of background priority with and without CAP_SYS_NICE.
#include "VornaCore/guard/LinuxProcessControl.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/guard/IoPriority.h"
#include "tests/guard/GuardTestKit.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

// Drives LinuxProcessControl against live child processes and judges the outcome by what the
// kernel reports: the state letter and start ticks from /proc, the scheduling policy and the I/O
// class. ControlTree and ControlThreads start the targets and kill them in their destructors,
// while controlForked runs a body that could stop or restrict its own process in a child and hands
// back an exit status. The signal tests put pids and start ticks into an OverloadGuard::Step and
// pass it to OverloadGuard::apply; the priority tests call the control directly. A signal takes
// effect some time after it is sent, so expected states are polled with waitUntil.
extern char** environ;

namespace vorna {
namespace {

using namespace std::chrono_literals;

// A pid that cannot be read gives '?', which equals no state the tests ask for: such a process
// fails allIn('T') but passes noneIn('T').
char controlState(int pid) {
    const auto stat = ProcFs::readStat(pid);
    return stat ? stat->state : '?';
}

// The result of readStat is dereferenced unchecked, so the pid must still be in /proc. A child
// that has not been waited for meets this even after it dies.
std::uint64_t controlTicks(int pid) { return ProcFs::readStat(pid)->startTicks; }

/// `sh -c 'sleep 60 & sleep 60 & wait'`: a shell and its two sleeps, all killed at the end.
struct ControlTree {
    pid_t shell = -1;
    // pids[0] is the shell and pids[1] and pids[2] are its sleeps, in the order the listing gave
    // them. Tests rely on these positions.
    std::vector<std::int32_t> pids;

    ControlTree() {
        // posix_spawn wants an array of non-const char pointers ending in null, so the words live
        // in mutable strings that must outlast the call.
        std::vector<std::string> words = {"/bin/sh", "-c", "sleep 60 & sleep 60 & wait"};
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, argv.data(), environ);
        const bool started = test::waitUntil([&] {
            // Rebuilt on each try, so a retry adds no duplicates. A child the shell has just
            // forked still carries the shell's name; matching "sleep" therefore also waits until
            // it has executed the new program.
            pids = {shell};
            for (const int pid : ProcFs::listPids().value_or(std::vector<int>{})) {
                const auto stat = ProcFs::readStat(pid);
                if (stat && stat->ppid == shell && stat->name == "sleep") pids.push_back(pid);
            }
            return pids.size() == 3;
        });
        EXPECT_TRUE(started);
    }
    ~ControlTree() {
        // Only the shell can be waited for below: the sleeps are its children, not the test's, and
        // pass to another parent once it is gone.
        for (const auto pid : pids) {
            ::kill(pid, SIGKILL);
            ::kill(pid, SIGCONT);
        }
        ::waitpid(shell, nullptr, 0);
    }
    std::map<std::int32_t, std::uint64_t> ticks() const {
        std::map<std::int32_t, std::uint64_t> map;
        for (const auto pid : pids) map[pid] = controlTicks(pid);
        return map;
    }
    bool allIn(char state) const {
        return std::all_of(pids.begin(), pids.end(), [state](int pid) { return controlState(pid) == state; });
    }
    bool noneIn(char state) const {
        return std::none_of(pids.begin(), pids.end(), [state](int pid) { return controlState(pid) == state; });
    }
};

/// Runs `body` in a forked child with its own process group and gives its exit status, or -1 when it stopped,
/// was killed by a signal, or did not end within 30 s (then it is killed).
int controlForked(const std::function<int()>& body) {
    // The child leaves through _exit, so it runs neither the destructors of objects copied from
    // the parent nor the tests that follow.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::_exit(body());
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        int status = 0;
        // WUNTRACED makes waitpid report a child that was stopped, which would otherwise look like
        // one still running. WNOHANG returns at once, so the deadline is checked on every round.
        const pid_t done = ::waitpid(child, &status, WNOHANG | WUNTRACED);
        if (done == child && WIFEXITED(status)) return WEXITSTATUS(status);
        // A normal exit has already returned, so a match here means the child stopped or died from
        // a signal.
        if (done == child || std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::kill(child, SIGCONT);
            ::waitpid(child, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// The task directory holds one entry per thread, the main thread included, whose id equals the
// pid. The iterator throws if the process is gone.
std::vector<pid_t> controlThreads(pid_t pid) {
    std::vector<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        threads.push_back(std::stoi(entry.path().filename().string()));
    }
    return threads;
}

/// A forked child with three threads that sleep until killed.
struct ControlThreads {
    pid_t pid = -1;
    ControlThreads() {
        pid = ::fork();
        if (pid == 0) {
            // The main thread blocks in pause and the process ends by SIGKILL, so these joinable
            // thread objects are not destroyed, which would call std::terminate.
            std::thread a([] { ::pause(); });
            std::thread b([] { ::pause(); });
            ::pause();
            ::_exit(0);
        }
        // Three is the main thread plus a and b. Waiting for all of them keeps a late thread from
        // being missed by a demote.
        EXPECT_TRUE(test::waitUntil([&] { return controlThreads(pid).size() == 3; }));
    }
    ~ControlThreads() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST(LinuxProcessControl, StopsAndContinuesAWholeTree) {
    ControlTree tree;
    LinuxProcessControl control;
    OverloadGuard::Step pause;
    pause.pause = tree.pids;
    pause.startTicks = tree.ticks();
    OverloadGuard::apply(pause, control);
    EXPECT_TRUE(test::waitUntil([&] { return tree.allIn('T'); }));

    OverloadGuard::Step resume;
    resume.resume = tree.pids;
    resume.startTicks = tree.ticks();
    OverloadGuard::apply(resume, control);
    EXPECT_TRUE(test::waitUntil([&] { return tree.noneIn('T'); }));

    // One pid in both lists ends up running, because apply sends the stops before the continues.
    OverloadGuard::Step both;
    both.pause = {tree.pids[1]};
    both.resume = {tree.pids[1]};
    both.startTicks = tree.ticks();
    OverloadGuard::apply(both, control);
    // That something does not happen cannot be polled for, so a fixed pause gives a wrong stop
    // time to show.
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(controlState(tree.pids[1]), 'T');
}

TEST(LinuxProcessControl, AChangedStartGetsNoSignal) {
    ControlTree tree;
    LinuxProcessControl control;
    auto ticks = tree.ticks();
    // One tick off makes the recorded process a different one from the live holder of the pid.
    ticks[tree.pids[1]] += 1;
    OverloadGuard::Step pause;
    pause.pause = tree.pids;
    pause.demote = {tree.pids[1]};
    pause.startTicks = ticks;
    OverloadGuard::apply(pause, control);
    // pids[2] comes after the altered pid in the list, so its stop shows that apply went past the
    // mismatch instead of ending there.
    EXPECT_TRUE(test::waitUntil([&] { return controlState(tree.pids[2]) == 'T'; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(controlState(tree.pids[1]), 'T');
    EXPECT_NE(IoPriority::classOf(tree.pids[1]), IoPriority::idle);
}

TEST(LinuxProcessControl, IdsThatNameGroupsReachNoProcess) {
    // In a child of its own group: a stop sent to group 0 or to -1 would stop the child itself.
    const int status = controlForked([] {
        LinuxProcessControl control;
        OverloadGuard::Step step;
        for (auto* list : {&step.demote, &step.restore, &step.pause, &step.resume}) *list = {0, -1};
        // Both ids get ticks, so it is the id itself that has to be refused, not a missing entry.
        step.startTicks = {{0, 0}, {-1, 0}};
        OverloadGuard::apply(step, control);
        // The same ids go straight to the control, which must refuse them without the filtering in
        // apply.
        control.stop(0, 0);
        control.stop(-1, 0);
        control.resume(-1, 0);
        control.demote(0, 0);
        control.restore(0, 0);
        const bool untouched = ::sched_getscheduler(0) == SCHED_OTHER && IoPriority::classOf(0) != IoPriority::idle;
        return untouched ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST(LinuxProcessControl, UndoOfASavedRecordContinuesItsTrees) {
    ControlTree tree;
    test::TempFolder store;
    LinuxProcessControl control;
    OverloadGuard::Step pause;
    pause.pause = tree.pids;
    pause.startTicks = tree.ticks();
    OverloadGuard::apply(pause, control);
    // Without this the later noneIn('T') could pass on a tree that was never stopped.
    ASSERT_TRUE(test::waitUntil([&] { return tree.allIn('T'); }));
    OverloadGuard guard;
    guard.slowing = true;
    guard.paused = {{tree.shell, "sh", tree.pids, 1, Date::now()}};
    guard.startTicks = tree.ticks();
    guard.save(store.path());
    EXPECT_TRUE(OverloadGuard::undoSaved(control, store.path()).guard);
    EXPECT_TRUE(test::waitUntil([&] { return tree.noneIn('T'); }));
    EXPECT_FALSE(std::filesystem::exists(store / OverloadGuard::fileName));
}

TEST(LinuxProcessControl, DemotesEveryThreadAndRestoresIt) {
    if (!LinuxProcessControl::hasSysNice()) GTEST_SKIP() << "needs CAP_SYS_NICE";
    ControlThreads child;
    LinuxProcessControl control;
    EXPECT_TRUE(control.canDemoteCpu(child.pid));
    control.demote(child.pid, controlTicks(child.pid));
    // Linux keeps the scheduling policy and I/O class per thread, so checking the pid alone would
    // cover just the main thread.
    for (const pid_t tid : controlThreads(child.pid)) {
        EXPECT_EQ(::sched_getscheduler(tid), SCHED_IDLE) << tid;
        EXPECT_EQ(IoPriority::classOf(tid), IoPriority::idle) << tid;
    }
    control.restore(child.pid, controlTicks(child.pid));
    for (const pid_t tid : controlThreads(child.pid)) {
        EXPECT_EQ(::sched_getscheduler(tid), SCHED_OTHER) << tid;
        EXPECT_NE(IoPriority::classOf(tid), IoPriority::idle) << tid;
    }
}

TEST(LinuxProcessControl, WithoutSysNiceTheCpuHalfIsLeftWhereItCouldNotBeUndone) {
    if (!LinuxProcessControl::hasSysNice()) GTEST_SKIP() << "needs CAP_SYS_NICE to drop it";
    const int status = controlForked([] {
        // Leaving SCHED_IDLE is also allowed by RLIMIT_NICE, where a limit r permits nice values
        // down to 20 - r. Returning to nice 0 needs at least 20, so zero closes that way too.
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NICE, &none) != 0) return 10;
        // Dropped before the target starts: the kernel lets a caller without CAP_SYS_NICE change the priorities
        // only of processes whose capabilities are a subset of its own, as an ordinary user's are.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 splits the capabilities over two 32-bit words. CAP_SYS_NICE is number 23, so
        // it sits in word 0 at bit 23; the other bits go back as capget read them.
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0) return 11;
        data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
        data[CAP_TO_INDEX(CAP_SYS_NICE)].permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
        // Codes 10 to 12 report a failed setup, 13 to 16 a failed expectation, so the status names
        // the step.
        if (::syscall(SYS_capset, &header, data) != 0 || LinuxProcessControl::hasSysNice()) return 12;
        const pid_t target = ::fork();
        if (target == 0) {
            ::pause();
            ::_exit(0);
        }
        // Each return from here on goes through finish, because the _exit in controlForked runs no
        // destructor that could end the target.
        const auto finish = [target](int code) {
            ::kill(target, SIGKILL);
            ::waitpid(target, nullptr, 0);
            return code;
        };
        // Let the target exist in /proc before acting on it.
        for (int tries = 0; tries < 1000 && !ProcFs::readStat(target); ++tries) ::usleep(1000);
        LinuxProcessControl control;
        if (control.canDemoteCpu(target)) return finish(13);
        control.demote(target, controlTicks(target));
        if (::sched_getscheduler(target) != SCHED_OTHER) return finish(14);
        // The I/O half is still applied when the CPU half is refused, since it can be taken back
        // without the capability, as the restore below shows.
        if (IoPriority::classOf(target) != IoPriority::idle) return finish(15);
        control.restore(target, controlTicks(target));
        if (IoPriority::classOf(target) == IoPriority::idle) return finish(16);
        return finish(0);
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vorna
