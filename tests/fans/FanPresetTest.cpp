// Fan presets, the effective preset, the heat rule and the stored settings and choices.
#include "VornaCore/base/Defaults.h"
#include "VornaCore/fans/FanChoices.h"
#include "VornaCore/fans/FanPreset.h"
#include "VornaCore/fans/FanSettings.h"
#include "VornaCore/fans/HeatRule.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

using namespace vorna;

// One row of the table: a preset, the fan's lowest and highest speed, the boost percentage and the
// speed expected from them. An empty `expected` means the preset yields no speed at all, which is
// a different answer from a speed of 0.
struct TargetCase {
    FanPreset preset;
    double min;
    double max;
    double boostPercent;
    std::optional<double> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// TargetCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const TargetCase& c, std::ostream* out) {
    *out << fanPresetName(c.preset) << " on " << c.min << "-" << c.max << " at " << c.boostPercent << "%";
}

class FanTargetTable : public testing::TestWithParam<TargetCase> {};

TEST_P(FanTargetTable, GivesTheSpeedThePresetAsksFor) {
    const auto& c = GetParam();
    // The comparison is exact, with no tolerance, and it also tells an empty result from a number.
    EXPECT_EQ(FanTarget::of(c.preset, c.min, c.max, c.boostPercent), c.expected);
}

// Boost goes a fraction of the way from min to max: 60 % on 1200-6000 gives 1200 + 0.6 * 4800 =
// 4080. The fraction is held between 0.3 and 0.9, so 20 and 30 both give 2640, and 95 and 120 both
// give 5520. Automatic and hot give no speed. A range whose max lies below its min counts as its
// min alone, so 2000-1500 gives 2000 for boost and max alike.
INSTANTIATE_TEST_SUITE_P(FanPreset, FanTargetTable,
                         testing::Values(TargetCase{FanPreset::boost, 1200, 6000, 60, 4080},
                                         TargetCase{FanPreset::boost, 1200, 6000, 20, 2640},
                                         TargetCase{FanPreset::boost, 1200, 6000, 30, 2640},
                                         TargetCase{FanPreset::boost, 1200, 6000, 95, 5520},
                                         TargetCase{FanPreset::boost, 1200, 6000, 120, 5520},
                                         TargetCase{FanPreset::max, 1200, 6000, 60, 6000},
                                         TargetCase{FanPreset::automatic, 1200, 6000, 60, std::nullopt},
                                         TargetCase{FanPreset::hot, 1200, 6000, 60, std::nullopt},
                                         TargetCase{FanPreset::boost, 0, 6000, 60, 3600},
                                         TargetCase{FanPreset::max, 0, 0, 60, 0},
                                         TargetCase{FanPreset::boost, 2000, 1500, 60, 2000},
                                         TargetCase{FanPreset::max, 2000, 1500, 60, 2000}));

TEST(FanPreset, NamesAreExactAndCaseSensitive) {
    // Each preset must survive the trip to its name and back, because the stored records hold
    // presets by name.
    for (const FanPreset preset : allFanPresets) EXPECT_EQ(fanPresetNamed(fanPresetName(preset)), preset);
    // The stored word differs from the enumerator, so renaming either one must not change what is
    // written.
    EXPECT_EQ(fanPresetName(FanPreset::automatic), "auto");
    EXPECT_FALSE(fanPresetNamed("Auto"));
    EXPECT_FALSE(fanPresetNamed("turbo"));
    EXPECT_FALSE(fanPresetNamed(""));
}

TEST(FanSettings, EffectiveResolvesHotOnly) {
    // The hot preset is tried with each value, including hot itself and automatic, which cannot
    // serve as the answer to heat.
    for (const FanPreset hotPreset : allFanPresets) {
        FanSettings settings;
        settings.hotPreset = hotPreset;
        EXPECT_EQ(settings.effective(FanPreset::hot, false), FanPreset::automatic);
        // Only max is taken over as chosen; the other values fall back to boost, so hot never
        // resolves to itself.
        EXPECT_EQ(settings.effective(FanPreset::hot, true), hotPreset == FanPreset::max ? FanPreset::max : FanPreset::boost);
        // A preset other than hot is passed through even while the heat rule is active.
        EXPECT_EQ(settings.effective(FanPreset::boost, true), FanPreset::boost);
        EXPECT_EQ(settings.effective(FanPreset::automatic, true), FanPreset::automatic);
    }
}

// The first argument is the previous state, and it selects the limit: a cool fan turns hot at 80,
// a hot one stays so until 80 - 8 = 72. The gap keeps a temperature hovering around the threshold
// from switching the fans back and forth.
TEST(HeatRule, TurnsHotAtTheThresholdAndCoolEightDegreesBelow) {
    EXPECT_FALSE(HeatRule::active(false, 79.9, 80));
    EXPECT_TRUE(HeatRule::active(false, 80, 80));
    EXPECT_TRUE(HeatRule::active(true, 72.1, 80));
    // The lower edge belongs to the cool side: 72.1 is still hot, exactly 72 is not.
    EXPECT_FALSE(HeatRule::active(true, 72, 80));
    // A missing reading ends the hot state instead of keeping the previous one.
    EXPECT_FALSE(HeatRule::active(true, std::nullopt, 80));
    EXPECT_FALSE(HeatRule::active(false, std::nullopt, 80));
}

