// Bounded: real child processes under a hard limit: how they end, what they write, what they leave behind.
#include "VornaCore/base/Bounded.h"
#include "VornaCore/base/ProcFs.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace vorna;
using namespace std::chrono_literals;
using vorna::test::waitUntil;

// Runs real programs through Bounded::run and compares status, both streams and the flags with
// what each program is known to do. The defaults here describe a program that starts, prints
// nothing and exits 0 in time, so a table row names only what differs, and one parameterised test
// checks all the rows. The later tests cover what a row cannot express: big outputs, processes
// that outlive or resist the child, a child whose end is hidden, and many threads at once. Those
// look in /proc afterwards to see which processes are left.
struct BoundedCase {
    std::string name;
    std::string tool;
    std::vector<std::string> arguments;
    // In seconds. The default is longer than the 3 s in within, so a run that only ends at this
    // limit fails its row.
    double timeout = 10;
    std::int32_t status = 0;
    std::string output;
    std::string errors;
    bool timedOut = false;
    bool started = true;
    std::chrono::milliseconds within = 3000ms;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's namespace;
// failures then show the row's name rather than the struct's bytes.
void PrintTo(const BoundedCase& row, std::ostream* out) { *out << row.name; }

class BoundedRuns : public testing::TestWithParam<BoundedCase> {};

TEST_P(BoundedRuns, EndAsTheyShould) {
    const auto& row = GetParam();
    // Taken before the run, so within also covers killing and reaping the child, not just the
    // limit.
    const auto started = std::chrono::steady_clock::now();
    const auto result = Bounded::run(row.tool, row.arguments, row.timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, row.within);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.output, row.output);
    EXPECT_EQ(result.errors, row.errors);
    EXPECT_EQ(result.timedOut, row.timedOut);
    EXPECT_FALSE(result.stuck);
    // A run that timed out still reports its child's pid; only a tool that could not be started
    // has none.
    EXPECT_EQ(result.pid > 0, row.started);
}

// The explicit length keeps the NUL; built from the literal alone, the string would end after "a".
const std::string nul("a\0b", 3);

// Status -1 stands both for a tool that never started and for one cut at its limit; the pid and
// timedOut tell them apart. Death by a signal reads as 128 plus its number, so SIGSEGV, 11, gives
// 139. Limits of 0, below 0 or NaN cut the tool at once, while infinity and 1e300 must not
// overflow into a short limit: their tools still get to exit with 4 and 5.
INSTANTIATE_TEST_SUITE_P(
    Bounded, BoundedRuns,
    testing::Values(
        BoundedCase{.name = "missing", .tool = "/no/such/tool", .status = -1, .errors = "cannot start /no/such/tool",
                    .started = false},
        BoundedCase{.name = "relative", .tool = "sh", .arguments = {"-c", "exit 0"}, .status = -1,
                    .errors = "cannot start sh", .started = false},
        BoundedCase{.name = "empty", .tool = "", .status = -1, .errors = "cannot start ", .started = false},
        BoundedCase{.name = "folder", .tool = "/tmp", .status = -1, .errors = "cannot start /tmp", .started = false},
        BoundedCase{.name = "NUL in the tool", .tool = "/bin/sh" + nul, .status = -1,
                    .errors = "cannot start /bin/sh" + nul, .started = false},
        BoundedCase{.name = "NUL in an argument", .tool = "/bin/echo", .arguments = {nul}, .status = -1,
                    .errors = "cannot start /bin/echo", .started = false},
        BoundedCase{.name = "exit 0", .tool = "/bin/sh", .arguments = {"-c", "printf out; printf err >&2"},
                    .output = "out", .errors = "err"},
        BoundedCase{.name = "exit 3", .tool = "/bin/sh", .arguments = {"-c", "exit 3"}, .status = 3},
        BoundedCase{.name = "exit 255", .tool = "/bin/sh", .arguments = {"-c", "exit 255"}, .status = 255},
        BoundedCase{.name = "SIGSEGV", .tool = "/bin/sh", .arguments = {"-c", "kill -SEGV $$"}, .status = 139},
        BoundedCase{.name = "not UTF-8 kept as bytes", .tool = "/usr/bin/printf", .arguments = {"\\377\\376"},
                    .output = "\xff\xfe"},
        BoundedCase{.name = "standard input at its end", .tool = "/bin/sh", .arguments = {"-c", "cat; echo done"},
                    .output = "done\n", .within = 1000ms},
        BoundedCase{.name = "past a 1 s limit", .tool = "/bin/sleep", .arguments = {"30"}, .timeout = 1,
                    .status = -1, .timedOut = true},
        BoundedCase{.name = "limit 0", .tool = "/bin/sleep", .arguments = {"30"}, .timeout = 0, .status = -1,
                    .timedOut = true, .within = 1500ms},
        BoundedCase{.name = "negative limit", .tool = "/bin/sleep", .arguments = {"30"}, .timeout = -5,
                    .status = -1, .timedOut = true, .within = 1500ms},
        BoundedCase{.name = "NaN limit", .tool = "/bin/sleep", .arguments = {"30"},
                    .timeout = std::numeric_limits<double>::quiet_NaN(), .status = -1, .timedOut = true,
                    .within = 1500ms},
        BoundedCase{.name = "infinite limit", .tool = "/bin/sh", .arguments = {"-c", "exit 4"},
                    .timeout = std::numeric_limits<double>::infinity(), .status = 4},
        BoundedCase{.name = "1e300 limit", .tool = "/bin/sh", .arguments = {"-c", "exit 5"}, .timeout = 1e300,
                    .status = 5},
        // Joins the test program's own group: only the pidfd reaches it at the limit.
        BoundedCase{.name = "left its group", .tool = "/usr/bin/perl",
                    .arguments = {"-e", "setpgrp(0, getpgrp(getppid())) or die; sleep 30"}, .timeout = 1,
                    .status = -1, .timedOut = true}),
    [](const testing::TestParamInfo<BoundedCase>& row) {
        std::string name;
        // Test names may hold only letters, digits and underscores, so "exit 0" becomes exit_0.
        // Names must stay distinct after this, so two rows may not differ in punctuation alone.
        // The cast is needed because isalnum is undefined for negative values.
        for (const char c : row.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Salt 0 gives a, h, o, v, c and salt 1 gives b, i, p, w, d. As 7 and 26 share no factor, the
// pattern repeats only every 26 bytes, so a lost or swapped piece shows. The Perl script below
// computes the same formula and must change with it.
std::string boundedPattern(std::size_t size, char salt) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + salt) % 26);
    return text;
}

