// ChildProcess: large output, deadlines over a whole process group, start failures, and the detached start.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/ProcessSignal.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace vorna;
using ChildProcess::Command;
using ChildProcess::RunOptions;

// Runs real shell scripts through ChildProcess and checks what comes back: output, exit status or
// signal, deadline and start failure. This helper builds nearly every command; the word `sh` after
// the script fills $0, so the first extra argument is $1. Tests about processes that outlive or
// escape a call look into /proc, where isGone treats a zombie as ended, and childrenOfThisProcess
// shows whether anything was left unreaped.
Command shell(const std::string& script, std::vector<std::string> extra = {}) {
    Command command{"/bin/sh", {"-c", script, "sh"}};
    command.arguments.insert(command.arguments.end(), extra.begin(), extra.end());
    return command;
}

using vorna::test::waitUntil;

/// Ended, or a zombie waiting for init to reap it.
bool isGone(int pid) {
    const auto stat = ProcFs::readStat(pid);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

// A child that ended but was not reaped stays in /proc as a zombie with this process as its
// parent, so an empty list also shows that nothing waits to be reaped. A process that vanishes
// between the listing and its readStat is skipped.
std::vector<int> childrenOfThisProcess() {
    std::vector<int> children;
    for (int pid : ProcFs::listPids().value_or(std::vector<int>{})) {
        const auto stat = ProcFs::readStat(pid);
        if (stat && stat->ppid == ::getpid()) {
            children.push_back(pid);
        }
    }
    return children;
}

TEST(ChildProcess, DrainsTenMegabytesOnBothStreamsAtOnce) {
    constexpr std::size_t size = 10 * 1024 * 1024;
    // The two writers run side by side and each sends far more than a pipe holds. Reading one
    // stream to its end before the other would leave a writer blocked and the shell's `wait`
    // hanging.
    const auto outcome = ChildProcess::run(shell(
        "yes out | head -c \"$1\" & yes err | head -c \"$1\" >&2; wait", {std::to_string(size)}));
    ASSERT_TRUE(outcome.started) << outcome.failure;
    EXPECT_EQ(outcome.exitStatus, 0);
    // Every byte in its place, past the busy pipe's widening and the large output's moves.
    std::string out;
    std::string err;
    // Each line has 4 bytes and 10485760 divides by 4, so the loop stops at exactly `size` after
    // 2621440 lines.
    while (out.size() < size) {
        out += "out\n";
        err += "err\n";
    }
    out.resize(size);
    err.resize(size);
    // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of text on a
    // mismatch.
    EXPECT_TRUE(outcome.standardOutput == out);
    EXPECT_TRUE(outcome.standardError == err);
}

TEST(ChildProcess, KeepsOnlyTheLimitOfEachStreamAndDrainsTheRest) {
    constexpr std::size_t size = 3 * 1024 * 1024;
    const auto cut = ChildProcess::run(shell("yes out | head -c \"$1\"; echo short >&2", {std::to_string(size)}),
                                       {.outputLimit = 1000});
    EXPECT_EQ(cut.exitStatus, 0);
    EXPECT_EQ(cut.standardOutput.size(), 1000u);
    EXPECT_EQ(cut.standardOutput.substr(0, 8), "out\nout\n");
    EXPECT_EQ(cut.standardError, "short\n");
    // The flag is set although only standard output went over the limit and standard error was
    // kept whole.
    EXPECT_TRUE(cut.outputCut);
    // 5242883 leaves a remainder of 3 when divided by the 4 bytes of a line, so the kept text must
    // end in `out` without its newline. That shows the cut falls on the exact byte.
    constexpr std::size_t large = 5 * 1024 * 1024 + 3;
    const auto largeCut = ChildProcess::run(shell("yes out | head -c \"$1\"", {std::to_string(2 * large)}),
                                            {.outputLimit = large});
    EXPECT_EQ(largeCut.standardOutput.size(), large);
    EXPECT_EQ(largeCut.standardOutput.substr(large - 7), "out\nout");
    EXPECT_TRUE(largeCut.outputCut);
    // Output of exactly the limit, 4 bytes here, is complete and does not count as cut.
    const auto whole = ChildProcess::run(shell("printf 1234"), {.outputLimit = 4});
    EXPECT_EQ(whole.standardOutput, "1234");
    EXPECT_FALSE(whole.outputCut);
}

TEST(ChildProcess, RoutesStandardErrorApartIntoTheOutputOrNowhere) {
    const Command interleaved = shell("echo one; echo two >&2; echo three");
    const auto captured = ChildProcess::run(interleaved);
    EXPECT_EQ(captured.standardOutput, "one\nthree\n");
    EXPECT_EQ(captured.standardError, "two\n");
    const auto merged = ChildProcess::run(interleaved, {.standardError = ChildProcess::ErrorStream::merged});
    // The order of the three lines survives only if both streams write into the same pipe; two
    // pipes read apart could not tell where `two` belongs.
    EXPECT_EQ(merged.standardOutput, "one\ntwo\nthree\n");
    EXPECT_EQ(merged.standardError, "");

    constexpr std::size_t size = 10 * 1024 * 1024;
    const auto discarded = ChildProcess::run(shell("yes err | head -c \"$1\" >&2; echo done", {std::to_string(size)}),
                                             {.standardError = ChildProcess::ErrorStream::discarded});
    EXPECT_EQ(discarded.exitStatus, 0);
    EXPECT_EQ(discarded.standardOutput, "done\n");
    EXPECT_EQ(discarded.standardError, "");
}

TEST(ChildProcess, NamesTheErrnoOfAStartTheSystemRefused) {
    EXPECT_EQ(ChildProcess::run({"/nonexistent/program"}).startErrno, ENOENT);
    // A relative program is turned down before the system is asked, so there is no errno to
    // report. In the next line the program did start, and its exit status of 3 is not a start
    // error either.
    EXPECT_EQ(ChildProcess::run({"sh"}).startErrno, 0);
    EXPECT_EQ(ChildProcess::run(shell("exit 3")).startErrno, 0);
}

TEST(ChildProcess, FeedsLargeInputWhileReadingOutput) {
    std::string input(10 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The repeating alphabet makes a lost or misplaced block visible, unless it moved by a
        // multiple of 26 bytes.
        input[i] = static_cast<char>('a' + i % 26);
    }
    RunOptions options;
    options.input = input;
    // cat writes back while it is still being fed. If all input were written before any output was
    // read, both pipes would fill and each side would wait for the other.
    const auto echoed = ChildProcess::run(Command{"/bin/sh", {"-c", "cat"}}, options);
    EXPECT_EQ(echoed.exitStatus, 0);
    EXPECT_TRUE(echoed.standardOutput == input);

    // A child that stops reading early must not take us down with SIGPIPE.
    const auto early = ChildProcess::run(shell("head -c 5"), options);
    EXPECT_EQ(early.exitStatus, 0);
    EXPECT_EQ(early.standardOutput, "abcde");
    sigset_t pending;
    ::sigpending(&pending);
    // A SIGPIPE that was merely blocked during the write would still be pending on this thread and
    // would strike once unblocked.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcess, EndsTheWholeGroupAtTheDeadlineEvenWhenSigtermIsIgnored) {
    RunOptions options;
    options.timeout = 0.5;
    options.grace = 0.3;
    // Ignored signals stay ignored across exec, so the grandchild ignores SIGTERM too.
    const auto outcome = ChildProcess::run(shell("trap '' TERM; sleep 60 & echo $$ $!; wait"), options);
    ASSERT_TRUE(outcome.started) << outcome.failure;
    EXPECT_TRUE(outcome.deadlineHit);
    // SIGTERM at the deadline has no effect here, so the shell ends only by the SIGKILL that
    // follows the grace of 0.3.
    EXPECT_EQ(outcome.signal, SIGKILL);
    EXPECT_FALSE(outcome.exitStatus);
    int child = 0;
    int grandchild = 0;
    // The script printed the shell's own pid and then that of its background sleep. A failed parse
    // leaves 0, which the checks for more than 1 catch before the pids are used.
    std::istringstream(outcome.standardOutput) >> child >> grandchild;
    ASSERT_GT(child, 1);
    ASSERT_GT(grandchild, 1);
    EXPECT_TRUE(isGone(child));
    // The shell was reaped by run itself, but the grandchild passes to another parent and may take
    // a moment to disappear, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return isGone(grandchild); }));

    const auto polite = ChildProcess::run(shell("sleep 60; echo never"), options);
    EXPECT_TRUE(polite.deadlineHit);
    // This shell does not ignore SIGTERM, so it dies from the first signal and SIGKILL is never
    // its cause of death.
    EXPECT_EQ(polite.signal, SIGTERM);
    EXPECT_FALSE(polite.succeeded());
}

TEST(ChildProcess, StopsReadingWhenALeftBehindProcessHoldsThePipe) {
    RunOptions options;
    options.grace = 0.2;
    // The shell exits at once, but its background sleep has inherited standard output, so the pipe
    // reaches no end of file for 60 seconds. The run has to give up reading after the grace
    // instead.
    const auto outcome = ChildProcess::run(shell("sleep 60 & echo $!"), options);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_FALSE(outcome.deadlineHit);
    const int leftBehind = std::stoi(outcome.standardOutput);
    // With no deadline hit the group is not signalled, so the sleep is still alive and the test
    // must kill it itself.
    EXPECT_FALSE(isGone(leftBehind));
    ::kill(leftBehind, SIGKILL);
}

TEST(ChildProcess, ReportsExitStatusAndSignal) {
    struct Case {
        const char* script;
        std::optional<int> exitStatus;
        std::optional<int> signal;
    };
    for (const Case& each : {Case{"exit 0", 0, {}}, Case{"exit 3", 3, {}}, Case{"kill -USR1 $$", {}, SIGUSR1},
                             Case{"echo out; echo err >&2; exit 1", 1, {}}}) {
        const auto outcome = ChildProcess::run(shell(each.script));
        EXPECT_TRUE(outcome.started) << each.script;
        EXPECT_EQ(outcome.exitStatus, each.exitStatus) << each.script;
        EXPECT_EQ(outcome.signal, each.signal) << each.script;
        // An empty optional never equals 0, so the row that ends by SIGUSR1 expects succeeded() to
        // be false.
        EXPECT_EQ(outcome.succeeded(), each.exitStatus == 0) << each.script;
    }
    const auto both = ChildProcess::run(shell("echo out; echo err >&2"));
    EXPECT_EQ(both.standardOutput, "out\n");
    EXPECT_EQ(both.standardError, "err\n");
}

TEST(ChildProcess, ReportsWhyItDidNotStart) {
    test::TempFolder folder;
    const std::string plain = (folder / "plain").string();
    // A newly created file has no execute bit, which is what makes the start fail with permission
    // denied.
    std::ofstream(plain) << "#!/bin/sh\n";
    struct Case {
        Command command;
        std::string failure;
    };
    // The length 8 in the NUL row is needed: built from the literal alone, the string would stop
    // after `echo a` and hold no NUL byte.
    const std::vector<Case> cases = {
        {{"/nonexistent/program"}, "no such program /nonexistent/program"},
        {{"sh", {"-c", "exit 0"}}, "not an absolute program path: \"sh\""},
        {{"bin/sh"}, "not an absolute program path: \"bin/sh\""},
        {{""}, "not an absolute program path: \"\""},
        {{plain}, "cannot run " + plain + ": Permission denied"},
        {{"/bin/sh", {"-c", std::string("echo a\0b", 8)}}, "an argument of /bin/sh holds a NUL byte"},
        {{"/bin/sh", {}, {{"A=B", "c"}}}, "invalid environment variable name \"A=B\" for /bin/sh"},
        {{"/bin/sh", {}, {}, false, "/nonexistent/folder"}, "no such folder /nonexistent/folder"},
    };
    for (const Case& each : cases) {
        const auto outcome = ChildProcess::run(each.command);
        EXPECT_FALSE(outcome.started) << each.command.program;
        EXPECT_EQ(outcome.failure, each.failure);
        EXPECT_FALSE(outcome.exitStatus);
        EXPECT_FALSE(outcome.succeeded());
        // The detached start must refuse the same commands with the same words as run.
        const auto detached = ChildProcess::startDetached(each.command);
        ASSERT_FALSE(detached.ok());
        EXPECT_EQ(detached.error().message, each.failure);
    }
    // None of the refused starts may leave a forked child behind, not even as a zombie.
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

TEST(ChildProcess, PassesEnvironmentFolderAndInput) {
    test::TempFolder folder;
    Command command = shell("printf '%s|%s|' \"$VORNA_PROBE\" \"$(pwd -P)\"; cat");
    // The value comes through the environment and is expanded inside double quotes, so the shell
    // neither splits it at the space nor runs `$(c)`.
    command.environment = {{"VORNA_PROBE", "a b; $(c)"}};
    command.workingDirectory = folder.path().string();
    RunOptions options;
    options.input = "typed";
    const auto outcome = ChildProcess::run(command, options);
    // `pwd -P` prints the path with symlinks resolved, so the expected folder must be made
    // canonical too.
    EXPECT_EQ(outcome.standardOutput,
              "a b; $(c)|" + std::filesystem::canonical(folder.path()).string() + "|typed");

    Command bare = shell("printf '%s %s' \"${HOME-unset}\" \"$ONLY\"; cat");
    bare.environment = {{"ONLY", "this"}};
    bare.replaceEnvironment = true;
    const auto alone = ChildProcess::run(bare);
    EXPECT_EQ(alone.exitStatus, 0);  // cat read /dev/null, not our standard input
    EXPECT_EQ(alone.standardOutput, "unset this");
}

TEST(ChildProcess, ChildStartsWithOnlyStandardStreamsAndCleanSignals) {
    // Its number is handed to the script as $1, where it must show as closed, since a plain fork
    // and exec would have passed it on.
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    const auto descriptors = ChildProcess::run(
        shell("for fd in 0 1 2 \"$1\"; do test -e /proc/$$/fd/$fd && echo open || echo closed; done",
              {std::to_string(leaked)}));
    ::close(leaked);
    EXPECT_EQ(descriptors.standardOutput, "open\nopen\nopen\nclosed\n");

    // The signal mask is inherited through fork and exec. With SIGTERM still blocked, the shell
    // would survive its own kill, sleep and exit normally.
    sigset_t term;
    sigset_t previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &previous);
    const auto signalled = ChildProcess::run(shell("kill -TERM $$; sleep 5"));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(signalled.signal, SIGTERM);

    // An ignored signal would stay ignored across exec; the child gets the default back.
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
    const auto ignored = ChildProcess::run(shell("sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status"));
    std::signal(SIGPIPE, previousPipe);
    // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGPIPE is 13 on Linux, so the
    // bit tested is 0x1000.
    const unsigned long long ignoredMask = std::stoull(ignored.standardOutput, nullptr, 16);
    EXPECT_EQ(ignoredMask & (1ULL << (SIGPIPE - 1)), 0u) << ignored.standardOutput;
}

TEST(ChildProcess, DetachedStartOutlivesTheCallInItsOwnSession) {
    test::TempFolder folder;
    // Writing to another name and renaming means that the test never sees `pid` empty or half
    // written. The exec keeps the pid for the sleep.
    Command command = shell("echo $$ > pid.tmp && mv pid.tmp pid && exec sleep 60");
    command.workingDirectory = folder.path().string();
    ASSERT_TRUE(ChildProcess::startDetached(command).ok());
    // The intermediate is reaped and the program belongs to init: no child, so no zombie, of ours.
    EXPECT_TRUE(childrenOfThisProcess().empty());

    const auto pidFile = folder / "pid";
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(pidFile); }));
    int pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 1);
    std::optional<ProcFs::Stat> stat;
    // Right after the rename the process is still named after the shell, so the wait goes on until
    // exec has changed the name.
    ASSERT_TRUE(waitUntil([&] {
        stat = ProcFs::readStat(pid);
        return stat && stat->name == "sleep";
    }));
    // A session id equal to the pid means that the program leads a session of its own.
    EXPECT_EQ(stat->session, pid);
    EXPECT_NE(stat->ppid, ::getpid());
    for (const char* fd : {"0", "1", "2"}) {
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd), "/dev/null");
    }
    // A pid alone may come to name another process after reuse; the start ticks read with it tell
    // the two apart.
    EXPECT_EQ(ProcessSignal::send(pid, stat->startTicks, SIGKILL), ProcessSignal::Outcome::sent);
    EXPECT_TRUE(waitUntil([&] { return isGone(pid); }));
}

}  // namespace
