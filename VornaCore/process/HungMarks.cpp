// HungMark: its store JSON form and the load and save of "hung-v2.json".
#include "VornaCore/process/HungMarks.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"

#include <utility>

namespace vorna::VornaStore {

// Converts marks to and from JSON and keeps the whole map in one file, as an object from process
// key to mark. Saving writes exactly the map it is given, so a caller that wants to keep earlier
// marks must load them and pass them in again.
nlohmann::json HungMark::toJson() const {
    return nlohmann::json{{"name", name}, {"since", Json::encodeDate(since, Json::DateForm::iso8601)}};
}

std::optional<HungMark> HungMark::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    const auto since = Json::getDate(json, "since", Json::DateForm::iso8601);
    if (!name || !since) return std::nullopt;
    return HungMark{std::move(*name), *since};
}

HungMarks loadHungMarks(const std::filesystem::path& store) {
    const auto json = readJSON(store / hungFile);
    if (!json) return {};
    return Json::as<HungMarks>(*json).value_or(HungMarks{});
}

Status saveHungMarks(const HungMarks& marks, const std::filesystem::path& store) {
    // Starting from an object makes an empty map save as {} rather than null.
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, mark] : marks) json[key] = mark.toJson();
    return writeJSON(json, store / hungFile);
}

}  // namespace vorna::VornaStore
