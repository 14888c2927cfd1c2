// Date: the reference-date conversions and the sentinels.
#include "VornaCore/base/Date.h"

#include <gtest/gtest.h>

using vorna::Date;

// Checks Date against fixed numbers: 978307200 seconds separate 1970 from 2001, and the sentinels
// must lie more than 6e10 seconds, about 1900 years, either side of 1970.
TEST(Date, ConvertsBetweenReferenceDates) {
    EXPECT_EQ(Date::fromSince2001(0).secondsSince1970, 978307200.0);
    EXPECT_EQ(Date::fromSince1970(1e9).since2001(), 1e9 - 978307200.0);
    EXPECT_LT(Date::distantPast(), Date::fromSince1970(-6e10));
    EXPECT_GT(Date::distantFuture(), Date::fromSince1970(6e10));
    EXPECT_EQ(Date::fromSince1970(10) + 5.0, Date::fromSince1970(15));
    EXPECT_EQ(Date::fromSince1970(10) - Date::fromSince1970(4), 6.0);
}
