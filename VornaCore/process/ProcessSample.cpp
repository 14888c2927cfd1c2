// ProcessSample: who may stop a process, its disk rate, and its strict JSON form.
#include "VornaCore/process/ProcessSample.h"

#include "VornaCore/base/Json.h"

namespace vorna {

// Decides who may stop a process, sums its disk rates and converts it to and from JSON. `toJson`
// and `fromJson` mirror each other: a key renamed or made optional in one must change in the
// other, or stored samples no longer load. Reading goes in two stages, first the required fields,
// checked together, then the optional ones straight into the built sample. In `killable` the
// orphan test precedes the agent comparison, so an orphaned AI task passes even when no agent
// asks.
bool ProcessSample::killable(std::optional<std::int32_t> agent) const {
    if (category != ProcessCategory::aiTask) return false;
    if (orphaned) return true;
    return agent && agentPid && *agent == *agentPid;
}

// With both rates absent the result is 0, the same as for a process measured as idle.
double ProcessSample::diskIO() const { return diskReadPerSec.value_or(0) + diskWritePerSec.value_or(0); }

nlohmann::json ProcessSample::toJson() const {
    nlohmann::json json = {
        {"pid", pid},
        {"ppid", ppid},
        {"name", name},
        {"path", path},
        {"arguments", arguments},
        {"cpuPercent", cpuPercent},
        {"memoryBytes", memoryBytes},
        {"category", vorna::toJson(category)},
        {"orphaned", orphaned},
    };
    Json::put(json, "appName", appName);
    Json::put(json, "realBytes", realBytes);
    Json::put(json, "privateBytes", privateBytes);
    Json::put(json, "diskReadPerSec", diskReadPerSec);
    Json::put(json, "diskWritePerSec", diskWritePerSec);
    Json::put(json, "bundleID", bundleID);
    Json::put(json, "agentPid", agentPid);
    Json::put(json, "readyThreads", readyThreads);
    return json;
}

std::optional<ProcessSample> ProcessSample::fromJson(const nlohmann::json& json) {
    const auto pid = Json::get<std::int32_t>(json, "pid");
    const auto ppid = Json::get<std::int32_t>(json, "ppid");
    auto name = Json::get<std::string>(json, "name");
    auto path = Json::get<std::string>(json, "path");
    auto arguments = Json::get<std::string>(json, "arguments");
    const auto cpuPercent = Json::get<double>(json, "cpuPercent");
    const auto memoryBytes = Json::get<std::uint64_t>(json, "memoryBytes");
    // Taken as raw JSON first, so that a missing category and an unknown one both end as absent
    // and fail the same check below.
    const auto categoryValue = Json::get<nlohmann::json>(json, "category");
    const auto category = categoryValue ? processCategoryFromJson(*categoryValue) : std::nullopt;
    const auto orphaned = Json::get<bool>(json, "orphaned");
    // These test presence, not value: pid 0, an empty path or `orphaned` false all pass. The
    // dereferences below rely on it.
    if (!pid || !ppid || !name || !path || !arguments || !cpuPercent || !memoryBytes || !category || !orphaned) {
        return std::nullopt;
    }
    ProcessSample sample{
        .pid = *pid,
        .ppid = *ppid,
        .name = std::move(*name),
        .path = std::move(*path),
        .arguments = std::move(*arguments),
        .cpuPercent = *cpuPercent,
        .memoryBytes = *memoryBytes,
        .category = *category,
        .orphaned = *orphaned,
    };
    // Stops at the first optional value of the wrong type; the partly filled sample is then
    // dropped, never returned.
    const bool optionalsRead = Json::readOptional(json, "appName", sample.appName) &&
                               Json::readOptional(json, "realBytes", sample.realBytes) &&
                               Json::readOptional(json, "privateBytes", sample.privateBytes) &&
                               Json::readOptional(json, "diskReadPerSec", sample.diskReadPerSec) &&
                               Json::readOptional(json, "diskWritePerSec", sample.diskWritePerSec) &&
                               Json::readOptional(json, "bundleID", sample.bundleID) &&
                               Json::readOptional(json, "agentPid", sample.agentPid) &&
                               Json::readOptional(json, "readyThreads", sample.readyThreads);
    if (!optionalsRead) return std::nullopt;
    return sample;
}

}  // namespace vorna
