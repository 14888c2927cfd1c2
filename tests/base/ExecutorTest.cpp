// Executor: serial order, a pool that outgrows workers stuck in a FIFO read, its cap, and group deadlines.
#include "VornaCore/base/Executor.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace Executor = vorna::Executor;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

using vorna::test::waitUntil;

// Threads of this process whose kernel name is `name`.
int threadsNamed(const std::string& name) {
    // Each thread is a directory under /proc/self/task, and getline drops the newline that ends
    // comm. The kernel keeps at most 15 characters of a name, so only short names can match:
    // "vorna.test-cap" has 14. A thread that ends during the walk leaves comm empty and is not
    // counted.
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name) ++count;
    }
    return count;
}

// Tasks block reading a FIFO until the test releases them. The fixture's own descriptor keeps a writer
// open, so readers never block in open(), and is closed only after the pool has joined its threads.
class ExecutorTest : public testing::Test {
protected:
    ExecutorTest() {
        if (::mkfifo(fifoPath.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO");
        // On Linux, opening a FIFO with O_RDWR returns at once, while O_WRONLY would wait here for
        // a reader.
        fifo = ::open(fifoPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fifo < 0) throw std::runtime_error("cannot open the FIFO");
    }

    // Runs before the members go: a failing test still releases the readers, so the pool can join.
    ~ExecutorTest() override {
        release();
        pool.reset();
        ::close(fifo);
    }

    // Counts itself after open() and before read(), so readers == n means that n tasks have each
    // taken a worker. Each task consumes one byte.
    void blockReading() {
        const int fd = ::open(fifoPath.c_str(), O_RDONLY | O_CLOEXEC);
        ++readers;
        char byte = 0;
        static_cast<void>(::read(fd, &byte, 1));
        ::close(fd);
    }

    void release() {
        // The destructor calls this again after a test that already released, so the second call
        // does nothing.
        if (released) return;
        released = true;
        // One byte frees one reader. The tests block at most two, and spare bytes stay in the FIFO
        // for a reader that arrives late.
        const std::string bytes(16, 'x');
        static_cast<void>(::write(fifo, bytes.data(), bytes.size()));
    }

    // Declared before fifoPath, whose initialiser uses it.
    vorna::test::TempFolder folder;
    std::filesystem::path fifoPath = folder / "block";
    int fifo = -1;
    bool released = false;
    std::atomic<int> readers = 0;
    std::atomic<int> finished = 0;
    // Optional so that each test picks its own options and the destructor chooses the moment of
    // the join.
    std::optional<Executor::ConcurrentQueue> pool;
};

TEST(SerialQueue, RunsTasksOneAtATimeInOrderAndFinishesThemBeforeItGoes) {
    // order, threads and overlapped have no lock: the queue must run one task at a time, and they
    // are read only after the inner scope has destroyed it.
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::atomic<int> running = 0;
    bool overlapped = false;
    {
        Executor::SerialQueue queue("vorna.test-serial");
        EXPECT_EQ(queue.name(), "vorna.test-serial");
        for (int i = 0; i < 200; ++i) {
            queue.submit([&, i] {
                // Exceeds 1 only if another task is between its increment and its decrement.
                if (++running > 1) overlapped = true;
                // Tasks 0, 50, 100 and 150 sleep, so submissions pile up behind them.
                if (i % 50 == 0) std::this_thread::sleep_for(1ms);
                order.push_back(i);
                threads.insert(std::this_thread::get_id());
                --running;
            });
        }
    }
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(threads.size(), 1u);
}

TEST_F(ExecutorTest, PoolFinishesAGroupWhileAWorkerIsStuckInARead) {
    // With one worker to start with, and that one stuck, the eight tasks below can finish only if
    // the pool adds another.
    pool.emplace("vorna.test-pool", Executor::ConcurrentQueue::Options{.workers = 1, .stallAfter = 20ms});
    Executor::Group stuck;
    stuck.submit(*pool, [this] { blockReading(); });
    ASSERT_TRUE(waitUntil([this] { return readers == 1; }));

    Executor::Group others;
    for (int i = 0; i < 8; ++i) others.submit(*pool, [this] { ++finished; });

    EXPECT_TRUE(others.wait(SteadyClock::now() + 10s));
    EXPECT_EQ(finished, 8);
    // A wait that times out answers false and leaves the group usable: the same group is waited
    // for again after the release.
    EXPECT_FALSE(stuck.wait(SteadyClock::now() + 50ms));
    release();
    EXPECT_TRUE(stuck.wait(SteadyClock::now() + 10s));
}

TEST_F(ExecutorTest, PoolStartsWithItsFirstTaskGrowsNoFurtherThanItsCapAndShrinksWhenIdle) {
    pool.emplace("vorna.test-cap", Executor::ConcurrentQueue::Options{
                                       .workers = 1, .maxWorkers = 2, .stallAfter = 20ms, .idleRetire = 50ms});
    // A pool given no work holds no thread: a process that forks has none that could hold a lock at the fork.
    EXPECT_EQ(threadsNamed("vorna.test-cap"), 0);
    Executor::Group stuck;
    // The first blocker takes the starting worker, so the second can run only after the pool has
    // grown to its cap of 2.
    for (int i = 0; i < 2; ++i) stuck.submit(*pool, [this] { blockReading(); });
    ASSERT_TRUE(waitUntil([this] { return readers == 2; }));

    Executor::Group waiting;
    waiting.submit(*pool, [this] { ++finished; });
    // 300 ms is fifteen times stallAfter, ample time for a third worker to appear if the cap did
    // not hold.
    EXPECT_FALSE(waiting.wait(SteadyClock::now() + 300ms));
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(threadsNamed("vorna.test-cap"), 3);  // two workers and the supervisor

    release();
    EXPECT_TRUE(waiting.wait(SteadyClock::now() + 10s));
    EXPECT_TRUE(stuck.wait(SteadyClock::now() + 10s));
    // One of the two workers retires after its idle time, which takes 3 threads down to 2. Polled,
    // since retiring happens some time after the groups finish.
    EXPECT_TRUE(waitUntil([] { return threadsNamed("vorna.test-cap") == 2; }));
}

TEST(Group, WaitsForNothingWhenEmptyAndMayGoBeforeItsTasks) {
    // The deadline has already passed, yet an empty group counts as done and not as timed out.
    EXPECT_TRUE(Executor::Group().wait(SteadyClock::now() - 1s));

    std::promise<void> gate;
    // Shared with the task by value, because the task outlives the scope that submitted it.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        Executor::Group dropped;
        // The gate opens only after this scope ends, so a group whose destructor waited for its
        // tasks would hang here.
        dropped.submit(Executor::shared(), [opened = gate.get_future().share(), ran] {
            opened.wait();
            *ran = true;
        });
    }
    gate.set_value();
    EXPECT_TRUE(waitUntil([&ran] { return ran->load(); }));
}

TEST(Group, NotifiesOnItsQueueOnceAfterTheLastTaskAndAtOnceWhenEmpty) {
    Executor::SerialQueue queue("vorna.test-notify");
    Executor::Group group;
    std::promise<bool> empty;
    // isCurrent() is asked inside the callback, which shows that it runs on the queue and not on
    // the calling thread.
    group.notify(queue, [&] { empty.set_value(queue.isCurrent()); });
    EXPECT_TRUE(empty.get_future().get());

    std::promise<void> gate;
    const auto opened = gate.get_future().share();
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i) {
        // The gate holds all three tasks, so the notification below is registered while none has
        // finished.
        group.submit(Executor::shared(), [opened, &finished] {
            opened.wait();
            ++finished;
        });
    }
    std::atomic<int> notified{0};
    std::promise<int> seen;
    // Reads finished at the moment of the call: a notification sent too early would deliver less
    // than 3.
    group.notify(queue, [&] {
        ++notified;
        seen.set_value(finished.load());
    });
    // A task submitted after the notification does not hold it back.
    std::promise<void> later;
    group.submit(Executor::shared(), [held = later.get_future().share()] { held.wait(); });
    EXPECT_EQ(notified.load(), 0);
    gate.set_value();
    // The later task is still held at this point, so this would never return if the notification
    // waited for it too.
    EXPECT_EQ(seen.get_future().get(), 3);
    later.set_value();
    EXPECT_TRUE(group.wait(SteadyClock::now() + 10s));
    std::promise<void> drained;
    // The queue is serial, so a second notification already queued would run before this task and
    // show in the count.
    queue.submit([&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(notified.load(), 1);
    EXPECT_FALSE(queue.isCurrent());
}

}  // namespace
