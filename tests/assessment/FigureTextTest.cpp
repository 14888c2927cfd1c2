// FigureText: percent, one-decimal and whole-number texts, total over every double.
#include "VornaCore/base/FigureText.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace vorna;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// As a double this rounds up to 2^63, one past the largest std::int64_t, so a range check against
// it must treat equality as too large.
constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so both functions
// settle those first: NaN gives 0 and the rest stop at the nearer limit. cut drops the fraction,
// while nearest takes halves away from zero, so -2.5 gives -2 and -3.
TEST(FigureText, WholeNumbersAreCutOrRoundedAndNeverUndefined) {
    struct Row {
        double value;
        std::int64_t cut;
        std::int64_t nearest;
    };
    const Row rows[] = {
        {4.99, 4, 5},      {-4.99, -4, -5},      {2.5, 2, 3},         {-2.5, -2, -3},
        {0.49, 0, 0},      {nan, 0, 0},          {inf, most, most},   {-inf, least, least},
        {1e300, most, most}, {-9223372036854775808.0, least, least},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FigureText::cut(row.value), row.cut) << row.value;
        EXPECT_EQ(FigureText::nearest(row.value), row.nearest) << row.value;
    }
}

TEST(FigureText, PercentAndOneDecimalTexts) {
    EXPECT_EQ(FigureText::percent(0.973), "97%");
    // 0.125 is 12.5 percent, and the half goes up to 13. Shares above 1 are not capped.
    EXPECT_EQ(FigureText::percent(0.125), "13%");
    EXPECT_EQ(FigureText::percent(0), "0%");
    EXPECT_EQ(FigureText::percent(1.5), "150%");
    EXPECT_EQ(FigureText::oneDecimal(30), "30.0");
    EXPECT_EQ(FigureText::oneDecimal(4.99), "5.0");
    EXPECT_EQ(FigureText::oneDecimal(0.25), "0.2");  // as "%.1f": the exact binary value, ties to even
    EXPECT_EQ(FigureText::oneDecimal(-0.04), "-0.0");
    EXPECT_EQ(FigureText::oneDecimal(1e20), "100000000000000000000.0");
}

}  // namespace
