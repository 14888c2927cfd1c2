// ProcessCategory: the raw values and their JSON form.
#include "VornaCore/process/ProcessCategory.h"

#include "VornaCore/base/Json.h"

namespace vorna {

namespace {

// One table pairs each category with its stored text, and all four conversions use it, so the
// plain and JSON forms agree in both directions. A new category needs a row here and a larger
// count; changing a text makes values stored under the old one unreadable.
constexpr Json::CaseNames<ProcessCategory, 5> rawValues = {{
    {ProcessCategory::aiAgent, "ai_agent"},
    {ProcessCategory::aiInfra, "ai_infra"},
    {ProcessCategory::aiTask, "ai_task"},
    {ProcessCategory::userApp, "user_app"},
    {ProcessCategory::system, "system"},
}};

}  // namespace

std::string_view rawValue(ProcessCategory category) { return Json::caseName(category, rawValues); }

std::optional<ProcessCategory> processCategoryFromRawValue(std::string_view text) { return Json::caseNamed(text, rawValues); }

nlohmann::json toJson(ProcessCategory category) { return Json::encodeEnum(category, rawValues); }

std::optional<ProcessCategory> processCategoryFromJson(const nlohmann::json& value) {
    return Json::decodeEnum(value, rawValues);
}

}  // namespace vorna
