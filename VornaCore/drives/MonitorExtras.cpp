// MonitorExtras: construction and the JSON form.
#include "VornaCore/drives/MonitorExtras.h"

#include "VornaCore/base/Json.h"

namespace vorna {

namespace {

// Converts the optional extra readings to JSON and back. Lists of records go through the helper,
// which calls toJson on each item, single records call their own toJson, and plain string lists
// are handed to Json::put. An absent list writes no key while an empty one writes an empty array,
// so "not read" and "nothing found" stay distinct.
template <class T>
void putRecords(nlohmann::json& json, const char* key, const std::optional<std::vector<T>>& items) {
    if (!items) return;
    auto list = nlohmann::json::array();
    for (const auto& item : *items) list.push_back(item.toJson());
    json[key] = std::move(list);
}

}  // namespace

MonitorExtras::MonitorExtras(std::optional<std::vector<DriveHealth>> drivesRead,
                             std::optional<std::vector<DeviceBattery>> devicesRead, std::optional<Latency> latencyRecord,
                             std::optional<PublicAddress> address, std::optional<std::vector<HDDHealth>> hddsRead,
                             std::optional<std::vector<std::string>> withoutSMART)
    : drives(std::move(drivesRead)),
      devices(std::move(devicesRead)),
      latency(std::move(latencyRecord)),
      publicAddress(std::move(address)),
      hdds(std::move(hddsRead)),
      noSMART(std::move(withoutSMART)) {}

nlohmann::json MonitorExtras::toJson() const {
    // Starts as an object because a default JSON value is null, which fromJson refuses; with no
    // readings at all the result is an empty object.
    auto json = nlohmann::json::object();
    putRecords(json, "drives", drives);
    putRecords(json, "devices", devices);
    if (latency) json["latency"] = latency->toJson();
    if (publicAddress) json["publicAddress"] = publicAddress->toJson();
    putRecords(json, "hdds", hdds);
    Json::put(json, "hddsWaiting", hddsWaiting);
    Json::put(json, "noSMART", noSMART);
    return json;
}

std::optional<MonitorExtras> MonitorExtras::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    MonitorExtras extras;
    // The keys must match those of toJson. The first field that fails to read ends the chain, and
    // no partly filled record is returned.
    const bool read = Json::readOptional(json, "drives", extras.drives) &&
                      Json::readOptional(json, "devices", extras.devices) &&
                      Json::readOptional(json, "latency", extras.latency) &&
                      Json::readOptional(json, "publicAddress", extras.publicAddress) &&
                      Json::readOptional(json, "hdds", extras.hdds) &&
                      Json::readOptional(json, "hddsWaiting", extras.hddsWaiting) &&
                      Json::readOptional(json, "noSMART", extras.noSMART);
    if (!read) return std::nullopt;
    return extras;
}

}  // namespace vorna
