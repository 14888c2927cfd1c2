// Cleanup::Result: its JSON form.
#include "VornaCore/cleanup/CleanupResult.h"

#include "VornaCore/base/Json.h"

namespace vorna::Cleanup {

// Converts a run's outcome to a JSON object and back; both directions use the same four keys and
// value types, so a key renamed in one alone makes fromJson reject what toJson wrote.
nlohmann::json Result::toJson() const {
    return {{"cleaned", cleaned}, {"skipped", skipped}, {"freedBytes", freedBytes}, {"errors", errors}};
}

std::optional<Result> Result::fromJson(const nlohmann::json& json) {
    auto cleaned = Json::get<std::vector<std::string>>(json, "cleaned");
    auto freedBytes = Json::get<std::int64_t>(json, "freedBytes");
    auto skipped = Json::get<std::map<std::string, std::string>>(json, "skipped");
    auto errors = Json::get<std::vector<std::string>>(json, "errors");
    if (!cleaned || !skipped || !freedBytes || !errors) return std::nullopt;
    // Filled by position, so the order must stay that of the struct's members.
    return Result{std::move(*cleaned), std::move(*skipped), *freedBytes, std::move(*errors)};
}

}  // namespace vorna::Cleanup
