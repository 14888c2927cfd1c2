// StopResult: its JSON form.
#include "VornaCore/assessment/StopResult.h"

#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

namespace vorna {

// Converts a stop result to a JSON object and back. Writing puts out all four fields, empty lists
// included, and reading demands all four, so a key changed in one method must change in the other.
nlohmann::json StopResult::toJson() const {
    return {{"ok", ok}, {"message", message}, {"stopped", stopped}, {"stillRunning", stillRunning}};
}

std::optional<StopResult> StopResult::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    StopResult result;
    const auto ok = value.find("ok");
    const auto message = value.find("message");
    if (ok == value.end() || !ok->is_boolean() || message == value.end() || !message->is_string()) return std::nullopt;
    result.ok = ok->get<bool>();
    result.message = message->get<std::string>();
    // One loop reads both lists, each key paired with the member it fills; a bad second list drops
    // the whole result.
    for (const auto& [key, list] : {std::pair{"stopped", &result.stopped}, {"stillRunning", &result.stillRunning}}) {
        const auto found = value.find(key);
        if (found == value.end()) return std::nullopt;
        auto pids = Json::as<std::vector<std::int32_t>>(*found);
        if (!pids) return std::nullopt;
        *list = std::move(*pids);
    }
    return result;
}

}  // namespace vorna
