// TicketUpdates: finding the ticket and changing it inside one transaction.
#include "VornaCore/queue/TicketUpdates.h"

#include "VornaCore/queue/QueueHistory.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace vorna::JobQueue {

namespace {

using State = QueueTicket::State;
using Match = std::function<bool(const QueueTicket&)>;
using Change = std::function<void(QueueTicket&)>;

// The id is copied into the predicate, so the match stays usable after the caller's string is
// gone.
Match byId(const std::string& id) {
    return [id](const QueueTicket& ticket) { return ticket.id == id; };
}

/// Changes the first ticket that matches; whether there was one.
bool changeFirst(std::vector<QueueTicket>& tickets, const Match& match, const Change& change) {
    // The search stops at the first hit: a later ticket that matches as well stays as it was.
    const auto found = std::find_if(tickets.begin(), tickets.end(), match);
    if (found == tickets.end()) return false;
    change(*found);
    return true;
}

// The match is tested on the same list the transaction changes, so no other step can slip in
// between. Whether a ticket matched is dropped here; callers that need to know go through
// `renewLease` or `extend`.
void changeOne(const Match& match, const Change& change, const Store& store) {
    transact([&](std::vector<QueueTicket>& tickets) { changeFirst(tickets, match, change); }, store);
}

// A zero or negative lease is finite and is stored, ending at or before `now`; only infinity and
// NaN are passed over.
void setLease(QueueTicket& ticket, double lease, Date now) {
    if (std::isfinite(lease)) ticket.leaseUntil = now + lease;
}

/// The sweep, then the lease of the first running ticket that matches.
bool renewLease(const Match& match, double lease, Date now, const Store& store) {
    const auto renewed = update(
               [&](std::vector<QueueTicket>& tickets) {
                   // Sweeping comes first, so the match below sees the list as the sweep leaves it
                   // and a ticket it took out is not renewed.
                   sweep(tickets, now, store);
                   return changeFirst(
                       tickets,
                       [&](const QueueTicket& ticket) { return ticket.state == State::running && match(ticket); },
                       [&](QueueTicket& ticket) {
                           // `seen` moves forward even when the lease is not finite and
                           // `leaseUntil` stays put.
                           setLease(ticket, lease, now);
                           ticket.seen = now;
                       });
               },
               store);
    // A renewal counts only when a ticket was changed and the file was written; a change that did
    // not reach the file reports false.
    return renewed.written && renewed.value.value_or(false);
}

}  // namespace

void start(const std::string& id, double lease, Date now, const Store& store) {
    // State and cancellation are tested inside the transaction, so a ticket cancelled or started
    // since the caller last looked is left alone, and a second start does not reset `started`.
    changeOne(
        [&](const QueueTicket& ticket) { return ticket.id == id && ticket.state == State::waiting && !ticket.cancelled; },
        [&](QueueTicket& ticket) {
            ticket.state = State::running;
            ticket.started = now;
            setLease(ticket, lease, now);
            ticket.waitReason.reset();
            ticket.waitCount.reset();
        },
        store);
}

bool extend(const std::string& id, double lease, Date now, const Store& store, QueueTicket* held) {
    if (!held) return renewLease(byId(id), lease, now, store);
    const auto renewed = update(
        [&](std::vector<QueueTicket>& tickets) -> std::optional<QueueTicket> {
            // A ticket the sweep removes counts as gone in the search below and can only return
            // through `restore`.
            sweep(tickets, now, store);
            auto found = std::find_if(tickets.begin(), tickets.end(), byId(id));
            // `restore` may change the list, so it is tried last: only when the ticket is absent
            // and the copy really is of this id.
            if (found == tickets.end() && held->id == id && restore(tickets, *held, now, store)) {
                // This relies on `restore` appending the ticket at the end. The iterator is taken
                // anew because growing the vector invalidates the old one.
                found = std::prev(tickets.end());
            }
            // The end test must come before the dereference. A ticket just restored has to pass
            // the running test too.
            if (found == tickets.end() || found->state != State::running) return std::nullopt;
            setLease(*found, lease, now);
            found->seen = now;
            return *found;
        },
        store);
    // Three things must hold: the file was written, the update gave a value, and that value holds
    // a ticket. Until then `held` is not assigned, so a failed renewal leaves the holder's copy
    // unchanged.
    if (!renewed.written || !renewed.value || !*renewed.value) return false;
    *held = **renewed.value;
    return true;
}

