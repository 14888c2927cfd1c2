// ProcessCategory: the five kinds of process the classifier tells apart, and the texts they are stored as.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace vorna {

/// In this order; stored as their raw values, not as their case names.
enum class ProcessCategory {
    aiAgent,  ///< "ai_agent": an agent's command-line tool or an AI app
    aiInfra,  ///< "ai_infra": the infrastructure around agents
    aiTask,   ///< "ai_task": a task that an agent started
    userApp,  ///< "user_app": an app or other process of the owner
    system,   ///< "system": the system, including every process of another user
};

/// "ai_agent", "ai_infra", "ai_task", "user_app" or "system".
std::string_view rawValue(ProcessCategory category);

/// The category whose raw value is exactly `text` (case-sensitive); absent for any other text, the case
/// names ("userApp") included.
std::optional<ProcessCategory> processCategoryFromRawValue(std::string_view text);

/// The raw value as a JSON string.
nlohmann::json toJson(ProcessCategory category);

/// The category held by `value`; absent unless it is a string holding one of the five raw values.
std::optional<ProcessCategory> processCategoryFromJson(const nlohmann::json& value);

}  // namespace vorna
