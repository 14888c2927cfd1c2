// StoppedSleep: a real sleep of the test stopped with SIGSTOP, as the overload guard stops a process, and the
// state letter of any process, for tests of what continues it.
#pragma once

#include "VornaCore/base/ProcFs.h"
#include "tests/support/ShellChild.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <csignal>

namespace vorna::test {

/// The state letter of a process ("S", "T", "Z"); '?' when it cannot be read.
inline char processState(pid_t pid) {
    const auto stat = ProcFs::readStat(pid);
    return stat ? stat->state : '?';
}

/// Killed with its group and reaped when the test ends.
struct StoppedSleep : ShellChild {
    StoppedSleep() : ShellChild("exec sleep 60") {
        waitUntil([this] { return state() == 'S'; });
        ::kill(pid, SIGSTOP);
        waitUntil([this] { return state() == 'T'; });
    }
    char state() const { return processState(pid); }
    /// Sleeping again, soon after whatever continued it.
    bool continued() const { return waitUntil([this] { return state() == 'S'; }, std::chrono::seconds(2)); }
};

}  // namespace vorna::test
