// VornaSnapshot: the record's JSON form.
#include "VornaCore/assessment/VornaSnapshot.h"

#include "VornaCore/base/Json.h"

namespace vorna {

// Writes a snapshot as one JSON object and rebuilds it from such an object. Both directions spell
// out the same keys, so a renamed or added field has to be changed in both. Reading goes in two
// stages, the required parts first and then the optional ones, and a failure in either gives no
// snapshot at all.
nlohmann::json VornaSnapshot::toJson() const {
    nlohmann::json json = {
        {"metrics", metrics.toJson()},
        {"assessment", assessment.toJson()},
        {"processes", Json::records(processes)},
        {"apps", Json::records(apps)},
        {"aiTasks", Json::records(aiTasks)},
    };
    if (sensors) json["sensors"] = sensors->toJson();
    if (health) json["health"] = health->toJson();
    if (zombies) json["zombies"] = zombies->toJson();
    if (longCPU) json["longCPU"] = Json::records(*longCPU);
    if (extras) json["extras"] = extras->toJson();
    return json;
}

std::optional<VornaSnapshot> VornaSnapshot::fromJson(const nlohmann::json& json) {
    auto metrics = Json::get<SystemMetrics>(json, "metrics");
    auto assessment = Json::get<Assessment>(json, "assessment");
    auto processes = Json::get<std::vector<ProcessSample>>(json, "processes");
    auto apps = Json::get<std::vector<AppGroup>>(json, "apps");
    auto aiTasks = Json::get<std::vector<ProcessSample>>(json, "aiTasks");
    // This test must stay ahead of the initializer below, which dereferences and moves from all
    // five values.
    if (!metrics || !assessment || !processes || !apps || !aiTasks) return std::nullopt;
    VornaSnapshot snapshot{
        .metrics = std::move(*metrics),
        .assessment = std::move(*assessment),
        .processes = std::move(*processes),
        .apps = std::move(*apps),
        .aiTasks = std::move(*aiTasks),
    };
    // The optional parts are read straight into the snapshot, and the chain stops at the first one
    // that fails. What was filled by then is thrown away with the local snapshot.
    const bool optionalsRead = Json::readOptional(json, "sensors", snapshot.sensors) &&
                               Json::readOptional(json, "health", snapshot.health) &&
                               Json::readOptional(json, "zombies", snapshot.zombies) &&
                               Json::readOptional(json, "longCPU", snapshot.longCPU) &&
                               Json::readOptional(json, "extras", snapshot.extras);
    if (!optionalsRead) return std::nullopt;
    return snapshot;
}

}  // namespace vorna
