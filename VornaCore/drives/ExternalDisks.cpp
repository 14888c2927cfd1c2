// ExternalDisks and TimeMachineStatus: the disk list of sysfs and the backup tool's status line.
#include "VornaCore/drives/ExternalDisks.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/drives/SysfsNames.h"
#include "VornaCore/drives/UsbDisks.h"

#include <algorithm>
#include <sstream>

namespace vorna {

// Answers two separate questions: which USB disks are not among the given names, and whether a
// backup is running. The disk names keep the order of the scan, and a failed scan gives an empty
// list.
std::vector<std::string> ExternalDisks::withoutSMART(const std::set<std::string>& except, const std::string& root) {
    std::vector<std::string> names;
    const auto disks = UsbDisks::list(root);
    if (!disks) return names;
    for (const auto& disk : *disks) {
        const auto& name = disk.unit.name;
        if (except.contains(name) || std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(name);
    }
    return names;
}

std::optional<bool> TimeMachineStatus::running(const std::string& tool, double timeout) {
    const auto outcome = ChildProcess::run({.program = tool, .arguments = {"status"}}, {.timeout = timeout});
    // Output cut off by the deadline is not parsed, so the answer is unknown and not false.
    if (!outcome.started || outcome.deadlineHit) return std::nullopt;
    std::istringstream lines(outcome.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        const auto trimmed = SysfsNames::blankTrimmed(line);
        // The first matching line decides: "Running = 1;" gives true and "Running = 0;" gives
        // false. Trimming first lets an indented line match.
        if (trimmed && trimmed->starts_with("Running =")) return trimmed->find("= 1") != std::string::npos;
    }
    return std::nullopt;
}

}  // namespace vorna
