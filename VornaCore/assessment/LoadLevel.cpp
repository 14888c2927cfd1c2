// LoadLevel: the raw values and their JSON form.
#include "VornaCore/assessment/LoadLevel.h"

#include "VornaCore/base/Json.h"

namespace vorna {

namespace {

// One table serves all four functions below, so the text written for a level is also the text that
// reads back as it. A new level needs its own row and a larger count in the type here.
constexpr Json::CaseNames<LoadLevel, 4> levelNames = {{
    {LoadLevel::ok, "ok"},
    {LoadLevel::busy, "busy"},
    {LoadLevel::overloaded, "overloaded"},
    {LoadLevel::critical, "critical"},
}};

}  // namespace

std::string_view rawValue(LoadLevel level) { return Json::caseName(level, levelNames); }

std::optional<LoadLevel> loadLevelFromRawValue(std::string_view text) { return Json::caseNamed(text, levelNames); }

nlohmann::json toJson(LoadLevel level) { return Json::encodeEnum(level, levelNames); }

std::optional<LoadLevel> loadLevelFromJson(const nlohmann::json& value) { return Json::decodeEnum(value, levelNames); }

}  // namespace vorna
