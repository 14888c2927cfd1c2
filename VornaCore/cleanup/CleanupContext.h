// Cleanup::Context: everything the clean-up reads besides its arguments, the live machine's by default.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/base/Xdg.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorna {

class ProcessTable;

namespace Cleanup {

/// The outside programs the clean-up runs, each by its absolute path.
struct Tools {
    std::string xcrun;  ///< the simulator control tool ("simulatorToolPath"); Linux has none by default
    std::string du;     ///< "duToolPath"
    std::string osascript = "/usr/bin/osascript";  ///< runs the removal of simulator images as administrator
    /// Where Homebrew may live, tried in order.
    std::vector<std::string> brew = {"/opt/homebrew/bin/brew", "/usr/local/bin/brew",
                                     "/home/linuxbrew/.linuxbrew/bin/brew"};
};

/// A plain value: tests fill it with a fixture home, fake tools and a fixed clock.
struct Context {
    std::string home;          ///< no trailing "/"
    Xdg::UserDirs userDirs;    ///< desktop, documents and download folders, absolute
    std::string cacheHome;
    std::string dataHome;      ///< its "Trash" takes items of its own file system
    std::string temporary;
    std::filesystem::path store;
    std::vector<std::filesystem::path> appRoots;
    /// Where downloaded simulator images are kept.
    std::string imagesRoot = "/System/Library/AssetsV2";
    Tools tools;
    /// Gives the running processes' names and the user's executables; null: `ProcessTable::shared()`.
    ProcessTable* processes = nullptr;
    /// Empty: `Date::now`.
    Clock clock;

    /// Test seam: called by `treat` between the safety test of a path and its opening.
    std::function<void(const std::string& path)> afterSafetyTest;
    /// Test seam handed to the removal walk (see `Files::detail::removeBeneath`).
    Files::detail::BeforeOpenFolder beforeOpenFolder;

    /// The live machine: `Xdg::home()`, its user folders, cache and data homes, the temporary folder, the
    /// store folder, the host's app roots and tool paths.
    static Context live();
    /// A home of a test or another user: its English user folders unless "user-dirs.dirs" in
    /// `configHome` names others, "~/.cache" and "~/.local/share", the live temporary folder, a store in
    /// "<home>/store" and the default tool paths.
    static Context forHome(const std::string& home, const std::filesystem::path& configHome = {});

    ProcessTable& processTable() const;
    Date now() const;
};

}  // namespace Cleanup
}  // namespace vorna
