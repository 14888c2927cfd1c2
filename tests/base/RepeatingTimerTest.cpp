// RepeatingTimer: the first run at once, no overlapping runs, nothing after cancel or after the owner is gone.
#include "VornaCore/base/RepeatingTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorna {
namespace {

using namespace std::chrono_literals;
using TimerClock = std::chrono::steady_clock;

/// A task that sleeps 100 ms per run and records when each run began and ended.
struct TimerRuns {
    std::mutex mutex;
    std::vector<std::pair<TimerClock::time_point, TimerClock::time_point>> spans;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    std::function<void()> task() {
        return [this] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            const auto begun = TimerClock::now();
            std::this_thread::sleep_for(100ms);
            inside.fetch_sub(1);
            const std::lock_guard lock(mutex);
            spans.emplace_back(begun, TimerClock::now());
        };
    }
    std::size_t count() {
        const std::lock_guard lock(mutex);
        return spans.size();
    }
    bool waitFor(std::size_t runs) {
        const auto deadline = TimerClock::now() + 30s;
        while (count() < runs) {
            if (TimerClock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

TEST(RepeatingTimer, RunsAtOnceNeverOverlapsAndStopsAtCancel) {
    Executor::ConcurrentQueue queue("test.timer.pool", {.workers = 4});
    auto owner = std::make_shared<int>(0);
    TimerRuns runs;
    const auto created = TimerClock::now();
    RepeatingTimer timer(CLOCK_MONOTONIC, 0.02, queue, owner, runs.task());
    ASSERT_TRUE(timer.armed());
    ASSERT_TRUE(runs.waitFor(3));
    // The first run did not wait for a period to pass (generous: a loaded machine may be late by far more).
    EXPECT_LT(runs.spans.front().first - created, 5s);
    timer.cancel();
    const auto cancelled = TimerClock::now();
    const auto counted = runs.count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(runs.count(), counted);
    EXPECT_FALSE(runs.overlapped);
    for (std::size_t index = 1; index < runs.spans.size(); ++index) {
        EXPECT_GE(runs.spans[index].first, runs.spans[index - 1].second);
    }
    for (const auto& span : runs.spans) EXPECT_LE(span.first, cancelled);
}

// A period past what the kernel's timer takes (a caller's "1e300 seconds") still arms the timer, whose first
// run comes at once; the period is held to a year.
TEST(RepeatingTimer, AnEndlessPeriodStillRunsAtOnce) {
    for (const double period : {1e300, std::numeric_limits<double>::infinity(), 1e12}) {
        SCOPED_TRACE(period);
        Executor::SerialQueue queue("test.timer.long");
        auto owner = std::make_shared<int>(0);
        TimerRuns runs;
        RepeatingTimer timer(CLOCK_MONOTONIC, period, queue, owner, runs.task());
        ASSERT_TRUE(timer.armed());
        EXPECT_TRUE(runs.waitFor(1));
        timer.cancel();
    }
}

TEST(RepeatingTimer, AReleasedOwnerGetsNoFurtherRuns) {
    Executor::SerialQueue queue("test.timer.serial");
    auto owner = std::make_shared<int>(0);
    TimerRuns runs;
    RepeatingTimer timer(CLOCK_BOOTTIME, 0.02, queue, owner, runs.task(), 1);
    ASSERT_TRUE(runs.waitFor(1));
    std::weak_ptr<int> watched = owner;
    owner.reset();
    // A run in progress holds the owner; once it ends the owner is gone and no run starts again.
    const auto deadline = TimerClock::now() + 30s;
    while (!watched.expired() && TimerClock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(watched.expired());
    std::this_thread::sleep_for(150ms);
    const auto counted = runs.count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(runs.count(), counted);
}

TEST(RepeatingTimer, CancelFromInsideTheTaskEndsIt) {
    Executor::SerialQueue queue("test.timer.self");
    auto owner = std::make_shared<int>(0);
    std::atomic<int> calls{0};
    std::unique_ptr<RepeatingTimer> timer;
    std::atomic<bool> ready{false};
    timer = std::make_unique<RepeatingTimer>(CLOCK_MONOTONIC, 0.01, queue, owner, [&] {
        while (!ready) std::this_thread::sleep_for(1ms);
        ++calls;
        timer->cancel();
    });
    ready = true;
    const auto deadline = TimerClock::now() + 30s;
    while (calls == 0 && TimerClock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vorna
