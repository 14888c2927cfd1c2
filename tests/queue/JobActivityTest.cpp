// JobActivity: running and silent time from samples, and the clock with held time under several threads.
#include "VornaCore/queue/JobActivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace vorna;

// One step between two samples, with the seconds of running and silent time that the second sample
// should add. The samples list uptime in seconds, processor nanoseconds, disk bytes, output bytes
// if known, and whether the job was stopped.
struct ActivityCase {
    const char* name;
    JobActivitySample first;
    JobActivitySample second;
    double running;
    // 0 has two meanings here: with running time above 0 the silence is reset, with running time 0
    // the step leaves it alone.
    double silent;
};

TEST(JobActivity, CountsStepsByTheirCases) {
    const std::uint64_t second = 1'000'000'000;
    // Rates come from the step's length. 50 ms of processor time in 10 s is 0.5 % and 20000 bytes
    // are 2000 B/s, both still quiet; 200 ms is 2 % and 41000 bytes are 4100 B/s, both activity.
    // The limits lie somewhere between these pairs.
    const ActivityCase cases[] = {
        {"quiet: 0.5 % of a core, 2000 B/s", {100, 0, 0, {}, false}, {110, second / 20, 20000, {}, false}, 10, 10},
        {"busy processor: 2 %", {100, 0, 0, {}, false}, {110, second / 5, 0, {}, false}, 10, 0},
        {"busy disk", {100, 0, 0, {}, false}, {110, 0, 41000, {}, false}, 10, 0},
        {"absent output after 0 is no change", {100, 0, 0, 0, false}, {110, 0, 0, {}, false}, 10, 10},
        {"one byte of output", {100, 0, 0, 0, false}, {110, 0, 0, 1, false}, 10, 0},
        {"a long quiet gap counts as 120 s", {100, 0, 0, {}, false}, {700, 0, 0, {}, false}, 120, 120},
        {"a long gap after a pause counts nothing", {100, 0, 0, {}, true}, {700, 0, 0, {}, false}, 0, 0},
        {"a paused step counts nothing", {100, 0, 0, {}, false}, {110, 0, 0, {}, true}, 0, 0},
        {"exactly 120 s", {100, 0, 0, {}, false}, {220, 0, 0, {}, false}, 120, 120},
        {"disk going back is no traffic", {100, 0, 90000, {}, false}, {110, 0, 10, {}, false}, 10, 10},
        {"processor time going back is activity", {100, 5, 0, {}, false}, {110, 4, 0, {}, false}, 10, 0},
        {"time going back", {100, 0, 0, {}, false}, {90, 0, 0, {}, false}, 0, 0},
        {"no time", {100, 0, 0, {}, false}, {100, 0, 0, {}, false}, 0, 0},
        {"time not a number", {100, 0, 0, {}, false}, {std::nan(""), 0, 0, {}, false}, 0, 0},
    };
    for (const auto& entry : cases) {
        JobActivity activity;
        // A start of 5 tells the three outcomes apart: added silence gives more than 5, activity
        // gives 0, and an uncounted step leaves 5.
        activity.silent = 5;
        activity.add(entry.first);
        // The first sample has no predecessor, so it only sets the baseline.
        EXPECT_EQ(activity.running, 0) << entry.name;
        activity.add(entry.second);
        EXPECT_DOUBLE_EQ(activity.running, entry.running) << entry.name;
        // The quiet row expects 5 + 10 = 15, the busy ones 0, and the paused ones the untouched 5.
        const double silent = entry.running == 0 ? 5 : (entry.silent == 0 ? 0 : 5 + entry.silent);
        EXPECT_DOUBLE_EQ(activity.silent, silent) << entry.name;
        // The newest sample becomes the baseline even when its counters went back: after 5 and
        // then 4 nanoseconds, the next step measures from 4.
        EXPECT_EQ(activity.last->cpuNanos, entry.second.cpuNanos) << entry.name;
    }
}

TEST(JobClock, LeavesOutHeldTimeAndAddsFromManyThreads) {
    JobClock clock(100);
    clock.addHeld(30);
    // 150 - 100 - 30 = 20. At 120 the same sum is -10 and is held at 0, and a time that is no
    // number also gives 0.
    EXPECT_DOUBLE_EQ(clock.running(150), 20);
    EXPECT_DOUBLE_EQ(clock.running(120), 0);
    EXPECT_DOUBLE_EQ(clock.running(std::nan("")), 0);

    JobClock shared(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Eight threads each add 0.5 ten thousand times, 40000 in total. Binary floating point
        // holds 0.5 and these sums exactly, so the order of the additions cannot change the result
        // and a lost one would show.
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) shared.addHeld(0.5);
        });
    }
    // Joining comes before the reading, as the total is complete only once the threads have ended,
    // and they use the clock by reference.
    for (auto& thread : threads) thread.join();
    EXPECT_DOUBLE_EQ(shared.running(1e6), 1e6 - 8 * 10000 * 0.5);
}

}  // namespace
