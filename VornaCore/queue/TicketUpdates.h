// TicketUpdates: the single-field changes of a ticket as its job goes on, each one transaction on "queue.json".
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/queue/JobLoad.h"
#include "VornaCore/queue/JobQueue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorna::JobQueue {

// Each operation changes the first ticket that matches (by id unless said otherwise) and rewrites the file,
// also when nothing matched. A lease that is not finite leaves `leaseUntil` as it was.

/// A waiting ticket the owner has not cancelled starts running: `started` and `leaseUntil` from `now`, the
/// wait reason and count cleared.
void start(const std::string& id, double lease, Date now, const Store& store = {});

/// After a sweep, a running ticket's lease runs `lease` seconds from `now` and its holder is seen; false when
/// no running ticket has the id. With the holder's copy `held` of its running ticket, a ticket gone from the
/// list while no record says it ended (`restore`) is written back first, and the copy follows the renewal.
bool extend(const std::string& id, double lease, Date now, const Store& store = {}, QueueTicket* held = nullptr);

/// As `extend`, for the first running ticket of `agent` with exactly this label. Without an agent, false at
/// once and the file is not touched.
bool renew(const std::string& label, std::optional<std::int32_t> agent, double lease, Date now,
           const Store& store = {});

/// The ticket changes hands.
void hand(const std::string& id, std::int32_t holder, const Store& store = {});

/// The ticket waits again, seen at the store's clock: its start and remote run are forgotten, its lease,
/// attempts and wait reasons kept.
void requeue(const std::string& id, const Store& store = {});

/// The stage of a ticket sent to a runner (a ticket without a runner is left alone).
void setRemoteState(const std::string& id, RemoteState state, const Store& store = {});

/// Marks a ticket sent to a runner as paused for `reason`, or not paused without one.
void setRemotePaused(const std::string& id, std::optional<std::string> reason, const Store& store = {});

/// The same for the first running ticket of `holder`, sent to a runner or not.
void setRemotePaused(std::int32_t holder, std::optional<std::string> reason, const Store& store = {});

/// The job's silence and time limit as last measured; an absent value clears the field.
void report(const std::string& id, std::optional<std::int64_t> silentSeconds,
            std::optional<std::int64_t> limitSeconds, const Store& store = {});

/// Keeps `load` as the peak when its processor use is above the stored peak's, or, with no peak yet, 0 or more.
void notePeak(const std::string& id, const JobLoad& load, const Store& store = {});

/// The job's load has shown in the measured load.
void markLoadSeen(const std::string& id, const Store& store = {});

/// The job needs a simulator: "simulator" added to `needs` once.
void markSimulator(const std::string& id, const Store& store = {});

}  // namespace vorna::JobQueue
