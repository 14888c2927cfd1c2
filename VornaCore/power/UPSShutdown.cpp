// UPSShutdown: NUT's low-battery levels and their JSON form.
#include "VornaCore/power/UPSShutdown.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/power/UPSPoller.h"

namespace vorna {

namespace {

/// A decimal integer with an optional sign, within 64 bits, of at least 1.
std::optional<std::int64_t> level(const std::map<std::string, std::string, std::less<>>& variables,
                                  std::string_view key) {
    const auto found = variables.find(key);
    if (found == variables.end()) return std::nullopt;
    std::string_view text = found->second;
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto value = text.starts_with('-') ? std::nullopt : PseudoFile::parseInteger(text);
    if (!value || *value < 1) return std::nullopt;
    return value;
}

}  // namespace

std::optional<UPSShutdown> UPSShutdown::parse(const std::map<std::string, std::string, std::less<>>& variables) {
    UPSShutdown levels;
    levels.percent = level(variables, "battery.charge.low");
    // Rounded up without adding to the seconds, which may be as large as the type holds.
    if (const auto seconds = level(variables, "battery.runtime.low")) {
        levels.minutesLeft = *seconds / 60 + (*seconds % 60 != 0 ? 1 : 0);
    }
    if (!levels.percent && !levels.minutesLeft) return std::nullopt;
    return levels;
}

std::optional<UPSShutdown> UPSShutdown::current(const PowerOptions& options) { return upsPoller(options).levels(); }

nlohmann::json UPSShutdown::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    Json::put(json, "percent", percent);
    Json::put(json, "minutesLeft", minutesLeft);
    Json::put(json, "afterMinutes", afterMinutes);
    return json;
}

std::optional<UPSShutdown> UPSShutdown::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    UPSShutdown levels;
    if (!Json::readOptional(json, "percent", levels.percent) ||
        !Json::readOptional(json, "minutesLeft", levels.minutesLeft) ||
        !Json::readOptional(json, "afterMinutes", levels.afterMinutes)) {
        return std::nullopt;
    }
    return levels;
}

}  // namespace vorna
