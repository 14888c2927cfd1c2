// AlertWatch: decides, snapshot by snapshot, which alerts to show the owner, each episode once and after its hold.
#pragma once

#include "VornaCore/assessment/AlertRule.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/drives/DiskHealthState.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna {

struct VornaSnapshot;

/// A plain value kept by whoever shows the alerts and updated with every snapshot; the library neither calls
/// nor stores it. `disks` has a file form of its own, which the owner loads and saves.
class AlertWatch {
public:
    /// One alert to show.
    struct Fired {
        AlertRule rule;
        /// What the condition found ("93 %", "Mouse: 15 %"); for `drive` the drive's name.
        std::string detail;
        /// The drive's level, for `drive` only.
        std::optional<DiskLevel> diskLevel;

        bool operator==(const Fired&) const = default;
    };

    /// The remembered drive health that the `drive` rule compares each reading with.
    DiskHealthState disks;

    /// A watch whose `offline` alert names the default probe targets.
    AlertWatch();
    /// A watch whose `offline` alert names `probeHosts`, the targets the latency probes were given.
    explicit AlertWatch(std::vector<std::string> probeHosts);

    /// The alerts to show now, in the order of `allAlertRules`, drive alerts last. A rule that is not in
    /// `enabled` or whose condition is gone re-arms; one whose condition holds fires once per episode, at the
    /// first update at least its hold after the condition was first seen (never when the clock went back).
    /// A disabled `drive` leaves `disks` as it was.
    std::vector<Fired> update(const VornaSnapshot& snapshot, const std::set<AlertRule>& enabled, Date now);

private:
    std::vector<std::string> probeHosts_;
    /// When each rule's present condition was first seen.
    std::map<AlertRule, Date> since_;
    /// The rules that fired in their present episode.
    std::set<AlertRule> fired_;
};

}  // namespace vorna
