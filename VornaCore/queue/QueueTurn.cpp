// QueueTurn: renewing or joining, stepping with the live providers, and the answer's JSON.
#include "VornaCore/queue/QueueTurn.h"

#include "VornaCore/queue/JobLoad.h"
#include "VornaCore/queue/QueueGuardSettings.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/queue/TicketUpdates.h"
#include "VornaCore/queue/WaitReason.h"
#include "VornaCore/sampling/Sampler.h"
#include "VornaCore/sampling/VornaSnapshot.h"
#include "VornaCore/simulators/SimHealth.h"
#include "VornaCore/simulators/SimLedger.h"
#include "VornaCore/store/StatusFiles.h"
#include "VornaCore/store/VornaConfig.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace vorna::QueueTurn {

namespace {

std::string_view stateName(Answer::State state) {
    switch (state) {
    case Answer::State::go: return "go";
    case Answer::State::wait: return "wait";
    case Answer::State::cancelled: return "cancelled";
    }
    return "cancelled";
}

VornaSnapshot liveSnapshot(const std::filesystem::path& store) {
    if (auto cached = VornaStore::cachedStatus(10, store)) return std::move(*cached);
    return Sampler::measure(1, VornaConfig::load(store));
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
    if (options.agent || options.holder < 2) return std::nullopt;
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
    nlohmann::json json{{"state", stateName(state)}, {"id", id}};
    if (state == State::wait) {
        json["position"] = position;
        json["of"] = of;
        json["running"] = running;
        json["reason"] = reason;
    }
    return json;
}

Answer wait(const std::string& label, const Options& options, const JobQueue::Store& store, const Sources& sources) {
    const double lease = std::isfinite(options.lease) && options.lease > 0 ? options.lease : 0;
    if (JobQueue::renew(label, options.agent, lease, store.clock(), store)) {
        for (const auto& ticket : JobQueue::load(store.folder)) {
            if (ticket.state == QueueTicket::State::running && ticket.agent == options.agent && ticket.label == label) {
                return {.state = Answer::State::go, .id = ticket.id};
            }
        }
    }
    const auto earlier = holderTurn(label, options, store.clock(), store.folder);
    if (earlier && earlier->state == QueueTicket::State::running &&
        JobQueue::extend(earlier->id, lease, store.clock(), store)) {
        return {.state = Answer::State::go, .id = earlier->id};
    }
    std::string id;
    if (earlier && earlier->state == QueueTicket::State::waiting) {
        id = earlier->id;
    } else {
        id = JobQueue::join({.holder = options.holder,
                             .agent = options.agent,
                             .label = label,
                             .folder = options.folder,
                             .reuseAgentPlace = true,
                             .runsCommand = false,
                             .remoteOK = false,
                             .needs = options.needs.empty() ? std::nullopt : std::optional(options.needs)},
                            store.clock(), store);
    }
    if (options.joined) options.joined(id);
    std::optional<double> maxWait = options.maxWait;
    if (maxWait && !(std::isfinite(*maxWait) && *maxWait >= 0)) maxWait = 0;
    const Date start = store.clock();
    for (int polls = 1;; ++polls) {
        const VornaSnapshot snapshot = sources.snapshot ? sources.snapshot() : liveSnapshot(store.folder);
        const auto step = JobQueue::step(id, snapshot.assessment, lease, store.clock(),
                                         liveProviders(store.folder, snapshot), store);
        switch (step.kind) {
        case JobQueue::Step::Kind::go:
        case JobQueue::Step::Kind::goRemote: return {.state = Answer::State::go, .id = id};
        case JobQueue::Step::Kind::cancelled: return {.state = Answer::State::cancelled, .id = id};
        case JobQueue::Step::Kind::wait: break;
        }
        // Steps fall on a fixed cadence from the start, so the time a step takes neither skips the last step
        // of a wait nor stretches the wait.
        const double next = polls * pollInterval;
        if (maxWait && next > *maxWait) {
            Answer answer{.state = Answer::State::wait, .id = id, .position = step.position, .of = step.of,
                          .running = step.running};
            answer.reason = WaitReason::english("load");
            for (const auto& ticket : JobQueue::load(store.folder)) {
                if (ticket.id == id && ticket.waitReason) {
                    answer.reason = WaitReason::english(*ticket.waitReason, ticket.waitCount);
                }
            }
            return answer;
        }
        const double pause = std::max(0.0, next - (store.clock() - start));
        if (sources.sleep) {
            sources.sleep(pause);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(pause));
        }
    }
}

}  // namespace vorna::QueueTurn
