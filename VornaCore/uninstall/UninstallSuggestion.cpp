// UninstallSuggestion: making a pending suggestion for an app and its store JSON form.
#include "VornaCore/uninstall/UninstallSuggestion.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"
#include "VornaCore/uninstall/UninstallApp.h"

#include <utility>

namespace vorna {

using Json::DateForm;

// Sets what is known when the question is asked. `removed`, `bytes`, `deleted` and `answeredAt`
// keep their member defaults, so `toJson` writes false and 0 for the first two and leaves the
// other two keys out.
UninstallSuggestion UninstallSuggestion::make(std::string reason, const Uninstall::App& app, Date now) {
    UninstallSuggestion suggestion;
    suggestion.id = VornaStore::newId();
    suggestion.created = now;
    suggestion.reason = std::move(reason);
    suggestion.appPath = app.path;
    suggestion.appName = app.name;
    suggestion.status = pendingStatus;
    return suggestion;
}

nlohmann::json UninstallSuggestion::toJson() const {
    nlohmann::json json{
        {"id", id},
        {"created", Json::encodeDate(created, DateForm::iso8601)},
        {"reason", reason},
        {"appPath", appPath},
        {"appName", appName},
        {"status", status},
        {"removed", removed},
        {"bytes", bytes},
    };
    // These two stay out of the list above because an empty optional must leave its key out, which
    // a fixed list of pairs cannot do.
    Json::put(json, "deleted", deleted);
    Json::put(json, "answeredAt", answeredAt, DateForm::iso8601);
    return json;
}

// Reads every required value into its own optional first and fills the record only once all are
// there, so a caller gets a whole suggestion or none.
std::optional<UninstallSuggestion> UninstallSuggestion::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    const auto created = Json::getDate(json, "created", DateForm::iso8601);
    auto reason = Json::get<std::string>(json, "reason");
    auto appPath = Json::get<std::string>(json, "appPath");
    auto appName = Json::get<std::string>(json, "appName");
    auto status = Json::get<std::string>(json, "status");
    const auto removed = Json::get<bool>(json, "removed");
    const auto bytes = Json::get<std::int64_t>(json, "bytes");
    UninstallSuggestion suggestion;
    // Presence and type decide, not content: an unknown `status` text still loads. The two
    // optional readers write straight into `suggestion`, which is dropped when one of them reports
    // a wrong type.
    if (!id || !created || !reason || !appPath || !appName || !status || !removed || !bytes ||
        !Json::readOptional(json, "deleted", suggestion.deleted) ||
        !Json::readOptionalDate(json, "answeredAt", DateForm::iso8601, suggestion.answeredAt)) {
        return std::nullopt;
    }
    // Dereferencing is allowed only below the check above, since an empty optional has no value to
    // move.
    suggestion.id = std::move(*id);
    suggestion.created = *created;
    suggestion.reason = std::move(*reason);
    suggestion.appPath = std::move(*appPath);
    suggestion.appName = std::move(*appName);
    suggestion.status = std::move(*status);
    suggestion.removed = *removed;
    suggestion.bytes = *bytes;
    return suggestion;
}

}  // namespace vorna