bool renew(const std::string& label, std::optional<std::int32_t> agent, double lease, Date now, const Store& store) {
    // Leaving here also skips the sweep that a renewal would run.
    if (!agent) return false;
    return renewLease([&](const QueueTicket& ticket) { return ticket.agent == agent && ticket.label == label; }, lease,
                      now, store);
}

void hand(const std::string& id, std::int32_t holder, const Store& store) {
    changeOne(byId(id), [&](QueueTicket& ticket) { ticket.holder = holder; }, store);
}

// Any state is accepted and `cancelled` is not touched, so a cancelled ticket waits again but
// `start` will still refuse it.
void requeue(const std::string& id, const Store& store) {
    changeOne(
        byId(id),
        [&](QueueTicket& ticket) {
            ticket.state = State::waiting;
            ticket.started.reset();
            // Clearing the runner also shuts out late news of the remote run: `setRemoteState` and
            // `setRemotePaused` by id match only tickets with a runner.
            ticket.runner.reset();
            ticket.runnerName.reset();
            ticket.remoteState.reset();
            ticket.remotePaused.reset();
            ticket.seen = store.clock();
        },
        store);
}

void setRemoteState(const std::string& id, RemoteState state, const Store& store) {
    changeOne([&](const QueueTicket& ticket) { return ticket.id == id && ticket.runner; },
              [&](QueueTicket& ticket) { ticket.remoteState = state; }, store);
}

void setRemotePaused(const std::string& id, std::optional<std::string> reason, const Store& store) {
    changeOne([&](const QueueTicket& ticket) { return ticket.id == id && ticket.runner; },
              [&](QueueTicket& ticket) { ticket.remotePaused = reason; }, store);
}

void setRemotePaused(std::int32_t holder, std::optional<std::string> reason, const Store& store) {
    // When a holder has several running tickets, only the first in list order is marked.
    changeOne([&](const QueueTicket& ticket) { return ticket.holder == holder && ticket.state == State::running; },
              [&](QueueTicket& ticket) { ticket.remotePaused = reason; }, store);
}

void report(const std::string& id, std::optional<std::int64_t> silentSeconds, std::optional<std::int64_t> limitSeconds,
            const Store& store) {
    changeOne(
        byId(id),
        [&](QueueTicket& ticket) {
            // Both fields are overwritten on each call, so passing only one value clears the
            // other.
            ticket.silentSeconds = silentSeconds;
            ticket.limitSeconds = limitSeconds;
        },
        store);
}

void notePeak(const std::string& id, const JobLoad& load, const Store& store) {
    changeOne(
        byId(id),
        [&](QueueTicket& ticket) {
            // With a stored peak of 150, a load of 150 changes nothing and 151 replaces it.
            // Without a peak, 0 is kept and -1 is not. The load is replaced whole, so its other
            // figures belong to the moment of highest processor use, not to their own peaks.
            const bool higher = ticket.peakLoad ? load.cpu > ticket.peakLoad->cpu : load.cpu >= 0;
            if (higher) ticket.peakLoad = load;
        },
        store);
}

void markLoadSeen(const std::string& id, const Store& store) {
    changeOne(byId(id), [](QueueTicket& ticket) { ticket.loadSeen = true; }, store);
}

void markSimulator(const std::string& id, const Store& store) {
    changeOne(
        byId(id),
        [](QueueTicket& ticket) {
            // `value_or` copies the present list, or makes an empty one, before `emplace` replaces
            // it; the reference then edits the list inside the ticket.
            auto& needs = ticket.needs.emplace(ticket.needs.value_or(std::vector<std::string>()));
            if (std::find(needs.begin(), needs.end(), "simulator") == needs.end()) needs.emplace_back("simulator");
        },
        store);
}

}  // namespace vorna::JobQueue
