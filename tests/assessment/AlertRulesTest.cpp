// AlertRule and AlertRules: stored names, holds and defaults, and the "alertRules" setting read and written.
#include "VornaCore/assessment/AlertRules.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vorna;

// Order matters: the tests read this list and allAlertRules with the same index, so a new rule
// needs its stored name at the matching position here and its seconds at the same position in the
// holds below.
const std::vector<std::string> storedRuleNames = {"cpuBusy",       "memoryPressure", "hot",  "batteryLow",
                                                  "deviceBattery", "offline",        "drive"};

TEST(AlertRule, NamesRoundTripInOrderAndOnlyExactNamesName) {
    ASSERT_EQ(allAlertRules.size(), storedRuleNames.size());
    for (std::size_t i = 0; i < allAlertRules.size(); ++i) {
        EXPECT_EQ(rawValue(allAlertRules[i]), storedRuleNames[i]);
        EXPECT_EQ(alertRuleFromRawValue(storedRuleNames[i]), allAlertRules[i]);
        EXPECT_EQ(toJson(allAlertRules[i]), nlohmann::json(storedRuleNames[i]));
    }
    // Near misses in case, spacing and ending must give no rule, so the lookup may not trim, fold
    // case or match by prefix.
    for (const char* text : {"CpuBusy", "cpubusy", "", " hot", "nonsense", "drives"}) {
        EXPECT_FALSE(alertRuleFromRawValue(text)) << text;
    }
}

TEST(AlertRule, HoldsAndDefaults) {
    // Seconds by position in allAlertRules: cpuBusy 120, memoryPressure 30, hot 60, and 0 for the
    // four that need no waiting time. The AlertWatch scenarios rely on the same numbers.
    const std::vector<double> holds = {120, 30, 60, 0, 0, 0, 0};
    for (std::size_t i = 0; i < allAlertRules.size(); ++i) {
        EXPECT_EQ(hold(allAlertRules[i]), holds[i]) << storedRuleNames[i];
        const bool off = allAlertRules[i] == AlertRule::cpuBusy || allAlertRules[i] == AlertRule::offline;
        EXPECT_EQ(offByDefault(allAlertRules[i]), off) << storedRuleNames[i];
    }
}

class AlertRulesSetting : public testing::Test {
protected:
    test::TempFolder folder;
    // Takes its path from folder, so folder has to stay declared first: members are initialised in
    // declaration order.
    Defaults suite{std::string(QueueGuardSettings::suite), folder.path()};
};

const std::set<AlertRule> defaultAlertRules = {AlertRule::memoryPressure, AlertRule::hot, AlertRule::batteryLow,
                                               AlertRule::deviceBattery, AlertRule::drive};

TEST_F(AlertRulesSetting, AbsentOrWrongKindGivesTheDefaultSet) {
    EXPECT_EQ(AlertRules::enabled(suite), defaultAlertRules);
    ASSERT_TRUE(suite.setInteger(AlertRules::key, 3));
    EXPECT_EQ(AlertRules::enabled(suite), defaultAlertRules);
    // A valid rule name, but stored as a bare string instead of a list, so it counts as the wrong
    // kind and offline stays off.
    ASSERT_TRUE(suite.setString(AlertRules::key, "offline"));
    EXPECT_EQ(AlertRules::enabled(suite), defaultAlertRules);
}

TEST_F(AlertRulesSetting, UnknownNamesAreSkippedAndAnEmptyListEnablesNothing) {
    ASSERT_TRUE(suite.setStringList(AlertRules::key, {"offline", "nonsense"}));
    EXPECT_EQ(AlertRules::enabled(suite), std::set<AlertRule>{AlertRule::offline});
    // A stored empty list means that the user wants no alerts. It must not be treated like an
    // absent key, which gives the defaults.
    ASSERT_TRUE(suite.setStringList(AlertRules::key, {}));
    EXPECT_EQ(AlertRules::enabled(suite), std::set<AlertRule>{});
}

TEST_F(AlertRulesSetting, SetEnabledStoresTheNamesInCheckingOrder) {
    // The names come back in the order of allAlertRules, not in the order given here: drive is
    // passed first and stored last.
    ASSERT_TRUE(AlertRules::setEnabled(suite, {AlertRule::drive, AlertRule::cpuBusy, AlertRule::offline}));
    EXPECT_EQ(suite.stringList(AlertRules::key), (std::vector<std::string>{"cpuBusy", "offline", "drive"}));
    EXPECT_EQ(AlertRules::enabled(suite),
              (std::set<AlertRule>{AlertRule::cpuBusy, AlertRule::offline, AlertRule::drive}));
}

TEST_F(AlertRulesSetting, AFailedWriteIsReported) {
    // A folder where the settings file belongs cannot be replaced by a file.
    std::filesystem::create_directories(suite.file());
    EXPECT_FALSE(AlertRules::setEnabled(suite, {AlertRule::offline}));
}

}  // namespace
