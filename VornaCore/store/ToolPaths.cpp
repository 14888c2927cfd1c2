// ToolPaths: the tool path keys read from the host app's defaults suite.
#include "VornaCore/store/ToolPaths.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/store/QueueGuardSettings.h"

namespace vorna::ToolPaths {
namespace {

std::string stored(const Defaults& suite, std::string_view key, std::string_view fallback) {
    auto value = suite.string(key);
    return value && !value->empty() ? std::move(*value) : std::string(fallback);
}

}  // namespace

std::string du(const Defaults& suite) { return stored(suite, duKey, defaultDu); }
std::string simulatorTool(const Defaults& suite) { return stored(suite, simulatorKey, defaultSimulator); }
std::string ps(const Defaults& suite) { return stored(suite, psKey, defaultPs); }
std::string cp(const Defaults& suite) { return stored(suite, cpKey, defaultCp); }

// Opened on each call: the suite's folder follows the environment, and a setting changed by another
// process is seen at once.
std::string du() { return du(Defaults(std::string(QueueGuardSettings::suite))); }
std::string simulatorTool() { return simulatorTool(Defaults(std::string(QueueGuardSettings::suite))); }
std::string ps() { return ps(Defaults(std::string(QueueGuardSettings::suite))); }
std::string cp() { return cp(Defaults(std::string(QueueGuardSettings::suite))); }

}  // namespace vorna::ToolPaths
