// QueueTurn: the one way an agent or a script waits for its turn at the queue, polling until go, cancel or time.
#pragma once

#include "VornaCore/queue/JobQueue.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct VornaSnapshot;

namespace QueueTurn {

struct Options {
    std::string folder;
    std::vector<std::string> needs;
    double lease = 1800;  ///< seconds a running turn stays valid without renewal
    /// Seconds to keep polling; absent: as long as it takes. Not a finite number of at least 0: 0 (one step).
    std::optional<double> maxWait;
    std::int32_t holder = 0;  ///< the process whose life keeps the ticket
    std::optional<std::int32_t> agent;
    /// The holder runs the job's command itself: a ticket of its own is joined (never an agent's place or an
    /// earlier turn), so that the owner's stop ends the holder's processes.
    bool runsCommand = false;
    /// Told the ticket's id as soon as it has one, before the first step.
    std::function<void(const std::string& id)> joined;
};

struct Answer {
    /// `failed`: the queue could not be used, so there is no ticket.
    enum class State { go, cancelled, wait, failed };
    State state = State::cancelled;
    std::string id;
    std::int32_t holder = 0;  ///< the process whose life keeps the ticket, as recorded
    std::int64_t position = 0;  ///< wait: the place among the waiting tickets, from 1
    std::int64_t of = 0;
    std::int64_t running = 0;
    /// The sentence for people: why a ticket waits, who ended a cancelled one, why the queue failed.
    std::string reason;
    /// go: the ticket as it started or was renewed, the copy its holder keeps while the job runs.
    std::optional<QueueTicket> ticket;

    /// {"state", "id", "holder"}, "reason" but for "go", and, for "wait", "position", "of" and "running".
    nlohmann::json toJson() const;
};

/// Where a step's load comes from and how the poll pauses. Without `snapshot` a step takes the load all waiters
/// share (`WaitingLoad::current`), and `measure`, which must then be given, measures the machine when that has
/// to; without `sleep` the pause is a real sleep. A sleep that throws ends the wait, leaving the ticket as it is.
struct Sources {
    std::function<VornaSnapshot()> snapshot;
    std::function<VornaSnapshot()> measure;
    std::function<void(double seconds)> sleep;
};

/// The seconds between two steps of the first ticket in line; the n-th steps every n times as long, up to
/// `longestPoll`: it cannot start before those ahead of it, and every step reads and writes the queue file.
inline constexpr double pollInterval = 2;
inline constexpr double longestPoll = 20;

/// A running turn of this agent and label is renewed and answers go at once. Otherwise the agent's waiting
/// place is taken over (else a ticket joins: no command, no runner) and stepped, at the pace its place in line
/// gives, until it goes, is cancelled or `maxWait` has passed; a waiting ticket keeps its place for the next call.
/// Without an agent the turn is the holder's: its live ticket of this label, running (renewed, go) or waiting
/// (stepped again), stands for the job, so that calls repeated by a script never queue it twice.
/// Throws JobQueue::BadLabel for a label the queue does not take.
Answer wait(const std::string& label, const Options& options, const JobQueue::Store& store = {},
            const Sources& sources = {});

}  // namespace QueueTurn
}  // namespace vorna
