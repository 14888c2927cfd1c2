// QueueTurn: renewing or joining, stepping with the live providers, and the answer's JSON.
#include "VornaCore/queue/QueueTurn.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/queue/JobLoad.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/queue/SimHealth.h"
#include "VornaCore/queue/SimLedger.h"
#include "VornaCore/queue/TicketUpdates.h"
#include "VornaCore/queue/WaitReason.h"
#include "VornaCore/queue/WaitingLoad.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace vorna::QueueTurn {

namespace {

std::string_view stateName(Answer::State state) {
    switch (state) {
    case Answer::State::go: return "go";
    case Answer::State::wait: return "wait";
    case Answer::State::cancelled: return "cancelled";
    case Answer::State::failed: return "failed";
    }
    return "cancelled";
}

JobQueue::StepSources liveProviders(const std::filesystem::path& store, const VornaSnapshot& snapshot) {
    return {
        .runners = [store] { return JobQueue::loadRunners(store); },
        .simulators = [store] { return SimHealth::load(store); },
        .simulatorCap = [] { return QueueGuardSettings::current().simulatorJobs; },
        .ledger = [store] { return SimLedger::load(store); },
        .load = [&snapshot] { return std::optional(JobLoad::from(snapshot)); },
    };
}

/// Without an agent a job is known by its holder and label: the live turn a script's earlier call left, so a
/// call repeated after a wait that ran out never queues the same job twice.
std::optional<QueueTicket> holderTurn(const std::string& label, const Options& options, Date now,
                                      const std::filesystem::path& store) {
    if (options.agent || options.holder < 2 || options.runsCommand) return std::nullopt;
    for (auto& ticket : JobQueue::load(store)) {
        if (ticket.holder == options.holder && !ticket.agent && ticket.label == label && !ticket.cancelled &&
            ticket.runsCommand != true && !ticket.guest && JobQueue::isLive(ticket, now)) {
            return std::move(ticket);
        }
    }
    return std::nullopt;
}

}  // namespace

nlohmann::json Answer::toJson() const {
    nlohmann::json json{{"state", stateName(state)}, {"id", id}, {"holder", holder}};
    if (state != State::go) json["reason"] = reason;
    if (state == State::wait) {
        json["position"] = position;
        json["of"] = of;
        json["running"] = running;
    }
    return json;
}

namespace {

/// Why a ticket waits: its reason, or, when admission held it only because others stand first, how many.
std::string waitSentence(const std::string& id, std::int64_t position, const std::filesystem::path& store) {
    for (const auto& ticket : JobQueue::load(store)) {
        if (ticket.id == id && ticket.waitReason) return WaitReason::english(*ticket.waitReason, ticket.waitCount);
    }
    if (position > 1) {
        const auto ahead = position - 1;
        return std::to_string(ahead) + (ahead == 1 ? " job" : " jobs") + " ahead";
    }
    return WaitReason::english(std::string(WaitReason::load));
}

/// Who ended a ticket that is gone, as its record in the history says; without one, nobody is blamed.
std::string goneSentence(const std::string& id, Date now, const std::filesystem::path& store) {
    for (const auto& record : JobQueue::history(now, store)) {
        if (record.id != id) continue;
        if (record.result == QueueRecord::Result::removed) return "the owner removed the ticket";
        return "the ticket left the queue without the owner: its holder ended, was not seen for " +
               std::to_string(static_cast<int>(JobQueue::abandoned / 60)) + " minutes, or its lease ran out";
    }
    return "the ticket is gone from the queue file, and no record says how it ended";
}

}  // namespace

