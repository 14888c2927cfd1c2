// NetGuardJournal: the lines of a change of the ranking's reason and of the kernel's route.
#include "VornaCore/netguard/NetGuardJournal.h"

namespace vorna {

// Compares a status with the reason and the route remembered from the call before and returns a
// line for a difference worth telling, so the same status twice gives nothing the second time. The
// reason is told before the route, and switching the guard off forgets both.
std::vector<std::string> NetGuardJournal::said(const NetGuardStatus& status) {
    std::vector<std::string> lines;
    if (!status.enabled) {
        reason_.reset();
        route_.reset();
        return lines;
    }
    if (status.rankFailure != reason_) {
        lines.push_back(status.rankFailure ? "cannot switch links: " + *status.rankFailure +
                                                 "; traffic stays on the system's own choice of link"
                                           : "links can be switched again");
        reason_ = status.rankFailure;
    }
    if (status.systemRoute != route_) {
        const std::string active = status.active ? status.linkName(*status.active) : "";
        if (status.systemRoute) {
            lines.push_back("traffic stays on the system's own choice of link: the kernel routes through " +
                            status.interfaceName(*status.systemRoute) + ", not through " + active);
        } else if (status.active) {
            lines.push_back("the kernel routes through the active link " + active + " again");
        }
        // Taken over even when no line was written: a route that goes while no link is active is
        // forgotten silently.
        route_ = status.systemRoute;
    }
    return lines;
}

}  // namespace vorna
