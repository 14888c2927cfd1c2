// HostApps: the host's roots turned into the listing's texts.
#include "Vorna_CLI/HostApps.h"

#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/uninstall/InstalledApps.h"

namespace vorna::cli::HostApps {

std::vector<std::string> roots() {
    std::vector<std::string> texts;
    for (const auto& root : DiskUsage::appRoots()) texts.push_back(root.string());
    return texts;
}

std::vector<Uninstall::App> installed(bool measure) {
    return Uninstall::installedApps(measure, 20, Uninstall::home(), roots());
}

}  // namespace vorna::cli::HostApps
