// SensorReport: the strict JSON form of the report and its temperature and battery records.
#include "VornaCore/sampling/SensorReport.h"

#include "VornaCore/base/Json.h"

namespace vorna {

// Converts the report and its nested records to JSON and back, with each toJson and fromJson pair
// sharing one set of keys. Decoding goes in two stages: the required values are fetched and
// checked together, then the record is built and its optional fields are filled in place. A
// failure in either stage gives absence, so a half-filled record is not handed out. A new field
// therefore has to be added to both directions, and a required one also to the check that guards
// the dereferences.
nlohmann::json SensorReport::Temperature::toJson() const { return {{"name", name}, {"celsius", celsius}}; }

// The name is not const so that its text can be moved into the result. The dereferences below rely
// on both values having been checked.
std::optional<SensorReport::Temperature> SensorReport::Temperature::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    const auto celsius = Json::get<double>(json, "celsius");
    if (!name || !celsius) return std::nullopt;
    return Temperature{std::move(*name), *celsius};
}

nlohmann::json SensorReport::Battery::toJson() const {
    // The JSON library turns a braced list of pairs that each start with a string into an object.
    // The three keys here are the ones fromJson insists on; the optional ones are added
    // separately.
    nlohmann::json json = {{"percent", percent}, {"charging", charging}, {"onAC", onAC}};
    Json::put(json, "minutesLeft", minutesLeft);
    Json::put(json, "cycleCount", cycleCount);
    Json::put(json, "healthPercent", healthPercent);
    Json::put(json, "celsius", celsius);
    Json::put(json, "adapterWatts", adapterWatts);
    return json;
}

std::optional<SensorReport::Battery> SensorReport::Battery::fromJson(const nlohmann::json& json) {
    const auto percent = Json::get<int>(json, "percent");
    const auto charging = Json::get<bool>(json, "charging");
    const auto onAC = Json::get<bool>(json, "onAC");
    if (!percent || !charging || !onAC) return std::nullopt;
    Battery battery{.percent = *percent, .charging = *charging, .onAC = *onAC};
    // The chain stops at the first field that fails, which leaves `battery` partly filled; the
    // check after it discards that record.
    const bool optionalsRead = Json::readOptional(json, "minutesLeft", battery.minutesLeft) &&
                               Json::readOptional(json, "cycleCount", battery.cycleCount) &&
                               Json::readOptional(json, "healthPercent", battery.healthPercent) &&
                               Json::readOptional(json, "celsius", battery.celsius) &&
                               Json::readOptional(json, "adapterWatts", battery.adapterWatts);
    if (!optionalsRead) return std::nullopt;
    return battery;
}

nlohmann::json SensorReport::toJson() const {
    // Both lists start as empty arrays, so a machine without fans or temperature sensors still
    // writes the keys, which fromJson requires. Without them, such a report could not be read
    // back.
    nlohmann::json json = {
        {"model", model},
        {"chip", chip},
        {"osVersion", osVersion},
        {"uptimeSeconds", uptimeSeconds},
        {"temperatures", nlohmann::json::array()},
        {"fans", nlohmann::json::array()},
        {"hasFans", hasFans},
        {"networkInBytesPerSec", networkInBytesPerSec},
        {"networkOutBytesPerSec", networkOutBytesPerSec},
        {"diskReadBytesPerSec", diskReadBytesPerSec},
        {"diskWriteBytesPerSec", diskWriteBytesPerSec},
    };
    for (const auto& temperature : temperatures) json["temperatures"].push_back(temperature.toJson());
    for (const auto& fan : fans) json["fans"].push_back(fan.toJson());
    Json::put(json, "cpuCelsius", cpuCelsius);
    Json::put(json, "cpuMaxCelsius", cpuMaxCelsius);
    Json::put(json, "gpuCelsius", gpuCelsius);
    Json::put(json, "socMaxCelsius", socMaxCelsius);
    Json::put(json, "systemWatts", systemWatts);
    Json::put(json, "gpuPercent", gpuPercent);
    if (battery) json["battery"] = battery->toJson();
    if (ups) json["ups"] = ups->toJson();
    // An absent list leaves the key out, while an empty list writes []. The two cases therefore
    // stay distinct when the report is read back.
    if (connections) {
        json["connections"] = nlohmann::json::array();
        for (const auto& connection : *connections) json["connections"].push_back(connection.toJson());
    }
    return json;
}

std::optional<SensorReport> SensorReport::fromJson(const nlohmann::json& json) {
    auto model = Json::get<std::string>(json, "model");
    auto chip = Json::get<std::string>(json, "chip");
    auto osVersion = Json::get<std::string>(json, "osVersion");
    const auto uptimeSeconds = Json::get<double>(json, "uptimeSeconds");
    auto temperatures = Json::get<std::vector<Temperature>>(json, "temperatures");
    auto fans = Json::get<std::vector<FanInfo>>(json, "fans");
    // Taken as stored and not derived from `fans`, so a report in which the two disagree is
    // decoded as it stands.
    const auto hasFans = Json::get<bool>(json, "hasFans");
    const auto networkIn = Json::get<double>(json, "networkInBytesPerSec");
    const auto networkOut = Json::get<double>(json, "networkOutBytesPerSec");
    const auto diskRead = Json::get<double>(json, "diskReadBytesPerSec");
    const auto diskWrite = Json::get<double>(json, "diskWriteBytesPerSec");
    if (!model || !chip || !osVersion || !uptimeSeconds || !temperatures || !fans || !hasFans || !networkIn ||
        !networkOut || !diskRead || !diskWrite) {
        return std::nullopt;
    }
    // Designated initializers have to follow the order in which the struct declares its fields.
    // The strings and lists are moved out of their optionals, so those must not be used after this
    // point. The optional fields are left empty here for the next step.
    SensorReport report{
        .model = std::move(*model),
        .chip = std::move(*chip),
        .osVersion = std::move(*osVersion),
        .uptimeSeconds = *uptimeSeconds,
        .temperatures = std::move(*temperatures),
        .fans = std::move(*fans),
        .hasFans = *hasFans,
        .networkInBytesPerSec = *networkIn,
        .networkOutBytesPerSec = *networkOut,
        .diskReadBytesPerSec = *diskRead,
        .diskWriteBytesPerSec = *diskWrite,
    };
    // Each optional that toJson writes needs its line here; without it the value would be dropped
    // silently on decoding, as unknown keys are ignored.
    const bool optionalsRead = Json::readOptional(json, "cpuCelsius", report.cpuCelsius) &&
                               Json::readOptional(json, "cpuMaxCelsius", report.cpuMaxCelsius) &&
                               Json::readOptional(json, "gpuCelsius", report.gpuCelsius) &&
                               Json::readOptional(json, "socMaxCelsius", report.socMaxCelsius) &&
                               Json::readOptional(json, "systemWatts", report.systemWatts) &&
                               Json::readOptional(json, "gpuPercent", report.gpuPercent) &&
                               Json::readOptional(json, "battery", report.battery) &&
                               Json::readOptional(json, "ups", report.ups) &&
                               Json::readOptional(json, "connections", report.connections);
    if (!optionalsRead) return std::nullopt;
    return report;
}

}  // namespace vorna
