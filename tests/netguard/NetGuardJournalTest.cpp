// NetGuardJournal: a line for each true change of whether links can be switched and of the kernel's route.
#include "VornaCore/netguard/NetGuardJournal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vorna;
using Lines = std::vector<std::string>;

const std::string managerMissing = "no interface ranking here: NetworkManager is not running";

/// A guard on `active` of the links upa and upb.
NetGuardStatus guard(std::optional<std::string> active, std::optional<std::string> reason = std::nullopt,
                     std::optional<std::string> route = std::nullopt) {
    NetGuardStatus status;
    status.enabled = true;
    status.active = std::move(active);
    status.cannotSwitch = reason.has_value();
    status.rankFailure = std::move(reason);
    status.systemRoute = std::move(route);
    status.links = {{{"upa", "Uplink A", "upa", false, false}, true, false, NetGuardHealth::absent},
                    {{"upb", "Uplink B", "upb", true, false}, true, false, NetGuardHealth::ok}};
    return status;
}

NetGuardStatus off() { return NetGuardStatus(); }

TEST(NetGuardJournal, SaysEachChangeOnceAndAReturnOnlyWhenItIsTrue) {
    struct Step {
        NetGuardStatus status;
        Lines lines;
    };
    const std::string stays = "traffic stays on the system's own choice of link";
    const std::vector<Step> steps = {
        {guard("upa"), {}},
        {guard("upa", managerMissing), {"cannot switch links: " + managerMissing + "; " + stays}},
        {guard("upb", managerMissing, "upa"), {stays + ": the kernel routes through Uplink A, not through Uplink B"}},
        {guard("upb", managerMissing, "upa"), {}},
        // The guard no longer wants a ranking: links are no more switchable than before.
        {guard("upa", managerMissing), {"the kernel routes through the active link Uplink A again"}},
        {guard(std::nullopt, managerMissing, std::nullopt), {}},
        {guard("upb", std::nullopt, "wlan9"), {"links can be switched again",
                                               stays + ": the kernel routes through wlan9, not through Uplink B"}},
        // No active link: nothing is routed through it again.
        {guard(std::nullopt), {}},
        {guard("upb", std::nullopt, "wlan9"), {stays + ": the kernel routes through wlan9, not through Uplink B"}},
        // A guard switched off says nothing, and starts afresh when it is on.
        {off(), {}},
        {guard("upb", managerMissing, "wlan9"), {"cannot switch links: " + managerMissing + "; " + stays,
                                            stays + ": the kernel routes through wlan9, not through Uplink B"}},
    };
    NetGuardJournal journal;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        EXPECT_EQ(journal.said(steps[n].status), steps[n].lines) << "step " << n;
    }
}

}  // namespace
