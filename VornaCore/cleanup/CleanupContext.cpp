// Cleanup::Context: the live machine's parts.
#include "VornaCore/cleanup/CleanupContext.h"

#include "VornaCore/base/Paths.h"
#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/store/ToolPaths.h"
#include "VornaCore/store/VornaStore.h"

#include <cstdlib>

namespace vorna::Cleanup {

namespace {

/// $TMPDIR when it holds an absolute path, else "/tmp".
std::string contextTemporary() {
    // An empty variable is not null, but its first character is the terminating NUL, so it falls
    // through to "/tmp" just as a relative path does.
    const char* variable = std::getenv("TMPDIR");
    if (variable && variable[0] == '/') return Paths::standardized(variable, "");
    return "/tmp";
}

}  // namespace

// The process table pointer and the clock stay unset, so processTable() and now() fall back to the
// shared table and the real time. Of the tools only xcrun and du are replaced; osascript and brew
// keep their defaults.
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
    context.tools.xcrun = ToolPaths::simulatorTool();
    context.tools.du = ToolPaths::du();
    return context;
}

// appRoots stays empty here, so a caller that wants app folders searched must add them itself. The
// cache, data and store paths are built from the standardized home, not from the argument.
Context Context::forHome(const std::string& home, const std::filesystem::path& configHome) {
    Context context;
    context.home = Paths::standardized(home, "");
    context.userDirs = configHome.empty() ? Xdg::UserDirs::english(context.home)
                                          : Xdg::userDirs(context.home, configHome);
    context.cacheHome = context.home + "/.cache";
    context.dataHome = context.home + "/.local/share";
    context.temporary = contextTemporary();
    context.store = std::filesystem::path(context.home) / "store";
    context.tools.xcrun = ToolPaths::defaultSimulator;
    context.tools.du = ToolPaths::defaultDu;
    return context;
}

// The pointer is not owned: a table set here must outlive the context and its copies.
ProcessTable& Context::processTable() const { return processes ? *processes : ProcessTable::shared(); }

// Calling an empty std::function throws, hence the test before the call.
Date Context::now() const { return clock ? clock() : Date::now(); }

}  // namespace vorna::Cleanup