Answer wait(const std::string& label, const Options& options, const JobQueue::Store& store, const Sources& sources) {
    JobQueue::checkLabel(label);
    const double lease = std::isfinite(options.lease) && options.lease > 0 ? options.lease : 0;
    const Answer base{.holder = options.holder};
    const auto answer = [&base](Answer::State state, const std::string& id) {
        Answer given = base;
        given.state = state;
        given.id = id;
        return given;
    };
    if (!options.runsCommand && JobQueue::renew(label, options.agent, lease, store.clock(), store)) {
        for (const auto& ticket : JobQueue::load(store.folder)) {
            if (ticket.state == QueueTicket::State::running && ticket.agent == options.agent && ticket.label == label) {
                auto go = answer(Answer::State::go, ticket.id);
                go.holder = ticket.holder;
                go.ticket = ticket;
                return go;
            }
        }
    }
    const auto earlier = holderTurn(label, options, store.clock(), store.folder);
    if (earlier && earlier->state == QueueTicket::State::running &&
        JobQueue::extend(earlier->id, lease, store.clock(), store)) {
        auto go = answer(Answer::State::go, earlier->id);
        go.ticket = earlier;
        return go;
    }
    std::string id;
    JobQueue::HeldTicket held;
    if (earlier && earlier->state == QueueTicket::State::waiting) {
        id = earlier->id;
        held.ticket = earlier;
    } else {
        auto joined = JobQueue::join({.holder = options.holder,
                                      .agent = options.agent,
                                      .label = label,
                                      .folder = options.folder,
                                      .reuseAgentPlace = !options.runsCommand,
                                      .runsCommand = options.runsCommand,
                                      .remoteOK = false,
                                      .needs = options.needs.empty() ? std::nullopt : std::optional(options.needs)},
                                     store.clock(), store);
        if (!joined) {
            auto failed = answer(Answer::State::failed, "");
            failed.reason = joined.error().message;
            return failed;
        }
        id = std::move(*joined);
    }
    if (options.joined) options.joined(id);
    std::optional<double> maxWait = options.maxWait;
    if (maxWait && !(std::isfinite(*maxWait) && *maxWait >= 0)) maxWait = 0;
    const Date start = store.clock();
    double next = 0;
    std::int64_t place = 0;
    std::optional<Date> holdUntil;
    for (;;) {
        const VornaSnapshot snapshot =
            sources.snapshot ? sources.snapshot() : WaitingLoad::current(store.folder, store.clock, sources.measure);
        held.mayStart = !holdUntil || store.clock() >= *holdUntil;
        const auto step = JobQueue::step(id, snapshot.assessment, lease, store.clock(),
                                         liveProviders(store.folder, snapshot), store, &held);
        // A place counts only in a line that every waiter has had the time to write back.
        bool placeKnown = held.mayStart;
        if (const auto lost = std::exchange(held.writtenBack, std::nullopt)) {
            placeKnown = false;
            // Those who stood ahead write their tickets back at their own next steps, each within the pace of
            // its place, and running jobs theirs within a poll; until they have had the time to, this ticket does
            // not start, so the line keeps its order and no job is started in a running one's place. The list
            // was lost before it was found gone; a second more covers the steps and beats under way.
            const double ahead = static_cast<double>(std::max<std::int64_t>(0, place - 1));
            holdUntil = *lost + 1 + std::min(pollInterval * ahead, longestPoll) + pollInterval;
        }
        switch (step.kind) {
        case JobQueue::Step::Kind::go:
        case JobQueue::Step::Kind::goRemote: {
            auto go = answer(Answer::State::go, id);
            go.ticket = held.ticket;
            return go;
        }
        case JobQueue::Step::Kind::cancelled: {
            auto cancelled = answer(Answer::State::cancelled, id);
            cancelled.reason = goneSentence(id, store.clock(), store.folder);
            return cancelled;
        }
        case JobQueue::Step::Kind::wait: break;
        }
        if (placeKnown && step.position > 0) place = step.position;
        // Steps fall on a cadence counted from the start, so the time a step takes neither skips the last step
        // of a wait nor stretches the wait. The last pause is cut short to end at the limit, where one more step
        // is taken before the wait is answered.
        if (maxWait && next >= *maxWait) {
            auto waiting = answer(Answer::State::wait, id);
            waiting.position = step.position;
            waiting.of = step.of;
            waiting.running = step.running;
            const auto reading = JobQueue::read(store.folder);
            waiting.reason = reading.unreadable ? *reading.unreadable : waitSentence(id, step.position, store.folder);
            return waiting;
        }
        next += std::min(pollInterval * static_cast<double>(std::max<std::int64_t>(1, step.position)), longestPoll);
        if (maxWait) next = std::min(next, *maxWait);
        const double pause = std::max(0.0, next - (store.clock() - start));
        if (sources.sleep) {
            sources.sleep(pause);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        }
    }
}

}  // namespace vorna::QueueTurn
