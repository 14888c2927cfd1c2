// ToolPaths: where the disk-usage, simulator-control, process-listing and copy programs are, as settings of the
// host app's suite.
#pragma once

#include <string>
#include <string_view>

namespace vorna {

class Defaults;

/// Every component that runs du, the simulator control tool, procps `ps` or coreutils `cp` takes its path from here, so one
/// setting points them all at another program. A missing key, an empty text or a value of another kind reads
/// as the default.
namespace ToolPaths {

constexpr std::string_view duKey = "duToolPath";
constexpr std::string_view simulatorKey = "simulatorToolPath";
constexpr std::string_view psKey = "psToolPath";
constexpr std::string_view cpKey = "cpToolPath";
constexpr std::string_view defaultDu = "/usr/bin/du";
constexpr std::string_view defaultSimulator = "/usr/bin/xcrun";
constexpr std::string_view defaultPs = "/bin/ps";
constexpr std::string_view defaultCp = "/usr/bin/cp";

/// The paths stored in `suite` (the host app's suite, `QueueGuardSettings::suite`).
std::string du(const Defaults& suite);
std::string simulatorTool(const Defaults& suite);
std::string ps(const Defaults& suite);
std::string cp(const Defaults& suite);

/// The paths in the user's host suite now.
std::string du();
std::string simulatorTool();
std::string ps();
std::string cp();

}  // namespace ToolPaths
}  // namespace vorna