// GoogleTest builds a new fixture for each test, so each starts with a folder and a store of its
// own.
class StoredFans : public testing::Test {
protected:
    test::TempFolder folder;
    // Must be declared after `folder`, since members are initialised in declaration order and this
    // one asks the folder for its path.
    Defaults suite{"com.okrat.VelmoVorna", folder.path()};
};

TEST_F(StoredFans, SettingsRoundTripAsADictionary) {
    EXPECT_EQ(FanSettings::load(suite), FanSettings{});
    const FanSettings chosen{45, 70, FanPreset::max, false, true};
    ASSERT_TRUE(chosen.save(suite));
    EXPECT_EQ(FanSettings::load(suite), chosen);
    // Pins the stored form: exact key names, the preset as its name, numbers and flags as JSON
    // types. Key order does not matter to the comparison.
    EXPECT_EQ(*suite.dictionary(FanSettings::key), nlohmann::json::parse(R"({"boostPercent":45,"hotCelsius":70,
        "hotPreset":"max","restoreAtLaunch":false,"autoAfterSleep":true})"));
}

TEST_F(StoredFans, ARecordThatDoesNotDecodeLoadsTheDefaultsWhole) {
    // A record that would load, from which each variant below breaks a single field.
    const auto full = nlohmann::json::parse(R"({"boostPercent":45,"hotCelsius":70,"hotPreset":"max",
        "restoreAtLaunch":false,"autoAfterSleep":true})");
    auto withoutFlag = full;
    withoutFlag.erase("autoAfterSleep");
    auto unknownPreset = full;
    unknownPreset["hotPreset"] = "turbo";
    auto textNumber = full;
    // A number written as text is not converted; it makes the record undecodable.
    textNumber["boostPercent"] = "45";
    for (const auto& stored : {withoutFlag, unknownPreset, textNumber}) {
        ASSERT_TRUE(suite.setDictionary(FanSettings::key, stored));
        // One bad field discards the good ones too: the stored 45 and 70 must not appear beside
        // defaults.
        EXPECT_EQ(FanSettings::load(suite), FanSettings{}) << stored;
    }
    // The key now holds a bare integer instead of a dictionary, which must also load as the
    // defaults.
    ASSERT_TRUE(suite.setInteger(FanSettings::key, 60));
    EXPECT_EQ(FanSettings::load(suite), FanSettings{});
}

TEST_F(StoredFans, StoredNumbersAreNotClamped) {
    auto stored = nlohmann::json::parse(R"({"boostPercent":120,"hotCelsius":80,"hotPreset":"boost",
        "restoreAtLaunch":true,"autoAfterSleep":false})");
    ASSERT_TRUE(suite.setDictionary(FanSettings::key, stored));
    const auto settings = FanSettings::load(suite);
    // Loading keeps the 120 as stored; the limit is applied only when the target speed is
    // computed.
    EXPECT_EQ(settings.boostPercent, 120);
    // Its target fraction is 0.9.
    EXPECT_EQ(FanTarget::of(FanPreset::boost, 0, 1000, settings.boostPercent), 900);
}

TEST_F(StoredFans, ChoicesKeepPresetsAndSpeedsAndLeaveOutTheRest) {
    ASSERT_TRUE(FanChoices::save(suite, {{0, FanPreset::hot}, {1, 3000.0}}));
    // A preset is stored as its name and a speed as a number, under the fan's index as text. The
    // parsed 3000 is an integer, yet equals the saved 3000.0 because nlohmann::json compares
    // numbers by value.
    EXPECT_EQ(*suite.dictionary(FanChoices::key), nlohmann::json::parse(R"({"0":"hot","1":3000})"));
    EXPECT_EQ(FanChoices::load(suite), (std::map<int, FanChoices::Choice>{{0, FanPreset::hot}, {1, 3000.0}}));

    // Unlike the settings, choices are judged entry by entry. Dropped are the unknown name, the
    // boolean, the array, the negative speed, and the keys that are empty, not a number, negative
    // or too large for an int; fans 0 and 5 remain.
    ASSERT_TRUE(suite.setDictionary(FanChoices::key, nlohmann::json::parse(R"({"0":"max","1":"turbo","2":true,
        "3":[1],"x":"auto","-1":"auto","4":-5,"5":2500.5,"":"boost","99999999999":"auto"})")));
    EXPECT_EQ(FanChoices::load(suite), (std::map<int, FanChoices::Choice>{{0, FanPreset::max}, {5, 2500.5}}));

    ASSERT_TRUE(suite.setString(FanChoices::key, "auto"));
    EXPECT_TRUE(FanChoices::load(suite).empty());

    // Saving no choices removes the key altogether, so the text stored just before is gone too and
    // no empty dictionary is left.
    ASSERT_TRUE(FanChoices::save(suite, {}));
    EXPECT_FALSE(suite.value(FanChoices::key));
}

}  // namespace
