// Cleanup::Context: the live machine's parts.
#include "VornaCore/cleanup/CleanupContext.h"

#include "VornaCore/assessment/ToolPaths.h"
#include "VornaCore/base/Paths.h"
#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/store/VornaStore.h"

namespace vorna::Cleanup {

namespace {

std::string contextTemporary() {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : Paths::standardized(folder.string(), "");
}

}  // namespace

Context Context::live() {
    const std::string home = Paths::standardized(Xdg::home().string(), "");
    Context context;
    context.home = home;
    context.userDirs = Xdg::userDirs(home, Xdg::configHome());
    context.cacheHome = Xdg::cacheHome().string();
    context.dataHome = Xdg::dataHome().string();
    context.temporary = contextTemporary();
    context.store = VornaStore::directory();
    context.appRoots = DiskUsage::appRoots();
    context.tools = {ToolPaths::simulatorTool(), ToolPaths::du()};
    return context;
}

Context Context::forHome(const std::string& home, const std::filesystem::path& configHome) {
    Context context;
    context.home = Paths::standardized(home, "");
    context.userDirs = configHome.empty() ? Xdg::UserDirs::english(context.home)
                                          : Xdg::userDirs(context.home, configHome);
    context.cacheHome = context.home + "/.cache";
    context.dataHome = context.home + "/.local/share";
    context.temporary = contextTemporary();
    context.store = std::filesystem::path(context.home) / "store";
    context.tools = {std::string(ToolPaths::defaultSimulator), std::string(ToolPaths::defaultDu)};
    return context;
}

ProcessTable& Context::processTable() const { return processes ? *processes : ProcessTable::shared(); }

Date Context::now() const { return clock ? clock() : Date::now(); }

}  // namespace vorna::Cleanup
