// SlotSmoother: admission slots over the last minute of samples, driven by an explicit uptime.
#include "VornaCore/assessment/SlotSmoother.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using vorna::SlotSmoother;

struct Step {
    std::int64_t slots;
    double at;
    std::int64_t expected;
};

void run(const std::vector<Step>& steps, const char* name) {
    SlotSmoother smoother;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const auto& step = steps[index];
        EXPECT_EQ(smoother.add(step.slots, step.at), step.expected) << name << ", step " << index << " at " << step.at;
    }
}

TEST(SlotSmoother, DropsCountAtOnceAndRisesOnlyOnceTheyHold) {
    // The first call sees only itself (0 s old) and gives its own count.
    run({{5, 1000, 5}}, "first");
    // 4, 4, 1, 4 at 0..30 s: the median of 1, 4, 4, 4 is 4; a drop to 1 shows at once.
    run({{4, 0, 4}, {4, 10, 4}, {1, 20, 1}, {4, 30, 4}, {1, 31, 1}}, "drop");
    // 1, 1, 1 then 4 at 30 s: the rise is held back by the lower median.
    run({{1, 0, 1}, {1, 10, 1}, {1, 20, 1}, {4, 30, 1}}, "rise held");
    // Until the window reaches back 30 s nothing is smoothed, whatever came before.
    run({{1, 0, 1}, {1, 10, 1}, {4, 29.9, 4}, {4, 30, 1}}, "half window");
    // An even count takes the lower of the two middle values: 1, 3, 4, 5 gives 3, not 4.
    run({{3, 0, 3}, {1, 10, 1}, {4, 20, 4}, {5, 30, 3}}, "lower median");
    // A rise holds once it fills half the window: 1 at 0 and 10 s, then 4 from 20 s on.
    run({{1, 0, 1}, {1, 10, 1}, {4, 20, 4}, {4, 30, 1}, {4, 40, 4}}, "rise passes");
}

TEST(SlotSmoother, KeepsReadingsExactlyOneMinuteOld) {
    // At 60 s the reading from 0 s is still in the window and holds the rise back: 1, 1, 4 gives 1.
    run({{1, 0, 1}, {1, 59, 1}, {4, 60, 1}}, "60 s stays");
    // At 60.5 s the reading from 0 s has left: only 59 and 60.5 remain, 1.5 s apart, so no smoothing.
    run({{1, 0, 1}, {1, 59, 1}, {4, 60.5, 4}}, "60.5 s leaves");
    // A long pause empties the window of everything but the new reading.
    run({{0, 0, 0}, {0, 20, 0}, {0, 40, 0}, {3, 500, 3}}, "after a pause");
}

}  // namespace
