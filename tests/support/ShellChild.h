// ShellChild: a real /bin/sh child running a script in a process group of its own, for tests that act on
// live process trees.
#pragma once

#include "tests/support/WaitUntil.h"

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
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

    /// How the child ended after `signal` was sent to it alone.
    struct Ending {
        int status = 0;  ///< as waitpid gives it; 0 when it could not be signalled or reaped
        std::chrono::steady_clock::duration took{};
    };
    /// Sends `signal` to the child alone and waits for it to end, however long that takes, and reaps it.
    Ending endedBy(int signal) {
        Ending ending;
        if (::kill(pid, signal) != 0) return ending;
        const auto signalled = std::chrono::steady_clock::now();
        const pid_t reaping = std::exchange(pid, -1);
        if (::waitpid(reaping, &ending.status, 0) != reaping) ending.status = 0;
        ending.took = std::chrono::steady_clock::now() - signalled;
        return ending;
    }
};

}  // namespace vorna::test
