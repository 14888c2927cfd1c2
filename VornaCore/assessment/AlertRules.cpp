// AlertRules: reading and writing the enabled alert rules.
#include "VornaCore/assessment/AlertRules.h"

#include "VornaCore/base/Defaults.h"

namespace vorna::AlertRules {

// Translates between the user's stored list of rule names and a set of rules. An absent list
// yields the defaults, while a list that is there but empty yields no rules at all.
std::set<AlertRule> enabled(const Defaults& suite) {
    std::set<AlertRule> rules;
    const auto stored = suite.stringList(key);
    if (!stored) {
        for (const AlertRule rule : allAlertRules) {
            if (!offByDefault(rule)) rules.insert(rule);
        }
        return rules;
    }
    for (const auto& name : *stored) {
        if (const auto rule = alertRuleFromRawValue(name)) rules.insert(*rule);
    }
    return rules;
}

std::vector<std::string> names(const std::set<AlertRule>& rules) {
    std::vector<std::string> names;
    // Walking the table instead of the set makes the stored order follow `allAlertRules`, whatever
    // order the set keeps.
    for (const AlertRule rule : allAlertRules) {
        if (rules.contains(rule)) names.emplace_back(rawValue(rule));
    }
    return names;
}

Status setEnabled(Defaults& suite, const std::set<AlertRule>& rules) { return suite.setStringList(key, names(rules)); }

}  // namespace vorna::AlertRules
