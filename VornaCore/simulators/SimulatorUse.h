// SimulatorUse: which simulators a command line names, read from its text alone.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::SimulatorUse {

/// The executable names that mark simulator use: "simctl", "xcodebuild", "xctest".
const std::set<std::string>& tools();

/// Every UDID-shaped run in `text` (8-4-4-4-12 hex digits, no word boundaries), upper-cased, in order, repeats
/// kept.
std::vector<std::string> udids(std::string_view text);

/// The names that exactly one UDID of `names` (UDID to name, keys in either case) bears.
std::set<std::string> unique(const std::map<std::string, std::string>& names);

/// Upper-case UDID to name of the simulators the arguments name: by UDID (named from `names`, else the UDID
/// itself), or by a "name=" destination or a double-quoted name that only one simulator bears. Later
/// findings of one UDID replace earlier ones.
std::map<std::string, std::string> devices(const std::vector<std::string>& arguments,
                                           const std::map<std::string, std::string>& names);

}  // namespace vorna::SimulatorUse