TEST(Bounded, DrainsEightMebibytesOnEachStreamByteForByte) {
    // 8388608 bytes, far more than a pipe holds. The tool fills one stream completely before it
    // starts the other, so a reader that waited on the wrong one would block both sides.
    constexpr std::size_t size = 8 << 20;
    const auto result = Bounded::run(
        "/usr/bin/perl",
        {"-e", "my $n = shift; for my $s (0, 1) { my $t = ''; $t .= chr(97 + ($_ * 7 + $s) % 26) for 0 .. $n - 1; "
               "if ($s) { print STDERR $t } else { print $t } }",
         std::to_string(size)},
        30);
    EXPECT_EQ(result.status, 0);
    // Compared inside EXPECT_TRUE so that a failure prints the size instead of megabytes of text.
    EXPECT_TRUE(result.output == boundedPattern(size, 0)) << result.output.size();
    EXPECT_TRUE(result.errors == boundedPattern(size, 1)) << result.errors.size();
}

// A tool that writes without end is read to its end, but only the first bytes of each stream are kept.
TEST(Bounded, AnOutputLimitKeepsTheFirstBytesOfEachStream) {
    // 1048576 bytes, which both the 50000000 on standard output and the 3000000 on standard error
    // exceed.
    constexpr std::size_t limit = 1 << 20;
    const auto result = Bounded::run("/bin/sh", {"-c", "head -c 50000000 /dev/zero; head -c 3000000 /dev/zero >&2"},
                                     30, limit);
    // The script's status is that of the second head, which a pipe closed early would have ended
    // with a failure.
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.outputCut);
    EXPECT_EQ(result.output, std::string(limit, '\0'));
    EXPECT_EQ(result.errors, std::string(limit, '\0'));
    const auto within = Bounded::run("/bin/sh", {"-c", "printf abc"}, 30, limit);
    EXPECT_FALSE(within.outputCut);
    EXPECT_EQ(within.output, "abc");
}

// A killed process stays in /proc as a zombie until its parent reaps it, so states Z and X count
// as gone too.
bool boundedGone(int pid) {
    const auto stat = ProcFs::readStat(pid);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

TEST(Bounded, AGrandchildHoldingOutputAfterSetsidEmptiesOnlyThatStream) {
    const auto started = std::chrono::steady_clock::now();
    // The grandchild keeps standard output open for 30 s but gives up standard error once its pid
    // is written. So only standard error reaches its end, and the run must return without waiting
    // for the other. exec keeps the pid, so the number printed is that of the sleep.
    const auto result = Bounded::run(
        "/bin/sh", {"-c", "setsid sh -c 'echo $$ >&2; exec sleep 30 2>/dev/null' & sleep 0.2; echo gone >&2"}, 10);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    // Both lines come, the grandchild's whenever a loaded machine runs it: its pid and the child's "gone".
    std::string pidLine = result.errors;
    const auto gone = pidLine.find("gone\n");
    ASSERT_NE(gone, std::string::npos) << result.errors;
    pidLine.erase(gone, 5);
    // What is left must be digits and one final newline: in "1234\n" the first other character is
    // at 4, the last index. This guards the conversion and the kill below.
    ASSERT_TRUE(pidLine.size() > 1 && pidLine.find_first_not_of("0123456789") == pidLine.size() - 1) << result.errors;
    const int grandchild = std::stoi(pidLine);
    const auto stat = ProcFs::readStat(grandchild);
    // setsid took the grandchild out of the child's group, so it has to be alive still.
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->name, "sleep");
    ::kill(grandchild, SIGKILL);
}

