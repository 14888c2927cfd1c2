// QueueRecord: a job that has left the queue, with how it ended and the machine's load, as the history keeps it.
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

struct QueueTicket;

/// A plain value identified by its `id`, never changed once made. Its JSON form (the queue coder's) has a key
/// per field; `id`, `label`, `folder`, `created`, `ended` and `result` are always written and required.
struct QueueRecord {
    /// How a job ended; stored by its case name, except the two stop results (see `toJson`).
    enum class Result { done, failed, removed, gaveUp, timedOut, stoppedSilent, simulatorDown };

    std::string id;  ///< the ticket's id
    std::string label;
    std::string folder;
    Date created;
    std::optional<Date> started;  ///< absent for a job that never ran
    Date ended;  ///< when the job left the queue
    Result result = Result::done;
    std::optional<std::int32_t> status;  ///< the exit status of the job's command, when one was reported
    std::optional<std::string> runnerName;
    std::optional<std::vector<std::string>> waitedFor;  ///< the ticket's wait reasons
    std::optional<JobLoad> startLoad;
    std::optional<JobLoad> peakLoad;
    std::optional<JobLoad> endLoad;  ///< the machine's load when the job ended

    /// The record of `ticket` leaving the queue: its identity, texts, times, runner name, wait reasons and
    /// loads; nothing else of the ticket survives.
    static QueueRecord of(const QueueTicket& ticket, Date ended, Result result,
                          std::optional<std::int32_t> status = std::nullopt,
                          std::optional<JobLoad> endLoad = std::nullopt);

    /// The last component of `folder`; empty for an empty folder.
    std::string project() const;

    /// `stoppedSilent` and `simulatorDown` are written as "result":"failed" with the case in "reason", so a
    /// reader that knows only `result` sees a failure.
    nlohmann::json toJson() const;
    /// Absent when a required key is missing or of the wrong type, or an optional value has the wrong type.
    /// A `reason` naming a case wins; otherwise `result` decides, and a text naming no case reads as `failed`.
    static std::optional<QueueRecord> fromJson(const nlohmann::json& json);

    bool operator==(const QueueRecord&) const = default;
};

/// The case name: "done", "failed", "removed", "gaveUp", "timedOut", "stoppedSilent" or "simulatorDown".
std::string_view caseName(QueueRecord::Result result);
/// The result named exactly `text`; absent for any other text.
std::optional<QueueRecord::Result> queueRecordResultNamed(std::string_view text);

}  // namespace vorna
