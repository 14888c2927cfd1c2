// ExternalDisks and TimeMachineStatus: the USB disks that give no SMART data, and whether a backup runs.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna::ExternalDisks {

/// The names of the USB whole disks (as the scan names them) not in `except`, each once, in SCSI address order.
std::vector<std::string> withoutSMART(const std::set<std::string>& except, const std::string& root = "/");

}  // namespace vorna::ExternalDisks

namespace vorna::TimeMachineStatus {

/// The settings key of the backup tool's path and its default.
inline constexpr const char* toolKey = "backupStatusTool";
inline constexpr const char* defaultTool = "/usr/bin/tmutil";

/// `<tool> status`: true or false from its first "Running =" line; absent when there is none, the tool is
/// missing or it does not end within `timeout` seconds.
std::optional<bool> running(const std::string& tool = defaultTool, double timeout = 10.0);

}  // namespace vorna::TimeMachineStatus
