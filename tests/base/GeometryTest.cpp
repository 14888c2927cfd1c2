// Geometry: edges of normalised rectangles, equality and hashing, ranges, and flipping between y-down and y-up.
#include "VornaCore/base/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace vorna {
namespace {

// Builds rectangles with negative, infinite and NaN parts and compares their edges, equality and
// hashes, then checks flipping and closed ranges. A negative size extends back from the origin, so
// one area can be written in two ways, and equality and hash have to agree on both.
TEST(Geometry, NegativeSizesReadTheirEdgesFromTheNormalisedForm) {
    const Rect negative{50, 20, -10, -4};
    EXPECT_EQ(negative.minX(), 40);
    EXPECT_EQ(negative.maxX(), 50);
    EXPECT_EQ(negative.midX(), 45);
    EXPECT_EQ(negative.minY(), 16);
    EXPECT_EQ(negative.maxY(), 20);
    EXPECT_EQ(negative.midY(), 18);
    const Rect positive{40, 16, 10, 4};
    EXPECT_EQ(negative, positive);
    EXPECT_EQ(RectHash{}(negative), RectHash{}(positive));
    // Same origin, but this one spans x from 50 to 60 instead of 40 to 50.
    EXPECT_NE(negative, (Rect{50, 20, 10, 4}));
    // 0 and −0 compare equal, so they hash alike.
    EXPECT_EQ(RectHash{}(Rect{0, 0, 1, 1}), RectHash{}(Rect{-0.0, -0.0, 1, 1}));
    const std::unordered_set<Rect, RectHash> set{negative, positive};
    EXPECT_EQ(set.size(), 1u);
}

TEST(Geometry, NotFiniteValuesGiveNotFiniteEdges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(Rect{nan, 0, 10, 10}.midX()));
    EXPECT_TRUE(std::isinf(Rect{0, 0, inf, 10}.maxX()));
    // NaN never equals itself, so neither do these rectangles.
    EXPECT_NE((Rect{nan, 0, 1, 1}), (Rect{nan, 0, 1, 1}));
}

TEST(Geometry, FlippedRoundTripsOnAScreen) {
    const Rect window{100, 30, 400, 300};  // y down, on a 1080-point screen
    const Rect up = flipped(window, 1080);
    // The new y is 1080 - (30 + 300) = 750; flipping again gives 1080 - (750 + 300) = 30.
    EXPECT_EQ(up, (Rect{100, 750, 400, 300}));
    EXPECT_EQ(flipped(up, 1080), window);
    EXPECT_EQ(flipped(Rect{100, 330, 400, -300}, 1080), up);
}

TEST(Geometry, ClosedRangeHoldsBothBounds) {
    const ClosedRange<double> range{10, 20};
    EXPECT_TRUE(range.contains(10));
    EXPECT_TRUE(range.contains(20));
    EXPECT_FALSE(range.contains(9.999));
    EXPECT_FALSE(range.contains(20.001));
}

}  // namespace
}  // namespace vorna
