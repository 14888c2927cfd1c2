// QueueTurns: join, step and finish, each one transaction on "queue.json".
#include "VornaCore/queue/QueueTurns.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/queue/Admission.h"
#include "VornaCore/queue/Capacity.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/SimHealth.h"
#include "VornaCore/queue/SimLedger.h"
#include "VornaCore/queue/WaitReason.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vorna::JobQueue {

namespace {

using State = QueueTicket::State;

// Moves a ticket from waiting through running to a history record, by editing the queue's list
// inside a transaction. Joining adds a waiting ticket or takes over an agent's place; each later
// step finds the ticket by id, marks it seen and, while it waits, lets admission weigh the whole
// list. A start changes the ticket in that list, so it counts only once the list is written, and
// the step therefore prepares a second answer for a failed write. Cancelling and finishing both
// add a history record before they erase the ticket. The holder's own copy of the ticket lets a
// step or a finish restore one that the list has lost.
std::vector<QueueTicket>::iterator findId(std::vector<QueueTicket>& tickets, const std::string& id) {
    return std::find_if(tickets.begin(), tickets.end(), [&](const QueueTicket& ticket) { return ticket.id == id; });
}

/// The waiting tickets (cancelled and forced ones too) in queue order.
std::vector<const QueueTicket*> waitingInOrder(const std::vector<QueueTicket>& tickets) {
    // These pointers lead into `tickets` and hold only until that vector grows or loses an
    // element.
    std::vector<const QueueTicket*> waiting;
    for (const auto& ticket : tickets) {
        if (ticket.state == State::waiting) waiting.push_back(&ticket);
    }
    std::sort(waiting.begin(), waiting.end(),
              [](const QueueTicket* a, const QueueTicket* b) { return inQueueOrder(*a, *b); });
    return waiting;
}

Step waitAnswer(const std::vector<QueueTicket>& tickets, const std::string& id) {
    const auto waiting = waitingInOrder(tickets);
    const auto place = std::find_if(waiting.begin(), waiting.end(), [&](const QueueTicket* t) { return t->id == id; });
    // The distance counts from 0, so the third of five waiting tickets gives 2 + 1 = 3. An id that
    // is not among the waiting gets place 1.
    const auto position = place == waiting.end() ? 1 : place - waiting.begin() + 1;
    const auto running = std::count_if(tickets.begin(), tickets.end(),
                                       [](const QueueTicket& ticket) { return ticket.state == State::running; });
    return Step::wait(position, static_cast<std::int64_t>(waiting.size()), running);
}

/// The agent of the first waiting ticket that admission weighs, whose simulators do not count against it.
std::optional<std::int32_t> firstWaitingAgent(const std::vector<QueueTicket>& tickets) {
    for (const auto* ticket : waitingInOrder(tickets)) {
        // If this ticket has no agent the result is empty, just as when no ticket is weighed; the
        // search does not go on to a later ticket that has one.
        if (!ticket->cancelled && !ticket->forced) return ticket->agent;
    }
    return std::nullopt;
}

// The defaults limit nothing: a service that is not down, and a cap of 0, which means no cap.
struct Simulators {
    bool down = false;
    std::int64_t cap = 0;
};

Simulators simulatorsFor(const std::vector<QueueTicket>& tickets, const StepSources& sources, Date now) {
    // The whole list is looked at, not just the stepping ticket, because admission weighs the
    // other waiting tickets in the same pass.
    const bool wanted = std::any_of(tickets.begin(), tickets.end(), [](const QueueTicket& ticket) {
        return ticket.state == State::waiting && ticket.needsSimulator();
    });
    if (!wanted) return {};
    // A missing source and a source without a record both end as no health, which counts as not
    // down.
    const auto health = sources.simulators ? sources.simulators() : std::nullopt;
    return Simulators{.down = health && health->believedDown(now),
                      .cap = sources.simulatorCap ? sources.simulatorCap() : 0};
}

/// The step's answer, and the answer to give instead when the list it started a job in is not written.
struct Decision {
    Step answer;
    // Set only for a start. A wait or a cancellation stands whether or not the list is written.
    std::optional<Step> unwritten;
};

// Expects a waiting `ticket` that is an element of `tickets`, and changes it in place. Admission
// may let several tickets start, but only this one is acted on; the others find out in their own
// steps.
Decision decide(std::vector<QueueTicket>& tickets, QueueTicket& ticket, const Assessment& assessment,
                std::optional<double> lease, Date now, const StepSources& sources) {
    const auto simulators = simulatorsFor(tickets, sources, now);
    AdmissionInputs inputs{
        .slots = assessment.admissionSlots.value_or(assessment.recommendedParallelJobs),
        .hardLimit = hardLimit(assessment),
        .now = now,
        .simulatorsDown = simulators.down,
        .simulatorCap = simulators.cap,
        .capacity = Capacity::of(assessment),
        .loadReason = WaitReason::ofLoad(assessment),
    };
    // An absent `remoteOK` is not equal to true, so such a ticket never causes the runners to be
    // asked.
    if (ticket.remoteOK == true && sources.runners) inputs.runners = sources.runners();
    if (const auto ledger = sources.ledger ? sources.ledger() : std::nullopt) {
        inputs.outsideSimulators = ledger->takenSlots(firstWaitingAgent(tickets), now);
    }
    const auto admission = admit(tickets, inputs);
    // Must be taken before the ticket changes state. For the first of three waiting tickets with
    // nothing running it says 1 of 3 with 0 running; after the start it would say 1 of 2 with 1
    // running, which is untrue if the write fails.
    const auto waitAsRead = waitAnswer(tickets, ticket.id);

    if (std::find(admission.local.begin(), admission.local.end(), ticket.id) != admission.local.end()) {
        ticket.state = State::running;
        ticket.started = now;
        ticket.waitReason.reset();
        ticket.waitCount.reset();
        ticket.startLoad = sources.load ? sources.load() : std::nullopt;
        // Cleared first, so that an absent, infinite or NaN lease leaves no end time. A lease of
        // 1800 ends 1800 seconds after `now`.
        ticket.leaseUntil.reset();
        if (lease && std::isfinite(*lease)) ticket.leaseUntil = now + *lease;
        return {Step::go(), waitAsRead};
    }
    const auto remote = std::find_if(admission.remote.begin(), admission.remote.end(),
                                     [&](const Admission::Remote& entry) { return entry.id == ticket.id; });
    if (remote != admission.remote.end()) {
        const auto offer = std::find_if(inputs.runners.begin(), inputs.runners.end(),
                                        [&](const RunnerOffer& runner) { return runner.id == remote->runner; });
        // The runner's id stands in as the name when no offer with that id is found.
        const auto name = offer == inputs.runners.end() ? remote->runner : offer->name;
        ticket.state = State::running;
        ticket.started = now;
        ticket.runner = remote->runner;
        ticket.runnerName = name;
        ticket.remoteState = RemoteState::sending;
        // An absent count is taken as 0, so the first send records 1 and the next one 2.
        ticket.attempts = ticket.attempts.value_or(0) + 1;
        return {Step::goRemote(remote->runner, name), waitAsRead};
    }

    std::optional<std::string> reason;
    std::optional<std::int64_t> count;
    // Admission names a single blocked ticket, so the others in line get no reason from it.
    if (admission.blocked && admission.blocked->id == ticket.id) {
        reason = admission.blocked->reason;
        count = admission.blocked->count;
    }
    if (ticket.needsSimulator()) {
        // Jobs sent to a runner are left out, since they use no simulator of this machine.
        const auto simulatorJobs = std::count_if(tickets.begin(), tickets.end(), [](const QueueTicket& other) {
            return other.state == State::running && !other.runner && other.needsSimulator();
        });
        // The simulator reasons replace the one from admission, and a service that is down comes
        // before a full cap. The count belonged to the replaced reason, so it goes too. With a cap
        // of 2, two local simulator jobs give the cap reason; with a cap of 0 none ever does.
        if (simulators.down) {
            reason = std::string(WaitReason::simulatorService);
            count.reset();
        } else if (simulators.cap > 0 && simulatorJobs >= simulators.cap) {
            reason = std::string(WaitReason::simulatorCap);
            count.reset();
        }
    }
    // Overwritten on every waiting step, so a reason that no longer holds disappears.
    ticket.waitReason = reason;
    ticket.waitCount = reason ? count : std::nullopt;
    if (reason) {
        // `value_or` copies the old list before `emplace` replaces it: an absent list becomes an
        // empty one, and earlier reasons stay. Each reason is kept once, in the order it first
        // appeared.
        auto& reasons = ticket.waitReasons.emplace(ticket.waitReasons.value_or(std::vector<std::string>()));
        if (std::find(reasons.begin(), reasons.end(), *reason) == reasons.end()) reasons.push_back(*reason);
    }
    return {waitAsRead, std::nullopt};
}

}  // namespace

