// UPSMeterPoller: warm-up, back-off, slow and hung reads and a UPS that goes away, with an injected read and uptime.
#include "VornaCore/power/UPSMeterPoller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

using namespace vorna;
using UPSMeter::Poller;
using UPSMeter::Reading;

// The age is left unset, so this compares equal at whatever later uptime it is returned.
const Reading pollerReading{350, true, 40, 900};

/// A read the test holds and answers; the job's uptime clock moves by `takes` during each read.
struct PollerRig {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    int reads = 0;
    double takes = 0;
    std::optional<Reading> answer = pollerReading;
    std::atomic<double> jobClock{0};
    // Declared last, so it is built after the mutex, condition and answer that its read uses, and
    // destroyed before them.
    Poller poller{[this] { return read(); }, [this] { return jobClock.load(); }};

    // The read is counted before it blocks, so a held read already shows in `reads`. The clock
    // moves only after the gate opens, still inside the read, so the poller sees it as the read's
    // duration.
    std::optional<Reading> read() {
        std::unique_lock lock(mutex);
        ++reads;
        opened.wait(lock, [this] { return open; });
        jobClock = jobClock + takes;
        return answer;
    }
    void hold() {
        const std::lock_guard lock(mutex);
        open = false;
    }
    void release() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    int readsSoFar() {
        // Wait before taking the lock: a running read needs the same mutex to finish, so the other
        // order would deadlock.
        poller.wait();
        const std::lock_guard lock(mutex);
        return reads;
    }
};

TEST(UPSMeterPoller, WarmsUpBeforeTheFirstRead) {
    PollerRig rig;
    // The first sight of the UPS at 100 starts a warm-up of 10 s, so the first read is due at 110.
    EXPECT_FALSE(rig.poller.latest(true, 100));
    EXPECT_FALSE(rig.poller.latest(true, 105));
    EXPECT_EQ(rig.readsSoFar(), 0);
    rig.hold();
    EXPECT_FALSE(rig.poller.latest(true, 110));
    // The read from 110 is still held, so this call neither blocks nor starts a second one.
    EXPECT_FALSE(rig.poller.latest(true, 111));
    rig.release();
    EXPECT_EQ(rig.readsSoFar(), 1);
    EXPECT_EQ(rig.poller.latest(true, 112), pollerReading);
}

TEST(UPSMeterPoller, BacksOffAfterFailures) {
    PollerRig rig;
    rig.answer = std::nullopt;
    struct Step {
        // The third failure, at 30, puts the next read at 60, the fourth at 180 and the fifth at
        // 780. The wait then stays at 600 s, giving 1380. Each pair of steps tests just before a
        // read is due and exactly when it is.
        double uptime;
        bool reads;
    };
    // Failures 1 and 2 wait 10 s, then 30, 120 and 600 s; a good read waits 10 s again.
    const Step steps[] = {{0, false},    {10, true},    {19, false},   {20, true},   {29, false},
                          {30, true},    {59, false},   {60, true},    {179, false}, {180, true},
                          {779, false},  {780, true},   {1379, false}, {1380, true}, {1389, false},
                          {1390, true}};
    int expectedReads = 0;
    for (const auto& step : steps) {
        // This read succeeds and clears the failure count, which makes the next one due at 1390
        // and not at 1980.
        if (step.uptime == 1380) rig.answer = pollerReading;
        rig.poller.latest(true, step.uptime);
        if (step.reads) ++expectedReads;
        // Counting waits for the read to finish, so the next step sees its outcome.
        EXPECT_EQ(rig.readsSoFar(), expectedReads) << "at " << step.uptime;
    }
    EXPECT_EQ(rig.poller.latest(true, 1391), pollerReading);
    EXPECT_EQ(Poller::waitAfter(0), 10);
    EXPECT_EQ(Poller::waitAfter(9), 600);
}

TEST(UPSMeterPoller, SlowReadIsAFailure) {
    PollerRig rig;
    rig.poller.latest(true, 0);
    rig.poller.latest(true, 10);
    rig.poller.wait();
    ASSERT_EQ(rig.poller.latest(true, 11), pollerReading);
    // A read that took 3.5 s is discarded though it returned a value, and the earlier reading goes
    // with it. One of 2.9 s is accepted.
    rig.takes = 3.5;
    rig.poller.latest(true, 20);
    rig.poller.wait();
    EXPECT_FALSE(rig.poller.latest(true, 21));
    rig.takes = 2.9;
    rig.poller.latest(true, 30);
    rig.poller.wait();
    EXPECT_EQ(rig.poller.latest(true, 31), pollerReading);
}

TEST(UPSMeterPoller, HungReadHidesTheValue) {
    PollerRig rig;
    rig.poller.latest(true, 0);
    rig.poller.latest(true, 10);
    rig.poller.wait();
    rig.hold();
    // The read started here hangs. The old value is still given 30 s later, at 50, and is hidden
    // at 50.5.
    EXPECT_EQ(rig.poller.latest(true, 20), pollerReading);
    EXPECT_EQ(rig.poller.latest(true, 50), pollerReading);
    EXPECT_FALSE(rig.poller.latest(true, 50.5));
    rig.release();
    EXPECT_EQ(rig.readsSoFar(), 2);  // no read was started beside the running one
}

TEST(UPSMeterPoller, ResultDroppedWhenTheUPSWentAway) {
    PollerRig rig;
    rig.poller.latest(true, 0);
    rig.hold();
    rig.poller.latest(true, 10);
    // The UPS disappears while the read from 10 is under way, so that read's answer must not
    // surface when it completes.
    EXPECT_FALSE(rig.poller.latest(false, 12));
    rig.release();
    EXPECT_EQ(rig.readsSoFar(), 1);
    // Seeing the UPS again starts a new warm-up: 13 + 10 makes the next read due at 23, so 22.9 is
    // too early.
    EXPECT_FALSE(rig.poller.latest(true, 13));
    EXPECT_FALSE(rig.poller.latest(true, 22.9));
    EXPECT_EQ(rig.readsSoFar(), 1);
    rig.poller.latest(true, 23);
    EXPECT_EQ(rig.readsSoFar(), 2);
    EXPECT_EQ(rig.poller.latest(true, 24), pollerReading);
}

TEST(UPSMeterPoller, TheAgeOfUpsdsAnswerGrowsWhileTheReadingIsKept) {
    PollerRig rig;
    rig.answer = Reading{350, true, 40, 900, 1.5};
    rig.poller.latest(true, 0);
    // Puts the job's clock level with the uptime passed next, so the read ends at 10 on both.
    // Asked at 14, the reading is 4 s older: 1.5 + 4 = 5.5.
    rig.jobClock = 10;
    rig.poller.latest(true, 10);
    rig.poller.wait();
    EXPECT_EQ(rig.poller.latest(true, 14)->age, 5.5);
}

}  // namespace
