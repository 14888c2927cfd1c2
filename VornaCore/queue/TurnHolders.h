// TurnHolders: read-only questions about a ticket list: who holds a turn, whether own work is queued, blocking, waiting.
#pragma once

#include "VornaCore/base/Date.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna {

struct QueueTicket;
struct SimHealth;

namespace JobQueue {

// The machine's own work is every ticket that is no guest job: no `guest` text and a holder not in `guests`.

/// The holders of the running tickets of the machine's own work.
std::set<std::int32_t> turnHolders(const std::vector<QueueTicket>& tickets, const std::set<std::int32_t>& guests);

/// Some ticket of the machine's own work, waiting or running, is not cancelled.
bool ownWorkBusy(const std::vector<QueueTicket>& tickets, const std::set<std::int32_t>& guests);

/// What `blocks` weighs besides the tickets.
struct BlockingInputs {
    std::int64_t slots = 0;
    bool hardLimit = false;
    Date now;
    bool simulatorsDown = false;
    std::int64_t simulatorCap = 0;
    std::int64_t outsideSimulators = 0;
};

/// The running ticket `id` keeps a queued job from starting: without it, admission (no runners, spacing
/// ignored, no capacity figures) would start some other ticket that is not merely forced.
bool blocks(const std::string& id, const std::vector<QueueTicket>& tickets, const BlockingInputs& inputs);

/// A waiting ticket that needs a simulator waits because the service is believed down.
bool waitsForSimulators(const QueueTicket& ticket, const std::optional<SimHealth>& health, Date now);

/// The waiting tickets the owner has not cancelled.
std::int64_t waitingBehind(const std::vector<QueueTicket>& tickets);

}  // namespace JobQueue

}  // namespace vorna
