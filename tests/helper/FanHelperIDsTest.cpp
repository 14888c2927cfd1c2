// FanHelperIDs: which status texts come from the helper version this library speaks with.
#include "VornaCore/helper/FanHelperIDs.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;

TEST(FanHelperIDs, OnlyAnObjectWithTheVersionTextIsCurrent) {
    EXPECT_TRUE(FanHelperIDs::isCurrent(R"({"version":"1.8"})"));
    EXPECT_TRUE(FanHelperIDs::isCurrent(R"({"fans":[],"version":"1.8","held":[0]})"));
    for (const char* status : {R"({"version":"1.7"})", R"({"version":1.8})", R"(["1.8"])", R"("1.8")", "", "{",
                               R"({"Version":"1.8"})", R"({"version":"1.8 "})"}) {
        EXPECT_FALSE(FanHelperIDs::isCurrent(status)) << status;
    }
}

}  // namespace