void checkLabel(std::string_view label) {
    // Counting characters of a huge text costs its length; a text with more bytes than the longest
    // character sequence allows is refused unread.
    constexpr std::size_t bytesPerCharacter = 64;
    // The byte size is tested first, and a label of more than 1000 * 64 = 64000 bytes never
    // reaches the count. Exactly 1000 characters pass if they fit in those bytes.
    if (label.size() > maxLabelCharacters * bytesPerCharacter || Text::graphemeCount(label) > maxLabelCharacters) {
        throw BadLabel("the label is longer than " + std::to_string(maxLabelCharacters) + " characters (or " +
                       std::to_string(maxLabelCharacters * bytesPerCharacter) + " bytes)");
    }
}

Result<std::string> join(const JoinRequest& request, Date now, const Store& store) {
    checkLabel(request.label);
    auto joined = update(
               [&](std::vector<QueueTicket>& tickets) {
                   // Runs before the search below, so that a place which the sweep removes is not
                   // taken over.
                   sweep(tickets, now, store);
                   if (request.agent && request.reuseAgentPlace) {
                       // The first match in list order wins. A cancelled place is passed over
                       // because its next step would only answer that it was cancelled.
                       const auto place = std::find_if(tickets.begin(), tickets.end(), [&](const QueueTicket& t) {
                           return t.agent == request.agent && t.state == State::waiting && !t.cancelled &&
                                  t.runsCommand != true && t.label != simulatorTurnLabel;
                       });
                       if (place != tickets.end()) {
                           // The id, join time, folder and needs of the place stay as they were,
                           // so the new holder goes on from the same position in line.
                           place->holder = request.holder;
                           place->seen = now;
                           if (!request.label.empty()) place->label = request.label;
                           return place->id;
                       }
                   }
                   QueueTicket ticket{
                       .id = VornaStore::newId(),
                       .holder = request.holder,
                       .agent = request.agent,
                       .label = request.label,
                       .folder = request.folder,
                       .state = State::waiting,
                       .created = now,
                       .seen = now,
                       .guest = request.guest,
                   };
                   // These flags are set only when true and otherwise stay absent, which is why
                   // they are compared with true where they are read.
                   if (request.runsCommand) ticket.runsCommand = true;
                   if (request.remoteOK) ticket.remoteOK = true;
                   if (request.remoteOK && request.preferRemote) ticket.preferRemote = true;
                   if (request.needs && !request.needs->empty()) ticket.needs = request.needs;
                   tickets.push_back(ticket);
                   return ticket.id;
               },
               store);
    // `written` is what counts here: a list that was read but not written can still have produced
    // an id, and that id names no ticket.
    if (!joined.written) return Error{joined.problem};
    return std::move(*joined.value);
}

