// NetGuardEnvironment: everything of the system the network guard's runner touches, as seven functions, and
// the live machine's choice of them.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/netguard/NetGuard.h"
#include "VornaCore/netguard/NetGuardService.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class Defaults;

/// Each function may be called from any thread.
struct NetGuardEnvironment {
    /// The settings key of the probes' time-out in whole seconds, and its default.
    static constexpr std::string_view probeTimeoutKey = "netGuardProbeTimeout";
    static constexpr std::int64_t defaultProbeTimeout = 5;

    /// The network services in the user's order, with their present flags.
    std::function<std::vector<NetGuardService>()> services;
    /// Probes one link through the interface, blocking until it knows; `portal` also looks for a captive portal.
    std::function<NetGuardResult(const std::string& bsd, bool portal)> check;
    /// Ranks the interfaces last (the empty list gives every ranking back) and calls the completion, from any
    /// thread, with none when it worked, else why not in words for people.
    using RankDone = std::function<void(std::optional<std::string> failure)>;
    std::function<void(const std::vector<std::string>& names, RankDone done)> rank;
    /// Why interfaces cannot be ranked on this machine at all, for people; none when they can. Asked with each
    /// read of the services; left empty, they can.
    std::function<std::optional<std::string>()> rankingUnavailable;
    /// The interface of the system's primary route.
    std::function<std::optional<std::string>()> primary;
    /// Each interface's cumulative byte count; a count may wrap at 2^32 or start again from 0.
    std::function<std::map<std::string, std::uint64_t>()> counters;
    /// Seconds on one steady clock that counts sleep: every interval of the guard.
    std::function<double()> now;
    /// The calendar date of events and statuses, the freshness of commands and the usage month.
    std::function<Date()> date;

    /// This machine: NetworkManager's services, the link probe with the time-out of `probeTimeoutKey` and the
    /// targets of the host suite `settings`, the interface ranking on a serial queue of its own ("netguard-rank",
    /// as calls must not overlap and may wait on the bus or the helper) and whether NetworkManager is there to
    /// rank through, the kernel's primary route, each
    /// interface's received plus sent bytes, CLOCK_BOOTTIME and the wall clock. `settings` is read here, once.
    static NetGuardEnvironment live(const Defaults& settings);
    /// The probes' time-out from the host suite: whole seconds from 1, else the default.
    static std::int64_t probeTimeout(const Defaults& settings);
};

}  // namespace vorna
