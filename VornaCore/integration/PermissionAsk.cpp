// PermissionAsk: the ask file's JSON form.
#include "VornaCore/integration/PermissionAsk.h"

#include "VornaCore/base/Json.h"

#include <utility>

namespace vorna {

using Json::DateForm;

// Its keys and date form must match `fromJson`. `PermissionAsks` also measures this form against
// its size limit, so a longer key leaves less room for the text.
nlohmann::json PermissionAsk::toJson() const {
    nlohmann::json json{{"id", id},     {"session", session}, {"transcript", transcript}, {"offset", offset},
                        {"folder", folder}, {"tool", tool},   {"text", text},             {"cut", cut},
                        {"at", Json::encodeDate(at, DateForm::since1970)}};
    Json::put(json, "note", note);
    Json::put(json, "agent", agent);
    return json;
}

std::optional<PermissionAsk> PermissionAsk::fromJson(const nlohmann::json& json) {
    // An absent result costs the file: `PermissionAsks::pending` removes what cannot be read here.
    // A newly required key would thus drop asks already on disk, whereas one read like "note"
    // would not.
    if (!json.is_object()) return std::nullopt;
    auto id = Json::get<std::string>(json, "id");
    auto session = Json::get<std::string>(json, "session");
    auto transcript = Json::get<std::string>(json, "transcript");
    const auto offset = Json::get<std::int64_t>(json, "offset");
    auto folder = Json::get<std::string>(json, "folder");
    auto tool = Json::get<std::string>(json, "tool");
    auto text = Json::get<std::string>(json, "text");
    const auto cut = Json::get<bool>(json, "cut");
    const auto at = Json::getDate(json, "at", DateForm::since1970);
    PermissionAsk ask;
    // `note` and `agent` are read straight into `ask` within the test; a half-filled `ask` is
    // discarded with the early return. Presence and type are checked, not content, so empty
    // strings pass.
    if (!id || !session || !transcript || !offset || !folder || !tool || !text || !cut || !at ||
        !Json::readOptional(json, "note", ask.note) || !Json::readOptional(json, "agent", ask.agent)) {
        return std::nullopt;
    }
    ask.id = std::move(*id);
    ask.session = std::move(*session);
    ask.transcript = std::move(*transcript);
    ask.offset = *offset;
    ask.folder = std::move(*folder);
    ask.tool = std::move(*tool);
    ask.text = std::move(*text);
    ask.cut = *cut;
    ask.at = *at;
    return ask;
}

}  // namespace vorna