Step step(const std::string& id, const Assessment& assessment, std::optional<double> lease, Date now,
          const StepSources& sources, const Store& store, HeldTicket* held) {
    // What the holder keeps of this step, taken over only once the list is written.
    std::optional<QueueTicket> stepped;
    bool writtenBack = false;
    const auto decided = update(
        [&](std::vector<QueueTicket>& tickets) -> Decision {
            // The sweep can erase tickets, which would invalidate an iterator, so the ticket is
            // looked up afterwards.
            sweep(tickets, now, store);
            auto ticket = findId(tickets, id);
            const bool lost = ticket == tickets.end();
            if (lost) {
                const bool kept = held && held->ticket && held->ticket->id == id;
                if (!kept || !restore(tickets, *held->ticket, now, store)) return {Step::cancelled(), std::nullopt};
                // Relies on `restore` adding the ticket at the end. The iterator from the search
                // cannot be used, as the vector has grown.
                ticket = std::prev(tickets.end());
            }
            if (ticket->cancelled) {
                // The record is built from the ticket in the list, so it has to come before the
                // erase.
                appendHistory({QueueRecord::of(*ticket, now, QueueRecord::Result::removed)}, store);
                tickets.erase(ticket);
                return {Step::cancelled(), std::nullopt};
            }
            // Set only past the cancelled check, so a copy that was already cancelled is not
            // reported as written back.
            writtenBack = lost;
            ticket->seen = now;
            // A running ticket is only marked seen; its lease is not extended here.
            if (ticket->state == State::running) {
                stepped = *ticket;
                return {Step::go(), std::nullopt};
            }
            // A ticket written back waits for those ahead of it to come back too.
            if (held && (!held->mayStart || writtenBack)) {
                stepped = *ticket;
                return {waitAnswer(tickets, id), std::nullopt};
            }
            auto decision = decide(tickets, *ticket, assessment, lease, now, sources);
            // Copied after `decide`, so the holder's copy includes a start or a new wait reason.
            stepped = *ticket;
            return decision;
        },
        store);
    // After a failed write the old copy stays. Otherwise it could show a start that never reached
    // the file, and a later restore would list the job as running.
    if (held && decided.written) {
        // A cancelled answer leaves `stepped` empty, and the holder's copy then stays as it was.
        if (stepped) held->ticket = std::move(stepped);
        held->writtenBack = writtenBack ? std::optional(now) : std::nullopt;
    }
    if (!decided.value) return Step::wait(0, 0, 0);
    // A start that is not in the file has not happened: the holder must not run while every other holder
    // is admitted against a list without its job.
    if (!decided.written && decided.value->unwritten) return *decided.value->unwritten;
    return decided.value->answer;
}

FileChange finish(const std::string& id, std::optional<std::int32_t> status, bool timedOut,
               std::optional<QueueRecord::Result> stopped, Date now, std::optional<JobLoad> endLoad,
               const Store& store, const QueueTicket* held) {
    return transact(
        [&](std::vector<QueueTicket>& tickets) {
            auto ticket = findId(tickets, id);
            // A ticket the list lost is recorded from the holder's copy, unless a record says it ended already.
            if (ticket == tickets.end() && held && held->id == id && restore(tickets, *held, now, store)) {
                ticket = std::prev(tickets.end());
            }
            if (ticket == tickets.end()) return;
            using Ended = QueueRecord::Result;
            auto result = Ended::gaveUp;
            if (ticket->state == State::running) {
                // An explicit stop comes before a timeout, and a timeout before the status: status
                // 1 with `timedOut` set is recorded as timed out, status 1 alone as failed. An
                // absent status counts as done.
                result = stopped.value_or(timedOut ? Ended::timedOut
                                                   : (status && *status != 0 ? Ended::failed : Ended::done));
            }
            appendHistory({QueueRecord::of(*ticket, now, result, status, endLoad)}, store);
            tickets.erase(ticket);
        },
        store);
}

}  // namespace vorna::JobQueue
