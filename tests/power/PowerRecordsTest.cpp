// PowerRecords: merging buckets, averages, durations, and the stored JSON of buckets and outages.
#include "VornaCore/power/PowerRecords.h"

#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;
using Meter = PowerBucket::Meter;

// Pins down the arithmetic and the stored form of the power records. A table merges pairs of
// buckets, small cases check the derived values, and the JSON tests compare exact text, read it
// back and spoil single keys. The same start date runs through all of them, so the stored dates
// can be compared as plain text.
const Date recordsStart = Date::fromSince1970(1767261600);  // 2026-01-01T10:00:00Z

TEST(PowerRecords, MergeTable) {
    struct Case {
        const char* name;
        PowerBucket into;
        PowerBucket other;
        PowerBucket expected;
    };
    // Merging keeps the start and length of the bucket merged into, even where the other one
    // starts 300 s later. Energy and seconds add up while the peak is the larger one: {2, 10, 900}
    // and {3, 20, 400} give {5, 30, 900}. An optional value absent on one side takes the other
    // side's value, and stays absent if neither has it.
    const PowerBucket empty{.start = recordsStart, .length = 300};
    const Case cases[] = {
        {"mac only into empty", empty, {.start = recordsStart + 300, .covered = 30, .mac = Meter{1, 30, 120}},
         {.start = recordsStart, .length = 300, .covered = 30, .mac = Meter{1, 30, 120}}},
        {"meters add, largest maxW", {.start = recordsStart, .length = 300, .covered = 10, .ups = Meter{2, 10, 900}},
         {.covered = 20, .ups = Meter{3, 20, 400}, .onBattery = 20},
         {.start = recordsStart, .length = 300, .covered = 30, .ups = Meter{5, 30, 900}, .onBattery = 20}},
        {"estimated absent + true", empty, {.upsEstimated = true},
         {.start = recordsStart, .length = 300, .upsEstimated = true}},
        {"estimated true + absent", {.start = recordsStart, .length = 300, .upsEstimated = true}, empty,
         {.start = recordsStart, .length = 300, .upsEstimated = true}},
        {"estimated absent + absent", empty, empty, empty},
    };
    for (const auto& each : cases) {
        PowerBucket merged = each.into;
        // merge changes its object in place, so it works on a copy and the table stays constant.
        merged.merge(each.other);
        EXPECT_EQ(merged, each.expected) << each.name;
    }
}

TEST(PowerRecords, DerivedValues) {
    // Zero seconds give no average instead of a division by zero.
    EXPECT_EQ((Meter{5, 0, 100}.averageW()), std::nullopt);
    // 1 Wh over 30 s is 1 * 3600 / 30 = 120 W.
    EXPECT_DOUBLE_EQ(*(Meter{1, 30, 120}.averageW()), 120);
    // The battery flag alone does not make a sample worth keeping, but a measured 0 W does.
    EXPECT_TRUE((PowerSample{.onUPSBattery = true}.isEmpty()));
    EXPECT_FALSE((PowerSample{.charger = 0}.isEmpty()));
    PowerOutage outage{.start = recordsStart, .lastSeen = recordsStart + 60};
    // Without an end there is no duration; lastSeen is not used in its place.
    EXPECT_EQ(outage.duration(), std::nullopt);
    outage.end = recordsStart + 292;
    EXPECT_EQ(outage.duration(), 292);
    EXPECT_EQ(powerMeasureNamed("mac"), PowerMeasure::mac);
    // Names match by exact case.
    EXPECT_EQ(powerMeasureNamed("Mac"), std::nullopt);
}

TEST(PowerRecords, GoldenJson) {
    const PowerBucket both{.start = recordsStart, .length = 300, .covered = 30, .ups = Meter{1.5, 30, 180},
                           .mac = Meter{0.5, 30, 60}};
    // The text fixes the key order, the decimal form of measured values against the whole number
    // for length, and the omission of absent fields. Any change here alters what is already
    // stored.
    EXPECT_EQ(*Json::write(both.toJson()),
              R"({"covered":30.0,"length":300,"mac":{"maxW":60.0,"seconds":30.0,"wh":0.5},)"
              R"("start":"2026-01-01T10:00:00Z","ups":{"maxW":180.0,"seconds":30.0,"wh":1.5}})");
    const PowerBucket bare{.start = recordsStart, .length = 3600};
    // A covered time of zero is still written, since reading requires that key.
    EXPECT_EQ(*Json::write(bare.toJson()), R"({"covered":0.0,"length":3600,"start":"2026-01-01T10:00:00Z"})");
    for (const PowerBucket& bucket : {both, bare}) EXPECT_EQ(PowerBucket::fromJson(bucket.toJson()), bucket);

    const PowerOutage outage{.start = recordsStart, .end = recordsStart + 600, .ups = "Eaton 5E",
                             .startPercent = 100, .lowest = 80, .endPercent = 95, .lastSeen = recordsStart + 400,
                             .offFrom = recordsStart + 400};
    EXPECT_EQ(PowerOutage::fromJson(outage.toJson()), outage);
}

TEST(PowerRecords, ReadingRequiresItsKeys) {
    const auto bucket = [](const char* text) { return PowerBucket::fromJson(nlohmann::json::parse(text)); };
    // An unknown key is ignored, and a missing optional one reads as absent.
    EXPECT_EQ(bucket(R"({"start":"2026-01-01T10:00:00Z","length":300,"covered":3,"extra":1})")->onBattery,
              std::nullopt);
    EXPECT_FALSE(bucket(R"({"start":"2026-01-01T10:00:00Z","length":300})"));
    EXPECT_FALSE(bucket(R"({"start":"yesterday","length":300,"covered":3})"));
    // The meter lacks maxW. One incomplete meter rejects the whole bucket instead of being dropped
    // from it.
    EXPECT_FALSE(bucket(R"({"start":"2026-01-01T10:00:00Z","length":300,"covered":3,"ups":{"wh":1,"seconds":3}})"));
    // An optional key may be missing, but if present it must have the right type.
    EXPECT_FALSE(bucket(R"({"start":"2026-01-01T10:00:00Z","length":300,"covered":3,"upsEstimated":"yes"})"));
    const auto outage = [](const char* text) { return PowerOutage::fromJson(nlohmann::json::parse(text)); };
    EXPECT_TRUE(outage(R"({"start":"2026-01-01T10:00:00Z","ups":"U","startPercent":90,"lowest":80,)"
                       R"("lastSeen":"2026-01-01T10:05:00Z"})"));
    // This is the text accepted above without lastSeen, so that key is required, while end,
    // endPercent and offFrom are not.
    EXPECT_FALSE(outage(R"({"start":"2026-01-01T10:00:00Z","ups":"U","startPercent":90,"lowest":80})"));
}

}  // namespace
