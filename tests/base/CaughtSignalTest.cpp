// CaughtSignal: signals sent to this very process arrive as calls on the given queue, and stop when
// cancelled; the quiet disposition keeps the process running and restarts the read it interrupts.
#include "VornaCore/base/CaughtSignal.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace CaughtSignal = vorna::CaughtSignal;
using vorna::Executor::SerialQueue;

// Sends real signals to the test process and checks that CaughtSignal turns them into calls on a
// SerialQueue. Calls counts them under a lock, because they arrive on the queue's thread while the
// test thread waits. Tests that expect no call send a later signal that must arrive, wait for it,
// drain the queue and only then read the counts. The fixture saves the dispositions of these three
// signals before each test and puts them back afterwards.
constexpr int testedSignals[] = {SIGTERM, SIGINT, SIGHUP};

/// Keeps the test runner's own dispositions: whatever a test installs is undone after it.
class CaughtSignalTest : public testing::Test {
protected:
    // With a null new action, sigaction only reads the current disposition into the map.
    void SetUp() override {
        for (const int signal : testedSignals) {
            sigaction(signal, nullptr, &saved_[signal]);
        }
    }
    // Runs after the test body has returned, so the sources held in its locals are already
    // destroyed when the old dispositions come back.
    void TearDown() override {
        for (const auto& [signal, action] : saved_) {
            sigaction(signal, &action, nullptr);
        }
    }

private:
    std::map<int, struct sigaction> saved_;
};

/// Calls per signal, and the threads they ran on.
class Calls {
public:
    // The returned function keeps a bare pointer to this object, which must outlive each call. The
    // tests therefore declare their Calls before the sources, so that the sources are destroyed
    // first.
    std::function<void()> recorder(int signal) {
        return [this, signal] {
            const std::lock_guard lock(mutex_);
            ++counts_[signal];
            threads_[signal] = std::this_thread::get_id();
            changed_.notify_all();
        };
    }
    // Waits for at least `count` calls and gives false after ten seconds. Surplus calls pass
    // unnoticed here, so an exact number needs drain() followed by count().
    bool waitFor(int signal, int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return counts_[signal] >= count; });
    }
    int count(int signal) {
        const std::lock_guard lock(mutex_);
        return counts_[signal];
    }
    std::thread::id thread(int signal) {
        const std::lock_guard lock(mutex_);
        return threads_[signal];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, int> counts_;
    std::map<int, std::thread::id> threads_;
};

/// Runs a task on the queue and waits for it: every task submitted before has then run.
std::thread::id drain(SerialQueue& queue) {
    std::promise<std::thread::id> ran;
    queue.submit([&] { ran.set_value(std::this_thread::get_id()); });
    return ran.get_future().get();
}

TEST_F(CaughtSignalTest, SignalsSentToTheProcessAreCalledOnTheQueue) {
    SerialQueue queue("signal-test");
    const std::thread::id queueThread = drain(queue);
    Calls calls;
    std::vector<CaughtSignal::Source> sources;
    for (const int signal : testedSignals) {
        sources.push_back(CaughtSignal::watch(signal, queue, calls.recorder(signal)));
        EXPECT_TRUE(sources.back().active());
    }
    for (const int signal : testedSignals) {
        // Standard signals do not queue: a second one sent while the first is pending merges with
        // it. Waiting for each call before the next kill keeps the counts exact.
        ASSERT_EQ(::kill(::getpid(), signal), 0);
        ASSERT_TRUE(calls.waitFor(signal, 1)) << "signal " << signal;
        EXPECT_EQ(calls.thread(signal), queueThread) << "signal " << signal;
    }
    // Arriving again, the signal is called again.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_TRUE(calls.waitFor(SIGTERM, 2));
    drain(queue);
    EXPECT_EQ(calls.count(SIGINT), 1);
    EXPECT_EQ(calls.count(SIGHUP), 1);
}

TEST_F(CaughtSignalTest, ASignalThatArrivedBeforeTheWatchIsNotCalledLater) {
    // Without a handler in place the default action of SIGINT would end the test process at the
    // next line.
    CaughtSignal::catchQuietly(SIGINT);
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);

    SerialQueue queue("signal-test");
    Calls calls;
    const CaughtSignal::Source interrupt = CaughtSignal::watch(SIGINT, queue, calls.recorder(SIGINT));
    // That something did not happen cannot be waited for, so a later SIGHUP serves as the marker:
    // once its call has run and the queue is drained, a late SIGINT call would have been counted.
    const CaughtSignal::Source hangUp = CaughtSignal::watch(SIGHUP, queue, calls.recorder(SIGHUP));
    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    ASSERT_TRUE(calls.waitFor(SIGHUP, 1));
    drain(queue);
    EXPECT_EQ(calls.count(SIGINT), 0);
}

