// AlertRules: the alert rules the user has enabled, kept as the setting "alertRules" of the host app's suite.
#pragma once

#include "VornaCore/assessment/AlertRule.h"
#include "VornaCore/base/Result.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class Defaults;

namespace AlertRules {

/// A list of rule names in the suite `QueueGuardSettings::suite`.
inline constexpr std::string_view key = "alertRules";

/// The rules named by "alertRules", unknown names skipped; every rule but those off by default when the key is
/// absent or holds anything but a list of texts.
std::set<AlertRule> enabled(const Defaults& suite);

/// The names of `rules` in the order of `allAlertRules`.
std::vector<std::string> names(const std::set<AlertRule>& rules);

/// Stores `names(rules)`; a failed write changes nothing and says why.
Status setEnabled(Defaults& suite, const std::set<AlertRule>& rules);

}  // namespace AlertRules

}  // namespace vorna
