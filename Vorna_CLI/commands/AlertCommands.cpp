// The alerts area: the alert rules with their hold times and defaults, and switching them on and off.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/assessment/AlertRules.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

using nlohmann::json;

/// The names of `rules` in the order they are checked, separated by commas.
std::string ruleNames(const std::set<AlertRule>& rules) {
    std::string text;
    // The separator goes in front of every name but the first, so two names give "a, b" and an
    // empty set gives an empty text.
    for (const auto& name : AlertRules::names(rules)) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The full list for the help text and the refusal of an unknown name, built from allAlertRules so
// that a new rule appears in both.
std::string knownRules() { return ruleNames({allAlertRules.begin(), allAlertRules.end()}); }

// The drive rule is tested first because it waits for events, so its hold time is not shown here.
// For the others 0 reads "at once" and 90 reads "after 90 s"; a fraction would be cut off.
std::string holdText(AlertRule rule) {
    if (rule == AlertRule::drive) return "on drive-health events";
    if (hold(rule) == 0) return "at once";
    return "after " + std::to_string(static_cast<int>(hold(rule))) + " s";
}

// Reads the enabled set once and walks allAlertRules for both forms, so disabled rules are listed
// too and the order stays the same. JSON gives the drive rule's hold as a number, where the text
// speaks of events.
int list(const Call& call) {
    const Defaults suite(std::string(QueueGuardSettings::suite));
    const auto enabled = AlertRules::enabled(suite);
    if (call.json) {
        json rules = json::array();
        for (const AlertRule rule : allAlertRules) {
            rules.push_back({{"rule", toJson(rule)},
                             {"hold", static_cast<int>(hold(rule))},
                             {"offByDefault", offByDefault(rule)},
                             {"enabled", enabled.contains(rule)}});
        }
        return Output::json(rules);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (const AlertRule rule : allAlertRules) {
        std::string state = holdText(rule);
        if (offByDefault(rule)) state += ", off by default";
        state += enabled.contains(rule) ? ": enabled" : ": disabled";
        rows.emplace_back(rawValue(rule), state);
    }
    return Output::lines(Output::columns(rows));
}

/// Every name checked before anything is stored, so a mistyped rule changes nothing.
int change(const std::vector<std::string>& names, bool enable) {
    // A set, so a rule named twice is changed once.
    std::set<AlertRule> rules;
    for (const auto& name : names) {
        const auto rule = alertRuleFromRawValue(name);
        if (!rule) throw Output::UsageError("unknown alert rule " + name + " (known: " + knownRules() + ")");
        rules.insert(*rule);
    }
    Defaults suite(std::string(QueueGuardSettings::suite));
    // Starts from the rules enabled now, because setEnabled is given the whole set: rules that
    // were not named keep their state. Enabling an enabled rule or disabling a disabled one leaves
    // the set as it was.
    auto enabled = AlertRules::enabled(suite);
    for (const AlertRule rule : rules) {
        if (enable) {
            enabled.insert(rule);
        } else {
            enabled.erase(rule);
        }
    }
    if (const Status stored = AlertRules::setEnabled(suite, enabled); !stored) {
        return Output::fail(stored.error().message);
    }
    return Output::line("Enabled alert rules: " + (enabled.empty() ? std::string("none") : ruleNames(enabled)) + ".");
}

// Builds both commands, so enable and disable differ only in the verb, the summary and the flag
// handed to change.
Command changeCommand(bool enable) {
    const std::string verb = enable ? "enable" : "disable";
    return {.path = {"alerts", verb},
            .kind = Kind::action,
            .summary = enable ? "Switches alert rules on." : "Switches alert rules off.",
            .synopsis = "alerts " + verb + " RULE...",
            .setup = [enable](CLI::App& app) -> Handler {
                auto names = std::make_shared<std::vector<std::string>>();
                std::vector<std::string> rules;
                for (const AlertRule rule : allAlertRules) rules.emplace_back(rawValue(rule));
                // Parsing demands at least one name and checks it against the offered rules;
                // change still looks each one up, since it needs the rule itself and not its text.
                app.add_option("RULE", *names, "One or more of " + knownRules() + ".")
                    ->required()
                    ->check(Checks::offers(rules));
                return [names, enable](const Call&) { return change(*names, enable); };
            }};
}

}  // namespace

void Areas::registerAlerts(CommandTable& table) {
    table.add({.path = {"alerts"},
               .kind = Kind::read,
               .summary = "The alert rules in the order they are checked, each with how long its condition must "
                          "hold, whether it is off by default and whether it is enabled now.",
               .synopsis = "alerts [--json]",
               .setup = [](CLI::App&) -> Handler { return list; }});
    table.add(changeCommand(true));
    table.add(changeCommand(false));
    table.addSetting(SettingKey::list(
        std::string(AlertRules::key), "The alert rules that are enabled.", "alert rule names separated by commas",
        [](const std::vector<std::string>& names) {
            // One unknown name refuses the whole list. An empty list passes, as all_of holds when
            // there is nothing to test.
            return std::all_of(names.begin(), names.end(),
                               [](const std::string& name) { return alertRuleFromRawValue(name).has_value(); });
        },
        [](const Defaults& suite) { return AlertRules::names(AlertRules::enabled(suite)); }));
}

}  // namespace vorna::cli
