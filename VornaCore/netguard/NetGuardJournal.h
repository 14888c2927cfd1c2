// NetGuardJournal: the journal's lines on whether the guard's choice moves the traffic, told once per change.
#pragma once

#include "VornaCore/netguard/NetGuardRecords.h"

#include <optional>
#include <string>
#include <vector>

namespace vorna {

/// Follows the statuses of one guard and says what changed in whether links can be switched and whether the
/// kernel routes through the active link: a line when a reason or a route comes or changes, and a line when it
/// goes only where that is the truth (links can be switched, or the kernel routes through the active link). A
/// guard that is off says nothing and starts afresh when it is on again. Fed from one thread.
class NetGuardJournal {
public:
    /// The lines `status` brings, without the area's prefix, in the order to write them.
    std::vector<std::string> said(const NetGuardStatus& status);

private:
    std::optional<std::string> reason_;
    std::optional<std::string> route_;
};

}  // namespace vorna
