// QueueTurns: a holder's turn in the queue: joining, stepping until admission lets the job start, finishing.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/queue/JobLoad.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueRecord.h"
#include "VornaCore/queue/RunnerOffer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <string>
#include <vector>

namespace vorna {

struct Assessment;
struct SimHealth;
struct SimLedger;

namespace JobQueue {

/// What a holder asks for when it joins.
struct JoinRequest {
    std::int32_t holder = 0;  ///< the waiting process
    std::optional<std::int32_t> agent;  ///< the agent the job runs for
    std::string label;
    std::string folder;
    bool reuseAgentPlace = false;  ///< take over the agent's waiting place instead of queueing anew
    bool runsCommand = false;
    std::optional<std::string> guest;
    bool remoteOK = false;
    std::optional<std::vector<std::string>> needs;  ///< stored only when not empty
    bool preferRemote = false;  ///< stored only with `remoteOK`
};

/// The answer of one step.
struct Step {
    enum class Kind { wait, goRemote, go, cancelled };

    Kind kind = Kind::cancelled;
    std::int64_t position = 0;  ///< wait: the place among the waiting tickets, from 1
    std::int64_t of = 0;  ///< wait: the waiting tickets
    std::int64_t running = 0;  ///< wait: the running tickets, here and on runners
    std::string runner;  ///< goRemote: the runner's id
    std::string name;  ///< goRemote: the runner's name to show

    static Step wait(std::int64_t position, std::int64_t of, std::int64_t running) {
        return Step{.kind = Kind::wait, .position = position, .of = of, .running = running};
    }
    static Step goRemote(std::string runner, std::string name) {
        return Step{.kind = Kind::goRemote, .runner = std::move(runner), .name = std::move(name)};
    }
    static Step go() { return Step{.kind = Kind::go}; }
    static Step cancelled() { return Step{.kind = Kind::cancelled}; }

    bool operator==(const Step&) const = default;
};

/// What a step learns only when it needs it, under the queue lock (none may start a queue transaction). An
/// absent function gives nothing: no runners, no health (not down), no cap, no ledger, no load.
struct StepSources {
    std::function<std::vector<RunnerOffer>()> runners;  ///< asked only for a ticket that may run remotely
    std::function<std::optional<SimHealth>()> simulators;  ///< asked only when a waiting ticket needs a simulator
    std::function<std::int64_t()> simulatorCap;  ///< likewise; 0 or less for no cap
    std::function<std::optional<SimLedger>()> ledger;  ///< for the simulators booted outside the queue
    std::function<std::optional<JobLoad>()> load;  ///< the machine's load, kept as the start load
};

/// The longest label a ticket takes, in user-perceived characters; the history keeps every label in two files.
inline constexpr std::size_t maxLabelCharacters = 1000;

/// A label the queue does not take; the message says why, for people.
struct BadLabel : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

/// Throws BadLabel for a label longer than `maxLabelCharacters`.
void checkLabel(std::string_view label);

/// Adds the holder's ticket after sweeping abandoned ones, or, with `reuseAgentPlace`, takes over the first
/// waiting place of the same agent that runs no command and is no simulator turn (keeping its place, and its
/// label when the new one is empty). Gives the ticket's id, or, when the list could not be read or written,
/// why: no ticket exists then. Throws BadLabel (checkLabel) before touching the queue.
Result<std::string> join(const JoinRequest& request, Date now, const Store& store = {});

/// What a holder keeps of its own ticket from step to step. "queue.json" deleted, replaced (by "[]", say) or
/// damaged (kept aside, the queue starting empty) takes every ticket with it, though no owner removed them and
/// their holders live. The copy lets the holder write its ticket back, with its own id and join time, so the
/// line keeps its order and a running job its place.
struct HeldTicket {
    /// The ticket as the holder's latest step left it; empty until the first step.
    std::optional<QueueTicket> ticket;
    /// False: the step marks the ticket seen and answers a wait without running admission.
    bool mayStart = true;
    /// Set by the step that wrote the ticket back: the time it found it gone.
    std::optional<Date> writtenBack;
};

/// One heartbeat of a ticket: sweeps, marks the holder seen and, for a waiting ticket, runs admission. Answers
/// `go` or `goRemote` only when the start was written to the list (else it waits, with the place of the list
/// as read); `cancelled` for an unknown id or a ticket the owner removed (recorded as `removed`). A list that
/// cannot be read answers a wait at place 0 of 0: the ticket's fate is unknown, so the holder neither starts
/// nor gives up. A lease that is not finite counts as none.
/// With `held`: a ticket that is gone from the list while no record says it ended (`restore`) is written back
/// from the copy (seen now); a waiting one then waits: the step answers a wait without admission, and the
/// holder sets `mayStart` again once those ahead of it have had the time to write theirs back.
Step step(const std::string& id, const Assessment& assessment, std::optional<double> lease, Date now,
          const StepSources& sources = {}, const Store& store = {}, HeldTicket* held = nullptr);

/// Removes the ticket and records it: `stopped` when given, else `timedOut`, `failed` for a status other than
/// 0, or `done`, for a running ticket; `gaveUp` for a waiting one. Nothing for an unknown id, but a ticket
/// that is gone while no record says it ended is recorded from the holder's copy `held` (`restore`).
/// The answer says whether the removal was written.
FileChange finish(const std::string& id, std::optional<std::int32_t> status, bool timedOut,
               std::optional<QueueRecord::Result> stopped, Date now, std::optional<JobLoad> endLoad = std::nullopt,
               const Store& store = {}, const QueueTicket* held = nullptr);

}  // namespace JobQueue

}  // namespace vorna
