// WaitingLoad: which "status.json" counts as fresh, and waiters sharing one measurement.
#include "VornaCore/queue/WaitingLoad.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace vorna;

constexpr Date loadNow{1700000000};

TEST(WaitingLoad, AStatusIsFreshForTenSecondsAndAtMostFiveAhead) {
    // `age` is in seconds before loadNow, so a negative one is a stamp from the future. Both
    // limits are inclusive: 10 and -5 are fresh, 10.5 and -5.5 are not.
    const struct {
        double age;
        bool fresh;
    } cases[] = {{0, true}, {10, true}, {10.5, false}, {-5, true}, {-5.5, false}, {-86400, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(VornaStore::statusFresh(loadNow - c.age, WaitingLoad::freshFor, loadNow), c.fresh) << c.age;
    }
}

TEST(WaitingLoad, WaitersShareOneMeasurementAndAStatusFromTheFutureIsMeasuredAgain) {
    test::TempFolder store;
    std::atomic<int> measured = 0;
    // The pause keeps the first measurement going while the other threads arrive. An instant one
    // could let the threads run one after another and never compete.
    const auto measure = [&] {
        ++measured;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        VornaSnapshot snapshot;
        snapshot.metrics.timestamp = loadNow;
        snapshot.assessment.recommendedParallelJobs = 3;
        return snapshot;
    };
    // One second after the measurement's stamp, so the saved status is fresh for the waiters that
    // come later.
    const auto clock = [] { return loadNow + 1; };
    std::vector<std::thread> waiters;
    // The threads only count. The expectations run after all are joined, which also keeps the
    // captured locals alive long enough.
    std::atomic<int> answers = 0;
    for (int n = 0; n < 8; ++n) {
        waiters.emplace_back([&] {
            if (WaitingLoad::current(store.path(), clock, measure).assessment.recommendedParallelJobs == 3) ++answers;
        });
    }
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(answers, 8);
    EXPECT_EQ(measured, 1) << "the others read what the first one saved";

    VornaSnapshot ahead;
    // Seen from the clock, the age is 1 - 86400 = -86399 seconds, far beyond the five allowed
    // ahead.
    ahead.metrics.timestamp = loadNow + 86400;
    ASSERT_TRUE(VornaStore::saveStatus(ahead, store.path()));
    EXPECT_EQ(WaitingLoad::current(store.path(), clock, measure).assessment.recommendedParallelJobs, 3);
    EXPECT_EQ(measured, 2) << "a stamp a day ahead is wrong, not fresh";
}

}  // namespace
