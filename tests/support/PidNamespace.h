// PidNamespace: a test body run as the first process of a pid namespace of its own, with a /proc of its own,
// where a pid can be made to come back (ns_last_pid), for tests of what becomes of a reused pid.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

namespace vorna::test {

/// What a run gave: `ran` false with the reason no namespace could be made here (the test then skips), else the
/// body's failure text, empty when it passed.
struct PidNamespaceRun {
    bool ran = false;
    std::string text;
};

/// Runs `body` in a forked child that is pid 1 of a new pid namespace, in a private mount namespace with its
/// own /proc, so that /proc and every pid the body meets are the namespace's and no other process's pid can be
/// taken. Needs CAP_SYS_ADMIN (root); everything in the namespace ends when the run does, at the latest after
/// `seconds`.
inline PidNamespaceRun runInPidNamespace(const std::function<std::string()>& body, int seconds = 60) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return {false, std::string("pipe: ") + std::strerror(errno)};
    const pid_t outer = ::fork();
    if (outer == 0) {
        ::close(channel[0]);
        const auto report = [&channel](const std::string& text) {
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t wrote = ::write(channel[1], text.data() + done, text.size() - done);
                if (wrote <= 0) return;
                done += static_cast<std::size_t>(wrote);
            }
        };
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
            report(std::string("skip unshare(CLONE_NEWPID | CLONE_NEWNS): ") + std::strerror(errno));
            ::_exit(0);
        }
        const pid_t inner = ::fork();
        if (inner == 0) {
            // The namespace's first process: when the outer child ends, so does every process of the namespace.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                report(std::string("skip a /proc of its own: ") + std::strerror(errno));
                ::_exit(0);
            }
            if (::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0) {
                report(std::string("skip /proc/sys/kernel/ns_last_pid: ") + std::strerror(errno));
                ::_exit(0);
            }
            report("ran " + body());
            ::_exit(0);
        }
        ::waitpid(inner, nullptr, 0);
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{channel[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) == 0) {
            ::kill(outer, SIGKILL);
            said = "ran the body did not end within " + std::to_string(seconds) + " s";
            break;
        }
        char chunk[4096];
        const ssize_t got = ::read(channel[0], chunk, sizeof chunk);
        if (got <= 0) break;
        said.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    ::waitpid(outer, nullptr, 0);
    if (said.starts_with("ran ")) return {true, said.substr(4)};
    if (said.starts_with("skip ")) return {false, said.substr(5)};
    return {true, "the namespace's first process ended without a word: " + said};
}

/// The test passes when `body`, run by `runInPidNamespace`, gives no failure text; it is skipped with the reason
/// where no such namespace can be made.
inline void expectInPidNamespace(const std::function<std::string()>& body) {
    const auto run = runInPidNamespace(body);
    if (!run.ran) GTEST_SKIP() << "no pid namespace of our own: " << run.text;
    EXPECT_EQ(run.text, "");
}

/// In a namespace of `runInPidNamespace`: forks a child at the pid `wanted` (which must be free), running `child`
/// and then exiting; -1 when the kernel gave another pid (the child is then killed and reaped).
inline pid_t forkAtPid(pid_t wanted, const std::function<void()>& child) {
    const int file = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (file < 0) return -1;
    const std::string last = std::to_string(wanted - 1);
    const bool set = ::write(file, last.data(), last.size()) == static_cast<ssize_t>(last.size());
    ::close(file);
    if (!set) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        child();
        ::_exit(0);
    }
    if (pid == wanted) return pid;
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return -1;
}

}  // namespace vorna::test
