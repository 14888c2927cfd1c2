// AppGroup: its strict JSON form.
#include "VornaCore/process/AppGroup.h"

#include "VornaCore/base/Json.h"

namespace vorna {

// The keys written here must match those `fromJson` looks up, or a stored group no longer reads
// back.
nlohmann::json AppGroup::toJson() const {
    nlohmann::json json = {
        {"name", name},
        {"bundlePath", bundlePath},
        {"mainPid", mainPid},
        {"processCount", processCount},
        {"cpuPercent", cpuPercent},
        {"memoryBytes", memoryBytes},
        {"category", vorna::toJson(category)},
    };
    // Added after the list because a key in the list would be there even with its optional empty.
    Json::put(json, "bundleID", bundleID);
    Json::put(json, "realBytes", realBytes);
    Json::put(json, "privateBytes", privateBytes);
    Json::put(json, "diskPerSec", diskPerSec);
    return json;
}

std::optional<AppGroup> AppGroup::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    auto bundlePath = Json::get<std::string>(json, "bundlePath");
    const auto mainPid = Json::get<std::int32_t>(json, "mainPid");
    const auto processCount = Json::get<std::int64_t>(json, "processCount");
    const auto cpuPercent = Json::get<double>(json, "cpuPercent");
    const auto memoryBytes = Json::get<std::uint64_t>(json, "memoryBytes");
    // Taken as raw JSON so `processCategoryFromJson` judges the value; a missing key and an
    // unknown category both end as an empty `category`.
    const auto categoryValue = Json::get<nlohmann::json>(json, "category");
    const auto category = categoryValue ? processCategoryFromJson(*categoryValue) : std::nullopt;
    // Tests presence, not value: a `mainPid` of 0 or an empty name passes. It must precede the
    // dereferences below.
    if (!name || !bundlePath || !mainPid || !processCount || !cpuPercent || !memoryBytes || !category) {
        return std::nullopt;
    }
    AppGroup group{
        .name = std::move(*name),
        .bundlePath = std::move(*bundlePath),
        .mainPid = *mainPid,
        .processCount = *processCount,
        .cpuPercent = *cpuPercent,
        .memoryBytes = *memoryBytes,
        .category = *category,
    };
    // Fills `group` in place and stops at the first failure, so a text under "realBytes" rejects
    // the whole group, even with "bundleID" already read.
    const bool optionalsRead = Json::readOptional(json, "bundleID", group.bundleID) &&
                               Json::readOptional(json, "realBytes", group.realBytes) &&
                               Json::readOptional(json, "privateBytes", group.privateBytes) &&
                               Json::readOptional(json, "diskPerSec", group.diskPerSec);
    if (!optionalsRead) return std::nullopt;
    return group;
}

}  // namespace vorna
