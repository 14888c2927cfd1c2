// AlertRule: the seven kinds of alert for the owner, the texts they are stored as, their hold times and defaults.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace vorna {

enum class AlertRule {
    cpuBusy,         ///< "cpuBusy": processor use at least 90 %
    memoryPressure,  ///< "memoryPressure": memory pressure "critical"
    hot,             ///< "hot": processor at 95 °C or more
    batteryLow,      ///< "batteryLow": the machine's battery at 20 % or less, on battery
    deviceBattery,   ///< "deviceBattery": a wireless device's battery below 16 %
    offline,         ///< "offline": three or more failed latency probes in a row
    drive,           ///< "drive": a drive-health event
};

/// Every rule, in the order the watch checks them and lists their alerts.
inline constexpr std::array<AlertRule, 7> allAlertRules = {
    AlertRule::cpuBusy,       AlertRule::memoryPressure, AlertRule::hot,  AlertRule::batteryLow,
    AlertRule::deviceBattery, AlertRule::offline,        AlertRule::drive};

/// The rule's name: "cpuBusy", "memoryPressure", ...
std::string_view rawValue(AlertRule rule);

/// The rule stored as exactly `text` (case-sensitive); absent for any other text.
std::optional<AlertRule> alertRuleFromRawValue(std::string_view text);

/// The raw value as a JSON string.
nlohmann::json toJson(AlertRule rule);

/// `cpuBusy` and `offline`: the rules a user has to switch on.
bool offByDefault(AlertRule rule);

/// Seconds the condition must hold before the alert fires: 120 for `cpuBusy`, 30 for `memoryPressure`, 60 for
/// `hot`, 0 for the others (`drive` is paced by the drive-health memory instead).
double hold(AlertRule rule);

}  // namespace vorna
