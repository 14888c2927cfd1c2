// Uninstall::keptBundleIDs: the fixed set.
#include "VornaCore/uninstall/KeptBundles.h"

namespace vorna::Uninstall {

const std::set<std::string, std::less<>>& keptBundleIDs() {
    static const std::set<std::string, std::less<>> kept{"com.apple.Safari", "com.okrat.VelmoVorna"};
    return kept;
}

}  // namespace vorna::Uninstall
