// AlertRule: the stored names, hold times and defaults of the alert rules.
#include "VornaCore/assessment/AlertRule.h"

#include "VornaCore/base/Json.h"

namespace vorna {

namespace {

// The one table behind all three conversions below, so the texts written and the texts accepted
// cannot drift apart. Changing a text means that values stored under the old one are no longer
// matched; a new rule needs an entry here and a higher count in the type.
constexpr Json::CaseNames<AlertRule, 7> ruleNames = {{
    {AlertRule::cpuBusy, "cpuBusy"},
    {AlertRule::memoryPressure, "memoryPressure"},
    {AlertRule::hot, "hot"},
    {AlertRule::batteryLow, "batteryLow"},
    {AlertRule::deviceBattery, "deviceBattery"},
    {AlertRule::offline, "offline"},
    {AlertRule::drive, "drive"},
}};

}  // namespace

std::string_view rawValue(AlertRule rule) { return Json::caseName(rule, ruleNames); }

std::optional<AlertRule> alertRuleFromRawValue(std::string_view text) { return Json::caseNamed(text, ruleNames); }

nlohmann::json toJson(AlertRule rule) { return Json::encodeEnum(rule, ruleNames); }

bool offByDefault(AlertRule rule) { return rule == AlertRule::cpuBusy || rule == AlertRule::offline; }

double hold(AlertRule rule) {
    switch (rule) {
    case AlertRule::cpuBusy:
        return 120;
    case AlertRule::memoryPressure:
        return 30;
    case AlertRule::hot:
        return 60;
    // The battery, offline and drive rules have no hold time. Because of this default, a newly
    // added rule silently gets 0 as well.
    default:
        return 0;
    }
}

}  // namespace vorna
