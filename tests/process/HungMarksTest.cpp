// HungMark: its store form, and "hung-v2.json" read as no marks whenever any part of it is unusable.
#include "VornaCore/process/HungMarks.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace vorna;
using VornaStore::HungMark;

TEST(HungMarks, StoreFormRoundTrips) {
    test::TempFolder store;
    // Each key is a pid and a start time, so a later process with the same pid doesn't inherit the
    // mark.
    const VornaStore::HungMarks marks = {
        {"412:1700000123", {"node", Date::fromSince1970(1700000500)}},
        {"9:1600000000", {"a/b \"c\"", Date::fromSince1970(1700000600)}},
    };
    ASSERT_TRUE(VornaStore::saveHungMarks(marks, store.path()));
    std::ifstream in(store / "hung-v2.json");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // The exact text fixes three things: keys sorted as text ("412" before "9"), a slash written
    // with a backslash before it, and times as UTC text, so 1700000500 becomes 22:21:40.
    EXPECT_EQ(text,
              R"({"412:1700000123":{"name":"node","since":"2023-11-14T22:21:40Z"},)"
              R"("9:1600000000":{"name":"a\/b \"c\"","since":"2023-11-14T22:23:20Z"}})");
    EXPECT_EQ(VornaStore::loadHungMarks(store.path()), marks);
}

TEST(HungMarks, BothKeysAreRequired) {
    const std::string since = "2023-11-14T22:21:40Z";
    // An unknown key is ignored, but a missing key or one of the wrong type refuses the mark. A
    // time given as a number counts as the wrong type.
    EXPECT_EQ(HungMark::fromJson(nlohmann::json{{"name", "x"}, {"since", since}, {"extra", 1}}),
              (HungMark{"x", Date::fromSince1970(1700000500)}));
    EXPECT_FALSE(HungMark::fromJson(nlohmann::json{{"name", "x"}}));
    EXPECT_FALSE(HungMark::fromJson(nlohmann::json{{"since", since}}));
    EXPECT_FALSE(HungMark::fromJson(nlohmann::json{{"name", 3}, {"since", since}}));
    EXPECT_FALSE(HungMark::fromJson(nlohmann::json{{"name", "x"}, {"since", 1700000500}}));
}

TEST(HungMarks, UnusableFileMeansNoMarks) {
    test::TempFolder store;
    EXPECT_TRUE(VornaStore::loadHungMarks(store.path()).empty());  // missing
    // The last text holds one good mark beside an empty one: the good one must not be returned
    // alone.
    for (const std::string text : {"{", "[]", R"({"1:2":{"name":"x"}})",
                                   R"({"1:2":{"name":"x","since":"2023-11-14T22:21:40Z"},"3:4":{}})"}) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the load.
        std::ofstream(store / "hung-v2.json", std::ios::trunc) << text;
        EXPECT_TRUE(VornaStore::loadHungMarks(store.path()).empty()) << text;
    }
}

}  // namespace
