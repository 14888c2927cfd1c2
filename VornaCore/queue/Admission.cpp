// Admission: the admission pass over the ticket list.
#include "VornaCore/queue/Admission.h"

#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueTicket.h"

#include <algorithm>
#include <set>

namespace vorna::JobQueue {

namespace {

using Ticket = const QueueTicket*;
using State = QueueTicket::State;

// A ticket must allow remote running explicitly, as an absent `remoteOK` does not count, and must
// have no earlier attempt. Without a list of needs it fits whichever runner is offered; otherwise
// the runner has to offer every one of them.
bool fits(const QueueTicket& ticket, const RunnerOffer& runner) {
    if (ticket.remoteOK != true || ticket.attempts.value_or(0) > 0) return false;
    if (!ticket.needs) return true;
    return std::all_of(ticket.needs->begin(), ticket.needs->end(), [&](const std::string& need) {
        return std::find(runner.capabilities.begin(), runner.capabilities.end(), need) != runner.capabilities.end();
    });
}

// `start` admits the candidate now, `settle` makes it wait for recent starts to show their load,
// and `hold` means no slot is free.
enum class Outcome { start, settle, hold };

/// What becomes of the first candidate; `used` counts the forced and running jobs and the outside simulators.
Outcome weigh(const QueueTicket& first, const std::vector<Ticket>& localRunning,
              const std::vector<Ticket>& candidates, std::int64_t busy, std::int64_t used,
              const AdmissionInputs& in) {
    // With no local job started this stays in the distant past, so the spacing test passes at
    // once.
    Date lastStart = Date::distantPast();
    for (const auto* ticket : localRunning) {
        if (ticket->started) lastStart = std::max(lastStart, *ticket->started);
    }
    // Patience is measured from the oldest candidate, not from the first in queue order, so a
    // newer ticket placed ahead does not restart the wait. A forced ticket admitted in this pass
    // makes `busy` nonzero and so rules patience out.
    Date oldest = first.created;
    for (const auto* ticket : candidates) oldest = std::min(oldest, ticket->created);
    const bool patient = !in.hardLimit && busy == 0 && in.now - oldest >= patience;
    // A job counts as settled once its load was seen or enough time has passed; one without a
    // start time counts as started long ago, and an empty list is settled.
    const bool settled = std::all_of(localRunning.begin(), localRunning.end(), [&](Ticket ticket) {
        return ticket->loadSeen == true || in.now - ticket->started.value_or(Date::distantPast()) >= settling;
    });
    const bool ready = in.ignoreSpacing || (settled && in.now - lastStart >= spacing);
    const bool slotFree = used < in.slots;

    if (in.ignoreSpacing) return slotFree || patient ? Outcome::start : Outcome::hold;

    std::vector<Ticket> recent;
    std::copy_if(localRunning.begin(), localRunning.end(), std::back_inserter(recent),
                 [&](Ticket ticket) { return ticket->started && in.now - *ticket->started < reservation; });
    // Jobs started within `reservation` may not show their full use in the free figures yet, so
    // their expected memory is added to the candidate's. One recent job and a candidate, neither
    // needing a simulator, ask for 2.5 + 2.5 = 5 GiB and 2 * 1 + 2 = 4 cores. Without capacity
    // figures this test is skipped.
    if (!recent.empty() && in.capacity) {
        double memoryNeeded = Capacity::reservation(first);
        for (const auto* ticket : recent) memoryNeeded += Capacity::reservation(*ticket);
        if (in.capacity->cores >= Capacity::coresNeeded(static_cast<std::int64_t>(recent.size()))) {
            if (!ready) return Outcome::settle;
            if (slotFree) {
                // A free slot whose reserve does not fit waits for the recent jobs to settle.
                return memoryNeeded <= in.capacity->memoryBytes || patient ? Outcome::start : Outcome::settle;
            }
            return patient ? Outcome::start : Outcome::hold;
        }
        return ready && patient ? Outcome::start : Outcome::settle;
    }
    if (!ready) return Outcome::settle;
    return slotFree || patient ? Outcome::start : Outcome::hold;
}

}  // namespace

Admission admit(const std::vector<QueueTicket>& tickets, const AdmissionInputs& in) {
    // The lists hold pointers into `tickets`, which must not change during the pass. Jobs running
    // on a runner are left out, as they take no slot here.
    std::vector<Ticket> localRunning;
    std::vector<Ticket> waiting;
    for (const auto& ticket : tickets) {
        if (ticket.state == State::running && !ticket.runner) localRunning.push_back(&ticket);
        if (ticket.state == State::waiting && !ticket.cancelled) waiting.push_back(&ticket);
    }
    std::sort(waiting.begin(), waiting.end(), [](Ticket a, Ticket b) { return inQueueOrder(*a, *b); });

    Admission result;
    std::vector<Ticket> normal;
    for (const auto* ticket : waiting) {
        if (ticket->forced) {
            result.local.push_back(ticket->id);
        } else {
            normal.push_back(ticket);
        }
    }

    // A runner whose id is on a running ticket is passed over even when its own offer says it is
    // free.
    std::vector<const RunnerOffer*> freeRunners;
    for (const auto& runner : in.runners) {
        const bool holdsJob = std::any_of(tickets.begin(), tickets.end(), [&](const QueueTicket& ticket) {
            return ticket.state == State::running && ticket.runner == runner.id;
        });
        if (runner.isFree(in.now) && !holdsJob) freeRunners.push_back(&runner);
    }
    const auto fitsAnyRunner = [&](const QueueTicket& ticket) {
        return std::any_of(freeRunners.begin(), freeRunners.end(),
                           [&](const RunnerOffer* runner) { return fits(ticket, *runner); });
    };

    const auto simulatorJobs = std::count_if(localRunning.begin(), localRunning.end(),
                                             [](Ticket ticket) { return ticket->needsSimulator(); });
    const bool simulatorsBlocked = in.simulatorsDown || (in.simulatorCap > 0 && simulatorJobs >= in.simulatorCap);

    std::vector<Ticket> candidates;
    for (const auto* ticket : normal) {
        // A ticket that prefers a runner steps aside only while a free runner fits it; otherwise
        // it competes for a local slot like the rest.
        if (ticket->preferRemote == true && fitsAnyRunner(*ticket)) continue;
        if (simulatorsBlocked && ticket->needsSimulator()) continue;
        candidates.push_back(ticket);
    }

    const auto busy = static_cast<std::int64_t>(localRunning.size() + result.local.size());
    // Outside simulators can take all slots but one, so they alone never block the queue: with 3
    // slots and 5 simulators they count as 2, with 1 slot as 0.
    const auto outsideSlots = std::min(in.outsideSimulators, std::max<std::int64_t>(in.slots - 1, 0));
    auto used = busy + outsideSlots;

    if (!candidates.empty()) {
        const QueueTicket& first = *candidates.front();
        auto outcome = weigh(first, localRunning, candidates, busy, used, in);
        // Settling is given as the reason only while a slot is free; with the slots full, the
        // branches below name what fills them.
        if (outcome == Outcome::settle && used < in.slots) {
            result.blocked = Admission::Blocked{first.id, std::string(WaitReason::settling), std::nullopt};
        } else if (outcome == Outcome::start) {
            result.local.push_back(first.id);
            ++used;
        } else if (busy < in.slots && outsideSlots > 0) {
            result.blocked = Admission::Blocked{first.id, std::string(WaitReason::outsideSimulators), outsideSlots};
        } else if (in.slots != 0 && busy != 0) {
            result.blocked = Admission::Blocked{first.id, std::string(WaitReason::running), busy};
        } else {
            result.blocked = Admission::Blocked{first.id, in.loadReason, std::nullopt};
        }
    }

    // Seeded with the local starts, so that no ticket is started both here and on a runner, or on
    // two runners.
    std::set<std::string> taken(result.local.begin(), result.local.end());
    for (const auto* runner : freeRunners) {
        for (const auto* ticket : normal) {
            if (taken.contains(ticket->id) || !fits(*ticket, *runner)) continue;
            // `used` already includes the candidate started above. While a slot is still left,
            // only tickets preferring a runner are handed out; the others keep their place for a
            // later local start.
            if (used < in.slots && ticket->preferRemote != true) continue;
            result.remote.push_back({ticket->id, runner->id});
            taken.insert(ticket->id);
            // Each runner gets at most one ticket per pass, the first in queue order that fits.
            break;
        }
    }
    return result;
}

std::vector<std::string> admit(const std::vector<QueueTicket>& tickets, std::int64_t slots, bool hardLimit,
                               Date now) {
    return admit(tickets, AdmissionInputs{.slots = slots, .hardLimit = hardLimit, .now = now}).local;
}

}  // namespace vorna::JobQueue
