// QueueTicket: one heavy job of an AI agent waiting for its turn or running, as "queue.json" keeps it.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/queue/JobLoad.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// The stage of a job sent to another machine (a runner); stored by its case name.
enum class RemoteState { sending, running, lost, returning };

/// A plain value identified by its `id`. Its JSON form (the queue coder's: dates as seconds since 1970 with
/// fraction) has a key per field; `id`, `holder`, `label`, `folder`, `state`, `created`, `forced`,
/// `cancelled` and `seen` are always written and required, the others written only when present.
///
/// `rank`, `preferRemote`, `remotePaused`, `waitReason`, `waitCount`, `waitReasons`, `loadSeen`, `startLoad`
/// and `peakLoad` start absent when a ticket joins; they are set as it moves through the queue.
struct QueueTicket {
    /// Stored by its case name.
    enum class State { waiting, running };

    std::string id;  ///< upper-case UUID
    std::int32_t holder = 0;  ///< the process that polls for the turn and runs or hosts the job
    std::optional<std::int32_t> agent;  ///< the AI agent the job runs for
    std::string label;  ///< what the job is, for people
    std::string folder;  ///< the job's working folder; may be empty
    State state = State::waiting;
    Date created;  ///< when the ticket joined
    std::optional<Date> started;  ///< when it began running, here or on a runner
    std::optional<Date> leaseUntil;  ///< a running ticket stays valid until then without renewal
    bool forced = false;  ///< the owner asked to run it now
    bool cancelled = false;  ///< the owner removed it; the holder learns this at its next step
    Date seen;  ///< the last time the holder showed itself
    std::optional<bool> runsCommand;  ///< true when the holder runs the job's command; else a turn only
    std::optional<std::int64_t> silentSeconds;  ///< seconds without activity, as last reported
    std::optional<std::int64_t> limitSeconds;  ///< the job's time limit, as last reported
    std::optional<double> rank;  ///< the owner's queue position, on the scale of seconds since 1970
    std::optional<bool> remoteOK;  ///< the job may run on a runner
    std::optional<std::vector<std::string>> needs;  ///< what the job needs of its machine, such as "simulator"
    std::optional<std::string> runner;  ///< the runner the job was sent to; absent when it runs here
    std::optional<std::string> runnerName;  ///< that runner's name when the job was sent
    std::optional<RemoteState> remoteState;  ///< the stage of the remote run
    std::optional<std::int64_t> attempts;  ///< how many times the job has been sent to a runner
    std::optional<std::string> guest;  ///< set for a job run here for another machine
    std::optional<bool> preferRemote;  ///< the job would rather run on a runner
    std::optional<std::string> remotePaused;  ///< why the remote run was marked paused
    std::optional<std::string> waitReason;  ///< the latest wait reason of a waiting ticket
    std::optional<std::int64_t> waitCount;  ///< the number that goes with `waitReason`
    std::optional<std::vector<std::string>> waitReasons;  ///< every distinct wait reason, in the order first met
    std::optional<bool> loadSeen;  ///< the job's load has shown in the measured load
    std::optional<JobLoad> startLoad;  ///< the machine's load when the job started
    std::optional<JobLoad> peakLoad;  ///< the highest load seen while it ran

    /// `needs` holds exactly "simulator" (case matters).
    bool needsSimulator() const;
    /// The position among waiting tickets: `rank`, else `created` in seconds since 1970.
    double order() const;
    /// The last component of `folder` ("/tmp/work/" gives "work"); empty for an empty folder.
    std::string project() const;
    /// `silentSeconds` in whole minutes, the remainder dropped.
    std::optional<std::int64_t> silentMinutes() const;

    nlohmann::json toJson() const;
    /// Absent when a required key is missing or null, any value has the wrong type, or `state` or
    /// `remoteState` names no case; optional keys may be missing or null; other keys are ignored.
    static std::optional<QueueTicket> fromJson(const nlohmann::json& json);

    bool operator==(const QueueTicket&) const = default;
};

/// The last path component of a job's folder ("/tmp/work/" gives "work"); empty for an empty folder.
std::string queueProject(std::string_view folder);

/// "waiting" or "running".
std::string_view caseName(QueueTicket::State state);
/// The state named exactly `text`; absent for any other text.
std::optional<QueueTicket::State> queueTicketStateNamed(std::string_view text);

/// The queue jobs running on this machine: tickets that are running and have no runner (a job sent to
/// another machine has one).
std::int64_t jobsRunningHere(const std::vector<QueueTicket>& tickets);

/// "sending", "running", "lost" or "returning".
std::string_view caseName(RemoteState state);
/// The stage named exactly `text`; absent for any other text.
std::optional<RemoteState> remoteStateNamed(std::string_view text);

}  // namespace vorna
