// ProcessSample: one process as a machine snapshot carries it (rates over an interval, category, app, agent).
#pragma once

#include "VornaCore/process/ProcessCategory.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vorna {

/// Stored in "status.json" as a JSON object whose keys are the field names. A sample is identified by its
/// `pid` wherever a list needs an identity.
struct ProcessSample {
    std::int32_t pid = 0;
    std::int32_t ppid = 0;
    std::string name;       ///< as in the reading
    std::string path;       ///< as in the reading; may be empty
    std::string arguments;  ///< as in the reading; may be empty
    /// Share of one processor over the interval in percent, to one decimal: four busy processors show ~400.
    double cpuPercent = 0;
    std::uint64_t memoryBytes = 0;  ///< the reading's footprint, 0 when it had none
    ProcessCategory category = ProcessCategory::system;
    std::optional<std::string> appName;  ///< the owning app bundle's file name without its extension
    std::optional<std::uint64_t> realBytes;     ///< resident memory
    std::optional<std::uint64_t> privateBytes;  ///< private resident memory, for the few processes measured
    std::optional<double> diskReadPerSec;       ///< bytes per second over the interval
    std::optional<double> diskWritePerSec;      ///< bytes per second over the interval
    std::optional<std::string> bundleID;        ///< the owning app's bundle identifier
    std::optional<std::int32_t> agentPid;       ///< the AI agent the process belongs to
    bool orphaned = false;                      ///< it belongs to an agent that is gone
    std::optional<std::int64_t> readyThreads;   ///< running threads, as in the reading

    /// Whether the agent `agent` may stop this process: only AI tasks, an orphaned one by anyone (also when
    /// no agent asks), any other only by its own agent, and never when either pid is unknown.
    bool killable(std::optional<std::int32_t> agent) const;

    /// Read plus write rate, an absent rate counting as 0.
    double diskIO() const;

    /// The object with every non-optional field and each optional field that is present; the category as its
    /// raw value.
    nlohmann::json toJson() const;
    /// The sample in `json`; absent when a non-optional key is missing, any value has the wrong type or the
    /// category is not one of the raw values. An optional key may be missing or null; other keys are ignored.
    static std::optional<ProcessSample> fromJson(const nlohmann::json& json);

    bool operator==(const ProcessSample&) const = default;
};

}  // namespace vorna
