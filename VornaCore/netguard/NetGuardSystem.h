// NetGuardSystem: the network guard's view of the machine's network services.
#pragma once

#include "VornaCore/netguard/NetGuardService.h"

#include <optional>
#include <string>
#include <vector>

namespace vorna::NetGuardSystem {

/// The interface of the system's primary IPv4 route, or none: the one the guard checks followed its ranking.
std::optional<std::string> primaryInterface();

/// The interfaces to rank last so that the service `target` becomes the primary one: those of the present
/// services before it, in order, each once, never the target's own interface. Empty when the target is
/// none, not present, or already leads.
std::vector<std::string> demotions(const std::optional<std::string>& target,
                                   const std::vector<NetGuardService>& services);

}  // namespace vorna::NetGuardSystem
