// ExitWatcher: real child and non-child processes end and are reported once, with a child's status left
// for its owner to reap; ids that cannot be watched answer false; a dropped watcher reports nothing.
#include "VornaCore/base/ExitWatcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vorna::ExitWatcher;
using vorna::Executor::SerialQueue;

/// A pipe whose write end the test closes to let every child reading it go on.
class Gate {
public:
    // Close-on-exec keeps the write end out of the children. One that inherited it would hold the
    // pipe open, and no reader would see end of file.
    Gate() { ::pipe2(fds_, O_CLOEXEC); }
    ~Gate() {
        open();
        ::close(fds_[0]);
    }
    // A copy would close the same descriptors a second time.
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    int readEnd() const { return fds_[0]; }
    // Writes nothing: closing the last write end gives every reader end of file, on which the
    // shell's read fails and the script goes on to its next command. The -1 makes a later call,
    // such as the destructor's, do nothing.
    void open() {
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
            fds_[1] = -1;
        }
    }

private:
    int fds_[2] = {-1, -1};
};

/// A child running `sh -c script sh arguments...`, its standard input `input` (or ours) and its output
/// `output` (or ours); killed and reaped at the end of the test unless the test reaps it.
class Child {
public:
    // Starts the shell without waiting for it. Descriptors passed in stay the caller's to close.
    Child(const std::string& script, const std::vector<std::string>& arguments = {}, int input = -1,
          int output = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate made by dup2 does not carry close-on-exec, so it survives into the shell
        // while the original is closed there.
        if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        // After the script, sh takes the next word as $0, so the first of the arguments becomes
        // $1.
        std::vector<std::string> words = {"/bin/sh", "-c", script, "sh"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // argv points into the strings of words, which must not change or go before the spawn.
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number and not -1. On failure the pid is set to -1, so the
        // destructor signals nobody.
        if (::posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // reap() sets the pid to -1, so an id the system may have given to another process is
        // never killed here.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    /// Whether the child has ended and is left for us to reap.
    bool unreaped() const {
        // WNOWAIT leaves the status in place. With WNOHANG, waitid also returns 0 for a child that
        // still runs and then leaves si_pid 0, hence the zeroed info and the comparison.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }
    /// Waits until the child has ended, without reaping it.
    void awaitEnd() const {
        // Blocks, having no WNOHANG. The ended child stays a zombie, so its id cannot be reused
        // before reap().
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    // Blocks until the child ends and returns the raw wait status, or -1 if waitpid fails.
    // Afterwards pid() is -1, so a test that still needs the id saves it first.
    int reap() {
        int status = -1;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

/// What `onExit` was called with, in order.
class Reports {
public:
    // The callback holds a pointer to this object, so Reports is declared before the watcher in
    // each test and outlives it.
    ExitWatcher::OnExit recorder() {
        return [this](int pid, int detail) {
            const std::lock_guard lock(mutex_);
            calls_.emplace_back(pid, detail);
            changed_.notify_all();
        };
    }
    // Satisfied by count or more calls, so it cannot rule out extra ones; tests that must do so
    // drain the queue and then look at calls(). Gives up after 10 s.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return calls_.size() >= count; });
    }
    std::vector<std::pair<int, int>> calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int, int>> calls_;
};

/// Runs a task on the queue and waits for it: every task submitted before has then run.
void drainWatcherQueue(SerialQueue& queue) {
    // Relies on the serial queue running tasks in order. It must not be called from a task on that
    // queue, which would wait for itself.
    std::promise<void> ran;
    queue.submit([&] { ran.set_value(); });
    ran.get_future().wait();
}

TEST(ExitWatcher, ReportsAChildsStatusAndLeavesItUnreaped) {
    SerialQueue queue("exit-test");
    Reports reports;
    ExitWatcher watcher(queue, reports.recorder());
    Gate gate;
    Child exits(R"(read line; exit 3)", {}, gate.readEnd());
    // exec puts sleep in the shell's place under the same pid, so the signal below ends the
    // watched process directly.
    Child killed("exec sleep 60");
    ASSERT_GT(exits.pid(), 0);
    ASSERT_GT(killed.pid(), 0);
    ASSERT_TRUE(watcher.watch(exits.pid()));
    ASSERT_TRUE(watcher.watch(killed.pid()));

    gate.open();
    // The second child is killed only once the first report is in, which fixes the order of the
    // two calls.
    ASSERT_TRUE(reports.waitFor(1));
    ASSERT_EQ(::kill(killed.pid(), SIGTERM), 0);
    ASSERT_TRUE(reports.waitFor(2));

    const auto calls = reports.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, exits.pid());
    // The detail has the form that waitpid gives: on Linux, exit 3 arrives as 3 << 8 = 768 and
    // death by SIGTERM as 15.
    EXPECT_TRUE(WIFEXITED(calls[0].second) && WEXITSTATUS(calls[0].second) == 3) << calls[0].second;
    EXPECT_EQ(calls[1].first, killed.pid());
    EXPECT_TRUE(WIFSIGNALED(calls[1].second) && WTERMSIG(calls[1].second) == SIGTERM) << calls[1].second;

    // The status is still there for the owner, who reaps the children.
    EXPECT_TRUE(exits.unreaped());
    EXPECT_EQ(exits.reap(), calls[0].second);
    EXPECT_EQ(killed.reap(), calls[1].second);
}

TEST(ExitWatcher, AChildThatEndedBeforeTheWatchIsReportedAtOnce) {
    SerialQueue queue("exit-test");
    Reports reports;
    ExitWatcher watcher(queue, reports.recorder());
    Child child("exit 7");
    ASSERT_GT(child.pid(), 0);
    // Makes sure the child is already a zombie when watch() is called, so no later exit could
    // trigger the report.
    child.awaitEnd();
    ASSERT_TRUE(watcher.watch(child.pid()));
    ASSERT_TRUE(reports.waitFor(1));
    const auto calls = reports.calls();
    EXPECT_EQ(calls[0].first, child.pid());
    EXPECT_TRUE(WIFEXITED(calls[0].second) && WEXITSTATUS(calls[0].second) == 7) << calls[0].second;
}

TEST(ExitWatcher, AProcessThatIsNotOurChildEndsWithDetailZero) {
    SerialQueue queue("exit-test");
    Reports reports;
    ExitWatcher watcher(queue, reports.recorder());

    // The shell starts a sleep in the background and exits: the sleep lives on as no child of ours.
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    // The sleep sends its output to /dev/null; if it kept the pipe, the read loop below would last
    // the full 60 seconds.
    Child shell("sleep 60 </dev/null >/dev/null 2>&1 & echo $!", {}, -1, output[1]);
    ::close(output[1]);
    std::string text;
    char buffer[64];
    // Reads until end of file, which comes when the shell exits, because the test's own write end
    // was closed above.
    for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, count);
    ::close(output[0]);
    EXPECT_EQ(shell.reap(), 0);
    const int orphan = std::stoi(text);
    ASSERT_GT(orphan, 0);

    ASSERT_TRUE(watcher.watch(orphan));
    ASSERT_EQ(::kill(orphan, SIGKILL), 0);
    ASSERT_TRUE(reports.waitFor(1));
    // A child killed this way would report status 9; for a process that is not a child, the status
    // is unavailable and the detail is 0.
    EXPECT_EQ(reports.calls(), (std::vector<std::pair<int, int>>{{orphan, 0}}));
}

TEST(ExitWatcher, IdsThatCannotBeWatchedAnswerFalseAndAreNeverReported) {
    SerialQueue queue("exit-test");
    Reports reports;
    ExitWatcher watcher(queue, reports.recorder());
    Child gone("exit 0");
    ASSERT_GT(gone.pid(), 0);
    // Kept because reap() resets the child's own copy to -1.
    const pid_t pid = gone.pid();
    gone.reap();

    EXPECT_FALSE(watcher.watch(pid));
    EXPECT_FALSE(watcher.watch(0));
    EXPECT_FALSE(watcher.watch(-1));
    EXPECT_FALSE(watcher.watch(-pid));

    // A watched process that ends afterwards is the only report.
    Child witness("exit 0");
    // Works whether or not the witness has already ended, since it stays unreaped until the end of
    // the test.
    ASSERT_TRUE(watcher.watch(witness.pid()));
    ASSERT_TRUE(reports.waitFor(1));
    drainWatcherQueue(queue);
    EXPECT_EQ(reports.calls(), (std::vector<std::pair<int, int>>{{witness.pid(), 0}}));
}

TEST(ExitWatcher, AProcessWatchedTwiceIsReportedOnceToTheCurrentCallback) {
    SerialQueue queue("exit-test");
    Reports first;
    Reports second;
    ExitWatcher watcher(queue, first.recorder());
    Gate gate;
    Child child("read line; exit 0", {}, gate.readEnd());
    ASSERT_TRUE(watcher.watch(child.pid()));
    // Watching the same id again answers true but must not lead to a second report.
    EXPECT_TRUE(watcher.watch(child.pid()));
    // The gate is still shut, so the child cannot end before the callback is replaced. The watch
    // made under the first callback must report to the second.
    watcher.setOnExit(second.recorder());
    EXPECT_TRUE(watcher.onExit());

    gate.open();
    ASSERT_TRUE(second.waitFor(1));
    drainWatcherQueue(queue);
    EXPECT_EQ(second.calls(), (std::vector<std::pair<int, int>>{{child.pid(), 0}}));
    EXPECT_TRUE(first.calls().empty());
}

TEST(ExitWatcher, ManyProcessesEndingTogetherAreEachReportedOnceWithTheirOwnStatus) {
    SerialQueue queue("exit-test");
    Reports reports;
    ExitWatcher watcher(queue, reports.recorder());
    Gate gate;
    std::vector<std::unique_ptr<Child>> children;
    std::map<int, int> codes;
    for (int code = 1; code <= 100; ++code) {
        // All the children read the same pipe, so one close lets them all go. Each exits with its
        // own number from 1 to 100, which fits the eight bits of an exit status and exposes any
        // mix-up between processes.
        children.push_back(std::make_unique<Child>("read line; exit $1", std::vector{std::to_string(code)},
                                                   gate.readEnd()));
        ASSERT_GT(children.back()->pid(), 0);
        ASSERT_TRUE(watcher.watch(children.back()->pid()));
        // The pids are distinct keys because no child is reaped before the test ends.
        codes[children.back()->pid()] = code;
    }
    // Held up, the queue finds every exit pending at once when it runs again.
    std::promise<void> release;
    queue.submit([ready = release.get_future().share()] { ready.wait(); });
    gate.open();
    // Only once all have ended is the queue released, so no exit can arrive after it resumes.
    for (const auto& child : children) child->awaitEnd();
    release.set_value();

    ASSERT_TRUE(reports.waitFor(children.size()));
    drainWatcherQueue(queue);
    std::map<int, int> reported;
    for (const auto& [pid, detail] : reports.calls()) {
        // emplace answers false for a pid already in the map, which catches a duplicate that the
        // size check below would miss.
        EXPECT_TRUE(reported.emplace(pid, detail).second) << "reported twice: " << pid;
        EXPECT_TRUE(WIFEXITED(detail) && WEXITSTATUS(detail) == codes[pid]) << pid << ": " << detail;
    }
    EXPECT_EQ(reported.size(), codes.size());
}

TEST(ExitWatcher, ADroppedWatcherReportsNothing) {
    SerialQueue queue("exit-test");
    Reports reports;
    Gate gate;
    Child child("read line", {}, gate.readEnd());
    auto watcher = std::make_unique<ExitWatcher>(queue, reports.recorder());
    ASSERT_TRUE(watcher->watch(child.pid()));
    // Dropped while the child still waits at the gate, so its exit comes strictly after the
    // watcher has gone.
    watcher.reset();

    gate.open();
    child.awaitEnd();
    // Any report already queued for the exit would run before this returns.
    drainWatcherQueue(queue);
    EXPECT_TRUE(reports.calls().empty());
}

TEST(ExitWatcher, TheCallbackMayDropTheWatcher) {
    SerialQueue queue("exit-test");
    Reports reports;
    // Declared empty first, so the callback can capture the variable that will own the watcher.
    std::unique_ptr<ExitWatcher> watcher;
    const auto record = reports.recorder();
    watcher = std::make_unique<ExitWatcher>(queue, [&](int pid, int detail) {
        record(pid, detail);
        // Comes last, since destroying the watcher may destroy the callback that is running;
        // nothing captured may be used after it.
        watcher.reset();
    });
    Gate gate;
    Child first("read line", {}, gate.readEnd());
    Child second("read line", {}, gate.readEnd());
    ASSERT_TRUE(watcher->watch(first.pid()));
    ASSERT_TRUE(watcher->watch(second.pid()));

    std::promise<void> release;
    // Holds the queue until both children have ended, so the second exit is already pending when
    // the first report drops the watcher.
    queue.submit([ready = release.get_future().share()] { ready.wait(); });
    gate.open();
    first.awaitEnd();
    second.awaitEnd();
    release.set_value();
    ASSERT_TRUE(reports.waitFor(1));
    drainWatcherQueue(queue);
    // Which child comes first is left open; what counts is that the other is not reported after
    // the drop.
    EXPECT_EQ(reports.calls().size(), 1u);
}

}  // namespace
