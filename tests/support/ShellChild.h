// ShellChild: a real /bin/sh child running a script in a process group of its own, for tests that act on
// live process trees.
#pragma once

#include "tests/support/WaitUntil.h"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vorna::test {

/// Killed with its group and reaped when the test ends.
struct ShellChild {
    pid_t pid = -1;
    explicit ShellChild(const std::string& script) {
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ShellChild() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ShellChild(const ShellChild&) = delete;
    ShellChild& operator=(const ShellChild&) = delete;
    /// Waits until the child has ended and reaps it.
    bool reaped() {
        return waitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }) && (pid = -1, true);
    }
};

}  // namespace vorna::test
