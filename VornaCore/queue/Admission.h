// Admission: which waiting tickets start here, which go to runners, and why the first one waits.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/queue/Capacity.h"
#include "VornaCore/queue/RunnerOffer.h"
#include "VornaCore/queue/WaitReason.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct QueueTicket;

/// The outcome of one admission pass.
struct Admission {
    /// A ticket handed to a runner.
    struct Remote {
        std::string id;
        std::string runner;  ///< the runner's `RunnerOffer::id`
        bool operator==(const Remote&) const = default;
    };
    /// The first waiting ticket that may not start, and why.
    struct Blocked {
        std::string id;
        std::string reason;  ///< a `WaitReason` name
        std::optional<std::int64_t> count;
        bool operator==(const Blocked&) const = default;
    };

    std::vector<std::string> local;  ///< ids to start here now, forced ones first, in the order admitted
    std::vector<Remote> remote;
    std::optional<Blocked> blocked;

    bool operator==(const Admission&) const = default;
};

namespace JobQueue {

/// What admission weighs besides the tickets.
struct AdmissionInputs {
    std::int64_t slots = 0;  ///< jobs that may run here at once
    bool hardLimit = false;  ///< the load has reached a hard limit: no start out of patience
    Date now;
    std::vector<RunnerOffer> runners;
    bool simulatorsDown = false;  ///< the simulator service does not respond
    std::int64_t simulatorCap = 0;  ///< local jobs needing a simulator at once; 0 or less for no cap
    bool ignoreSpacing = false;  ///< skip the spacing, settling and reservation tests
    std::int64_t outsideSimulators = 0;  ///< simulator slots taken by agents outside the queue
    std::optional<Capacity> capacity;
    std::string loadReason = std::string(WaitReason::load);  ///< the reason when the load forbids a start
};

/// Decides from the whole list (in any order) and the inputs alone; reads no file or clock. Forced waiting
/// tickets always start; of the other waiting tickets only the first in queue order that may start here is
/// weighed (by slots, spacing after the last start, settling of recent starts, reserved cores and memory,
/// simulators, and patience after `patience` seconds with nothing running); free runners then take fitting
/// tickets that the machine has no slot for or that prefer a runner.
Admission admit(const std::vector<QueueTicket>& tickets, const AdmissionInputs& inputs);

/// The ids admission starts here with only the slots known: no runners, simulators up and uncapped, spacing
/// on, no outside simulators, no capacity figures, the reason "load".
std::vector<std::string> admit(const std::vector<QueueTicket>& tickets, std::int64_t slots, bool hardLimit,
                               Date now);

}  // namespace JobQueue

}  // namespace vorna
