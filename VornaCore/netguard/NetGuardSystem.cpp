// NetGuardSystem: the primary interface, and which interfaces stand ahead of the chosen service.
#include "VornaCore/netguard/NetGuardSystem.h"

#include "VornaCore/sampling/Network.h"

#include <algorithm>

namespace vorna::NetGuardSystem {

std::optional<std::string> primaryInterface() { return Network::primaryInterfaceName(); }

std::vector<std::string> demotions(const std::optional<std::string>& target,
                                   const std::vector<NetGuardService>& services) {
    std::vector<const NetGuardService*> present;
    for (const auto& service : services) {
        if (service.present) present.push_back(&service);
    }
    std::vector<std::string> names;
    if (!target) return names;
    const auto chosen = std::find_if(present.begin(), present.end(),
                                     [&](const NetGuardService* service) { return service->id == *target; });
    if (chosen == present.end()) return names;
    for (auto ahead = present.begin(); ahead != chosen; ++ahead) {
        const std::string& bsd = (*ahead)->bsd;
        if (bsd != (*chosen)->bsd && std::find(names.begin(), names.end(), bsd) == names.end()) names.push_back(bsd);
    }
    return names;
}

}  // namespace vorna::NetGuardSystem
