// TurnHolders: the five questions over a ticket list.
#include "VornaCore/queue/TurnHolders.h"

#include "VornaCore/queue/Admission.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/SimHealth.h"

#include <algorithm>

namespace vorna::JobQueue {

namespace {

using State = QueueTicket::State;

// Either mark alone makes a ticket guest work: a non-empty `guest` text or a holder in `guests`.
// An empty text counts like an absent one.
bool ownWork(const QueueTicket& ticket, const std::set<std::int32_t>& guests) {
    return ticket.guest.value_or("").empty() && !guests.contains(ticket.holder);
}

}  // namespace

std::set<std::int32_t> turnHolders(const std::vector<QueueTicket>& tickets, const std::set<std::int32_t>& guests) {
    // A holder with several running tickets appears once. Cancelled tickets still count while they
    // run, unlike in `ownWorkBusy`.
    std::set<std::int32_t> holders;
    for (const auto& ticket : tickets) {
        if (ticket.state == State::running && ownWork(ticket, guests)) holders.insert(ticket.holder);
    }
    return holders;
}

bool ownWorkBusy(const std::vector<QueueTicket>& tickets, const std::set<std::int32_t>& guests) {
    return std::any_of(tickets.begin(), tickets.end(),
                       [&](const QueueTicket& ticket) { return !ticket.cancelled && ownWork(ticket, guests); });
}

bool blocks(const std::string& id, const std::vector<QueueTicket>& tickets, const BlockingInputs& inputs) {
    const bool running = std::any_of(tickets.begin(), tickets.end(), [&](const QueueTicket& ticket) {
        return ticket.id == id && ticket.state == State::running;
    });
    // A waiting ticket or an unknown id blocks nothing, so admission is not tried for it.
    if (!running) return false;
    std::vector<QueueTicket> others;
    // Every ticket with this id is left out, so admission decides as if the job had already ended.
    std::copy_if(tickets.begin(), tickets.end(), std::back_inserter(others),
                 [&](const QueueTicket& ticket) { return ticket.id != id; });
    // Spacing is ignored so that a job held back only by the gap between starts still counts as
    // able to start. Inputs not named here keep their defaults.
    const auto admission = admit(others, AdmissionInputs{
                                             .slots = inputs.slots,
                                             .hardLimit = inputs.hardLimit,
                                             .now = inputs.now,
                                             .simulatorsDown = inputs.simulatorsDown,
                                             .simulatorCap = inputs.simulatorCap,
                                             .ignoreSpacing = true,
                                             .outsideSimulators = inputs.outsideSimulators,
                                         });
    // One started id that is not a forced waiting ticket is enough. If A runs and admission
    // without A starts B, A blocks B when B is unforced; if B is forced and is the only one
    // started, the answer is false.
    return std::any_of(admission.local.begin(), admission.local.end(), [&](const std::string& started) {
        return std::none_of(others.begin(), others.end(), [&](const QueueTicket& ticket) {
            return ticket.id == started && ticket.forced && ticket.state == State::waiting;
        });
    });
}

bool waitsForSimulators(const QueueTicket& ticket, const std::optional<SimHealth>& health, Date now) {
    // `health` is tested before it is dereferenced; without a health record the answer is false.
    return ticket.state == State::waiting && ticket.needsSimulator() && health && health->believedDown(now);
}

std::int64_t waitingBehind(const std::vector<QueueTicket>& tickets) {
    // Forced and guest tickets are counted like the others.
    return std::count_if(tickets.begin(), tickets.end(), [](const QueueTicket& ticket) {
        return ticket.state == State::waiting && !ticket.cancelled;
    });
}

}  // namespace vorna::JobQueue
