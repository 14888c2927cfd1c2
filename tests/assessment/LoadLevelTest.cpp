// LoadLevel: stored texts, the order by position and the JSON form.
#include "VornaCore/assessment/LoadLevel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using namespace vorna;

// The text and JSON forms must lead back to the same level, since stored values are read through
// them.
TEST(LoadLevel, RawValuesRoundTripAndOnlyExactTextsName) {
    for (const auto level : {LoadLevel::ok, LoadLevel::busy, LoadLevel::overloaded, LoadLevel::critical}) {
        EXPECT_EQ(loadLevelFromRawValue(rawValue(level)), level) << rawValue(level);
        EXPECT_EQ(loadLevelFromJson(toJson(level)), level) << rawValue(level);
    }
    EXPECT_EQ(rawValue(LoadLevel::overloaded), "overloaded");
    EXPECT_EQ(toJson(LoadLevel::critical), nlohmann::json("critical"));
    // Matching is exact: no change of case, no trimming, and no fallback level for an unknown
    // text.
    for (const char* text : {"Busy", "OK", "warning", "", " ok"}) {
        EXPECT_FALSE(loadLevelFromRawValue(text)) << text;
        EXPECT_FALSE(loadLevelFromJson(nlohmann::json(text))) << text;
    }
    // A number and a null give no value instead of an exception.
    EXPECT_FALSE(loadLevelFromJson(nlohmann::json(1)));
    EXPECT_FALSE(loadLevelFromJson(nlohmann::json()));
}

// std::max picks the worse level through the same ordering, so rearranging the enumerators would
// change results.
TEST(LoadLevel, ComparesByPosition) {
    EXPECT_GT(LoadLevel::critical, LoadLevel::overloaded);
    EXPECT_GE(LoadLevel::busy, LoadLevel::busy);
    EXPECT_LT(LoadLevel::ok, LoadLevel::busy);
    EXPECT_LE(LoadLevel::overloaded, LoadLevel::critical);
    EXPECT_EQ(std::max(LoadLevel::busy, LoadLevel::ok), LoadLevel::busy);
    EXPECT_EQ(std::max(LoadLevel::critical, LoadLevel::overloaded), LoadLevel::critical);
}

}  // namespace
