// NetTrailAttributionLive: the attribution's callbacks over this machine's /proc through the process table.
#include "VornaCore/nettrail/NetTrailAttribution.h"

#include "VornaCore/process/ProcessTable.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vorna {
namespace {

/// The working folder of one of the caller's own processes; none for another user's, and for a folder that
/// has been deleted (the kernel then appends " (deleted)").
std::optional<std::string> liveFolder(const ProcessTable& table, std::int32_t pid) {
    const auto reading = table.basic(pid);
    if (!reading || reading->uid != ::getuid()) return std::nullopt;
    std::error_code error;
    const auto target =
        std::filesystem::read_symlink(std::filesystem::path(table.root()) / "proc" / std::to_string(pid) / "cwd", error);
    if (error) return std::nullopt;
    std::string folder = target.string();
    if (folder.empty() || folder.ends_with(" (deleted)")) return std::nullopt;
    return folder;
}

}  // namespace

NetTrailAttribution NetTrailAttribution::live(const ProcessTable& table, const VornaConfig& config) {
    return NetTrailAttribution(
        config, [&table](std::int32_t pid) { return table.basic(pid); },
        [&table](std::int32_t pid) -> std::optional<std::string> {
            std::string arguments = table.readArguments(pid).arguments;
            if (arguments.empty()) return std::nullopt;
            return arguments;
        },
        [&table](std::int32_t pid) { return liveFolder(table, pid); });
}

}  // namespace vorna
