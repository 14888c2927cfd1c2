// The guard's give-backs when a pid it stopped or slowed has come back as another process, in a pid namespace of
// the test's own: the undo, the owner's continue and a record of the older form without start ticks leave the
// newcomer (a job its user stopped, a process its user put at idle priority) as it is.
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/guard/IoPriority.h"
#include "VornaCore/guard/LinuxProcessControl.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "tests/support/PidNamespace.h"
#include "tests/support/StoppedSleep.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vorna {
namespace {

using namespace std::chrono_literals;

std::uint64_t reuseTicks(pid_t pid) { return ProcFs::readStat(pid).value().startTicks; }

void sleepForever() {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
}

/// A sleep in the namespace; `at` names the pid it must get (0: any).
pid_t reuseSleeper(pid_t at = 0) {
    if (at > 0) return test::forkAtPid(at, sleepForever);
    const pid_t pid = ::fork();
    if (pid == 0) sleepForever();
    // Seen in /proc before anyone reads its start.
    test::waitUntil([pid] { return test::processState(pid) != '?'; });
    return pid;
}

void reuseEnd(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool reuseHeldIn(pid_t pid, char state) {
    test::waitUntil([&] { return test::processState(pid) == state; }, 2s);
    // What a signal would change has had the time to show.
    std::this_thread::sleep_for(50ms);
    return test::processState(pid) == state;
}

/// A sleep stopped as the guard stops one, ended, and its pid taken by a new sleep that its user stopped with
/// Ctrl-Z; the guard's record names the first one (with its start ticks unless `olderForm`).
struct ReusedStop {
    pid_t pid = -1;
    std::uint64_t firstTicks = 0;
    std::string failure;

    ReusedStop(OverloadGuard& guard, Date since, bool olderForm) {
        const pid_t first = reuseSleeper();
        firstTicks = reuseTicks(first);
        ::kill(first, SIGSTOP);
        guard.paused.push_back({first, "sleep", {first}, 1 << 30, since});
        if (!olderForm) {
            if (!guard.startTicks) guard.startTicks.emplace();
            (*guard.startTicks)[first] = firstTicks;
        }
        reuseEnd(first);
        // One clock tick at least, so that the newcomer's start differs.
        std::this_thread::sleep_for(30ms);
        pid = reuseSleeper(first);
        if (pid != first) {
            failure = "pid " + std::to_string(first) + " did not come back";
            return;
        }
        ::kill(pid, SIGSTOP);
        if (!reuseHeldIn(pid, 'T')) failure = "the newcomer did not stop";
    }
};

/// A slowing guard's record with a tree whose pid came back, on a store of its own.
struct ReuseBed {
    test::TempFolder store;
    LinuxProcessControl control;
    OverloadGuard guard = [] {
        OverloadGuard slowing;
        slowing.slowing = true;
        return slowing;
    }();
    ReusedStop stopped{guard, Date::now(), false};
};

TEST(GuardPidReuse, UndoLeavesTheNewcomersAtAReusedPidAsTheyAre) {
    test::expectInPidNamespace([]() -> std::string {
        ReuseBed bed;
        auto& [store, control, guard, stopped] = bed;
        if (!stopped.failure.empty()) return stopped.failure;

        // A slowed process whose pid comes back as one its user put at idle priority.
        const pid_t slowed = reuseSleeper();
        guard.demoted = {slowed};
        guard.demotedAt = std::map<std::int32_t, Date>{{slowed, Date::now()}};
        (*guard.startTicks)[slowed] = reuseTicks(slowed);
        control.demote(slowed, reuseTicks(slowed));
        reuseEnd(slowed);
        std::this_thread::sleep_for(30ms);
        const pid_t idle = reuseSleeper(slowed);
        if (idle != slowed) return "pid " + std::to_string(slowed) + " did not come back";
        const sched_param none{};
        if (::sched_setscheduler(idle, SCHED_IDLE, &none) != 0 || !IoPriority::set(idle, IoPriority::idle)) {
            return "the newcomer could not be put at idle priority";
        }
        guard.save(store.path());

        const auto undone = OverloadGuard::undoSaved(control, store.path());
        std::string failure;
        if (!reuseHeldIn(stopped.pid, 'T')) failure += "the undo continued the user's stopped job; ";
        if (::sched_getscheduler(idle) != SCHED_IDLE || IoPriority::classOf(idle) != IoPriority::idle) {
            failure += "the undo took the user's idle process out of idle priority; ";
        }
        if (!undone.guard || !undone.guard->paused.empty() || !undone.guard->demoted.empty()) {
            failure += "the undo did not see that the processes it named have ended; ";
        }
        reuseEnd(stopped.pid);
        reuseEnd(idle);
        return failure;
    });
}

TEST(GuardPidReuse, TheOwnersContinueFindsNoTreeWhenItsPidCameBack) {
    test::expectInPidNamespace([]() -> std::string {
        ReuseBed bed;
        auto& [store, control, guard, stopped] = bed;
        if (!stopped.failure.empty()) return stopped.failure;
        guard.save(store.path());

        const auto resumed = OverloadGuard::resumeSaved(stopped.pid, control, Date::now(), store.path());
        std::string failure;
        if (!reuseHeldIn(stopped.pid, 'T')) failure += "the owner's continue continued the user's stopped job; ";
        if (!resumed.step.resume.empty()) failure += "the owner's continue reported a tree that has ended; ";
        reuseEnd(stopped.pid);
        return failure;
    });
}

TEST(GuardPidReuse, AnOlderRecordIsGivenBackOnlyToProcessesStartedBeforeItsStop) {
    test::expectInPidNamespace([]() -> std::string {
        test::TempFolder store;
        LinuxProcessControl control;
        // A tree stopped by the guard whose process is still the one it stopped...
        const pid_t kept = reuseSleeper();
        ::kill(kept, SIGSTOP);
        std::this_thread::sleep_for(30ms);
        const Date since = Date::now();
        std::this_thread::sleep_for(30ms);
        OverloadGuard guard;
        guard.slowing = true;
        guard.paused.push_back({kept, "sleep", {kept}, 1 << 30, since});
        // ...and one whose pid another process took after the stop.
        ReusedStop stopped(guard, since, true);
        if (!stopped.failure.empty()) return stopped.failure;
        guard.save(store.path());

        const auto undone = OverloadGuard::undoSaved(control, store.path());
        std::string failure;
        if (!reuseHeldIn(stopped.pid, 'T')) failure += "the undo continued the user's job at a reused pid; ";
        if (reuseHeldIn(kept, 'T')) failure += "the undo left the guard's own stopped process stopped; ";
        reuseEnd(stopped.pid);
        reuseEnd(kept);
        return failure;
    });
}

}  // namespace
}  // namespace vorna