TEST(Bounded, KillsAChildIgnoringSigtermWithItsGroup) {
    // SIGTERM is ignored before the fork, so the grandchild ignores it as well and both need a
    // harder signal. Unbuffered output gets the pid into the pipe before the limit strikes.
    const auto result = Bounded::run(
        "/usr/bin/perl",
        {"-e", "$| = 1; $SIG{TERM} = 'IGNORE'; my $k = fork; if (!$k) { sleep 30; exit } print \"$k\\n\"; sleep 30"},
        2);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, -1);
    ASSERT_FALSE(result.output.empty());
    const int grandchild = std::stoi(result.output);
    EXPECT_FALSE(ProcFs::readStat(result.pid)) << "the child is reaped";
    // Polled, because whoever inherits the orphan reaps it in its own time.
    EXPECT_TRUE(waitUntil([&] { return boundedGone(grandchild); }));
}

TEST(Bounded, AStuckChildIsLeftToAReaperThatReapsItOnceItsEndShows) {
    // Atomic because the hook may be asked from another thread after run has returned.
    std::atomic<bool> hidden = true;
    Bounded::Waits waits;
    waits.endHidden = [&hidden] { return hidden.load(); };
    const auto started = std::chrono::steady_clock::now();
    const auto result = Bounded::run("/bin/sleep", {"30"}, 0.5, waits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_TRUE(result.timedOut);
    EXPECT_TRUE(result.stuck);
    EXPECT_EQ(result.status, -1);
    ASSERT_GT(result.pid, 0);
    const auto zombie = ProcFs::readStat(result.pid);
    ASSERT_TRUE(zombie) << "nothing reaped it while its end was hidden";
    // Killed but not reaped: its end exists, and only the hook keeps it from being seen.
    EXPECT_EQ(zombie->state, 'Z');
    hidden = false;
    // This wait also keeps hidden alive, which the hook holds by reference, until the child has
    // been reaped.
    EXPECT_TRUE(waitUntil([&] { return !ProcFs::readStat(result.pid); }));
}

std::size_t boundedOpenDescriptors() {
    std::size_t count = 0;
    // The iterator's own descriptor is counted too, but equally in both measurements, so they
    // still compare.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(Bounded, ManyThreadsAtOnceGetTheirOwnResultsAndLeaveNothingBehind) {
    const std::size_t before = boundedOpenDescriptors();
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 16; ++thread) {
        // thread is copied because the loop goes on changing it; wrong is shared by all 16
        // threads.
        threads.emplace_back([thread, &wrong] {
            for (int run = 0; run < 25; ++run) {
                const std::string word = std::to_string(thread) + "-" + std::to_string(run);
                // The extra "sh" becomes $0, so word is $1 and the run's number $2: run 7 of
                // thread 3 prints 3-7 on both streams and exits 7. A result mixed up between
                // threads cannot match.
                const auto result =
                    Bounded::run("/bin/sh", {"-c", "echo $1; echo $1 >&2; exit $2", "sh", word, std::to_string(run)}, 10);
                if (result.status != run || result.output != word + "\n" || result.errors != word + "\n") ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(boundedOpenDescriptors(), before);
    for (const int pid : ProcFs::listPids().value_or(std::vector<int>{})) {
        const auto stat = ProcFs::readStat(pid);
        // Matching the parent's pid leaves out zombies that belong to other programs.
        EXPECT_FALSE(stat && stat->ppid == ::getpid() && stat->state == 'Z') << "zombie " << pid;
    }
}

TEST(Bounded, AChildReapedElsewhereEndsUnknownNeverClean) {
    // Ignoring SIGCHLD holds for a whole process, so it is done in a fork. The kernel then
    // discards each child's status itself, and the run has nothing left to wait for.
    const pid_t tester = ::fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        ::signal(SIGCHLD, SIG_IGN);
        // Travels back as the exit status, since a failed expectation in the fork would not reach
        // the test program.
        int failures = 0;
        for (const char* script : {"exit 0", "exit 3"}) {
            const auto result = Bounded::run("/bin/sh", {"-c", script}, 10);
            if (result.status != -1 || result.errors != "cannot tell how /bin/sh ended") ++failures;
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "runs that read as ended cleanly";
}

}  // namespace
