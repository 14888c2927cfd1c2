// Tests of DiskHistory: recording free-space points and the change of free space over days.
#include "VornaCore/disk/DiskHistory.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorna {
namespace {

constexpr Date historyNow = Date::fromSince1970(1750000000);
constexpr double historyDay = 86400;

TEST(DiskHistoryRecord, OnePointAnHourPerPath) {
    test::TempFolder store;
    DiskHistory::recordFree({{"/", 100}}, historyNow, store.path());
    DiskHistory::recordFree({{"/", 90}}, historyNow + 59 * 60, store.path());
    EXPECT_EQ(DiskHistory::freePoints(store.path()).size(), 1u);
    DiskHistory::recordFree({{"/", 80}}, historyNow + 3600, store.path());
    EXPECT_EQ(DiskHistory::freePoints(store.path()).size(), 2u);

    test::TempFolder twice;
    DiskHistory::recordFree({{"/", 1}, {"/", 2}, {"/data", 3}}, historyNow, twice.path());
    const auto points = DiskHistory::freePoints(twice.path());
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (DiskHistory::FreePoint{historyNow, "/", 1}));
    EXPECT_EQ(points[1].path, "/data");
}

TEST(DiskHistoryRecord, PointsThirtyDaysOldAreDropped) {
    test::TempFolder store;
    DiskHistory::recordFree({{"/a", 1}}, historyNow - 30 * historyDay, store.path());
    DiskHistory::recordFree({{"/b", 2}}, historyNow - 30 * historyDay + 1, store.path());
    DiskHistory::recordFree({{"/c", 3}}, historyNow, store.path());
    const auto points = DiskHistory::freePoints(store.path());
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].path, "/b");
    EXPECT_EQ(points[1].path, "/c");
}

TEST(DiskHistoryChange, ClosestPointToTheTarget) {
    struct Case {
        std::vector<double> ages;  // in days, in file order
        std::optional<double> expectedAge;
    };
    for (const auto& [ages, expectedAge] : std::initializer_list<Case>{
             {{8, 6, 0.5}, 8},
             {{8, 6.5, 0.5}, 6.5},
             {{30.0 / (24 * 60)}, std::nullopt},
         }) {
        test::TempFolder store;
        for (std::size_t index = 0; index < ages.size(); ++index) {
            DiskHistory::recordFree({{"/", 1000 + static_cast<std::int64_t>(index)}},
                                    historyNow - ages[index] * historyDay, store.path());
        }
        DiskHistory::recordFree({{"/other", 1}}, historyNow - 7 * historyDay, store.path());
        const auto change = DiskHistory::freeChange("/", 7, 5000, historyNow, store.path());
        if (!expectedAge) {
            EXPECT_FALSE(change);
            continue;
        }
        ASSERT_TRUE(change);
        EXPECT_EQ(change->since, historyNow - *expectedAge * historyDay);
        EXPECT_GT(change->bytes, 3000);
    }
}

TEST(DiskHistoryChange, UnreadableFilesGiveNothing) {
    test::TempFolder store;
    EXPECT_FALSE(DiskHistory::freeChange("/", 7, 1, historyNow, store.path()));
    std::filesystem::create_directories(DiskHistory::freeFile(store.path()).parent_path());
    for (const char* text : {"", "[{\"date\":\"2025-06-01\",\"path\":\"/\",\"free\":1}]",
                             "[{\"date\":\"2025-06-01T00:00:00Z\",\"path\":\"/\"}]", "{}"}) {
        std::ofstream(DiskHistory::freeFile(store.path())) << text;
        EXPECT_FALSE(DiskHistory::freeChange("/", 7, 1, historyNow, store.path())) << text;
    }
}

}  // namespace
}  // namespace vorna