TEST_F(CaughtSignalTest, CancelledAndDroppedSourcesAreNotCalled) {
    SerialQueue queue("signal-test");
    Calls calls;
    // Keys apart from signal numbers, which count the witness.
    constexpr int cancelledKey = 1001;
    constexpr int droppedKey = 1002;
    constexpr int selfCancelledKey = 1003;

    CaughtSignal::Source cancelled = CaughtSignal::watch(SIGHUP, queue, calls.recorder(cancelledKey));
    // Held by pointer so that the test can destroy this source midway, without calling cancel().
    auto dropped = std::make_unique<CaughtSignal::Source>(
        CaughtSignal::watch(SIGHUP, queue, calls.recorder(droppedKey)));
    CaughtSignal::Source selfCancelled;
    const auto countSelf = calls.recorder(selfCancelledKey);
    // The source is declared empty first and assigned here, because its own callback refers to it.
    // The callback then cancels the source from inside the call it is making.
    selfCancelled = CaughtSignal::watch(SIGHUP, queue, [&] {
        countSelf();
        selfCancelled.cancel();
    });
    // Subscribed last, so its call comes after any the others would get.
    CaughtSignal::Source witness = CaughtSignal::watch(SIGHUP, queue, calls.recorder(SIGHUP));

    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    ASSERT_TRUE(calls.waitFor(SIGHUP, 1));
    drain(queue);
    EXPECT_EQ(calls.count(cancelledKey), 1);
    EXPECT_EQ(calls.count(droppedKey), 1);
    EXPECT_EQ(calls.count(selfCancelledKey), 1);
    EXPECT_FALSE(selfCancelled.active());

    cancelled.cancel();
    // A second cancel must do no harm.
    cancelled.cancel();
    EXPECT_FALSE(cancelled.active());
    dropped.reset();
    ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
    ASSERT_TRUE(calls.waitFor(SIGHUP, 2));
    drain(queue);
    // The second SIGHUP reached the witness, while these three counts stay at the 1 they had after
    // the first.
    EXPECT_EQ(calls.count(cancelledKey), 1);
    EXPECT_EQ(calls.count(droppedKey), 1);
    EXPECT_EQ(calls.count(selfCancelledKey), 1);
}

TEST_F(CaughtSignalTest, SignalsThatCannotBeCaughtGiveASourceThatNeverFires) {
    SerialQueue queue("signal-test");
    bool called = false;
    CaughtSignal::Source source = CaughtSignal::watch(SIGKILL, queue, [&] { called = true; });
    CaughtSignal::Source outOfRange = CaughtSignal::watch(1000, queue, [&] { called = true; });
    // The source for SIGKILL reports itself active although the system lets no process catch that
    // signal.
    EXPECT_TRUE(source.active());
    drain(queue);
    EXPECT_FALSE(called);
}

/// The kernel's state letter of thread `tid` of this process ('S' while it blocks in a read).
char threadState(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The thread name stands in parentheses and may itself hold spaces or a `)`, so the last one
    // is searched for. In `12 (a) b) S 1` the state is two characters after it. A file that is
    // gone or too short gives `?`.
    const auto end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

TEST_F(CaughtSignalTest, QuietSignalsKeepTheProcessRunningAndRestartTheReadTheyInterrupt) {
    CaughtSignal::catchQuietly(SIGINT);
    struct sigaction installed {};
    sigaction(SIGINT, nullptr, &installed);
    // A handler, not the ignore disposition: the signal is still delivered.
    EXPECT_NE(installed.sa_handler, SIG_IGN);
    EXPECT_NE(installed.sa_handler, SIG_DFL);
    EXPECT_TRUE(installed.sa_flags & SA_RESTART);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::promise<pid_t> readerTid;
    ssize_t readResult = 0;
    char received = 0;
    std::thread reader([&] {
        readerTid.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        readResult = ::read(fds[0], &received, 1);
    });
    const pid_t tid = readerTid.get_future().get();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // A signal sent before the reader blocks would interrupt no read, so the test waits for the
    // sleeping state, for ten seconds at most.
    while (threadState(tid) != 'S' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < 5; ++i) {
        // pthread_kill aims at the reader itself, whereas kill on the process lets the kernel pick
        // a thread. The pause after it gives each signal time to be handled before the next, which
        // could otherwise merge with it.
        ASSERT_EQ(::pthread_kill(reader.native_handle(), SIGINT), 0);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    reader.join();
    // A read that was not restarted would have returned -1 with EINTR before the byte was written.
    EXPECT_EQ(readResult, 1);
    EXPECT_EQ(received, 'x');
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
