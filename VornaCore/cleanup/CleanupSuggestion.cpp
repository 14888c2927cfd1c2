// CleanupSuggestion: making a pending suggestion and its store JSON form.
#include "VornaCore/cleanup/CleanupSuggestion.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"

#include <utility>

namespace vorna {

using Json::DateForm;

// Builds a clean-up suggestion in its unanswered state and turns it into JSON and back for the
// store. A new suggestion gets its id, time, reason, items and status here, while the cleaned
// list, freed bytes and answer time keep their defaults. The writer and the reader share key names
// and the ISO 8601 date form, so a change to one side needs the same change on the other.
CleanupSuggestion CleanupSuggestion::make(std::string reason, std::vector<std::string> itemIDs, Date now) {
    CleanupSuggestion suggestion;
    suggestion.id = VornaStore::newId();
    suggestion.created = now;
    suggestion.reason = std::move(reason);
    suggestion.itemIDs = std::move(itemIDs);
    suggestion.status = pendingStatus;
    return suggestion;
}

nlohmann::json CleanupSuggestion::toJson() const {
    nlohmann::json json{
        {"id", id},
        {"created", Json::encodeDate(created, DateForm::iso8601)},
        {"reason", reason},
        {"itemIDs", itemIDs},
        {"status", status},
        {"cleaned", cleaned},
        {"freedBytes", freedBytes},
    };
    Json::put(json, "answeredAt", answeredAt, DateForm::iso8601);
    return json;
}

std::optional<CleanupSuggestion> CleanupSuggestion::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    const auto created = Json::getDate(json, "created", DateForm::iso8601);
    auto reason = Json::get<std::string>(json, "reason");
    auto itemIDs = Json::get<std::vector<std::string>>(json, "itemIDs");
    auto status = Json::get<std::string>(json, "status");
    auto cleaned = Json::get<std::vector<std::string>>(json, "cleaned");
    const auto freedBytes = Json::get<std::int64_t>(json, "freedBytes");
    std::optional<Date> answeredAt;
    // A present but unreadable "answeredAt" rejects the whole record, just as a missing required
    // key does.
    if (!id || !created || !reason || !itemIDs || !status || !cleaned || !freedBytes ||
        !Json::readOptionalDate(json, "answeredAt", DateForm::iso8601, answeredAt)) {
        return std::nullopt;
    }
    // Values go in by position, in the order the fields are declared; swapping two of the same
    // type, such as `reason` and `status`, would still compile.
    return CleanupSuggestion{std::move(*id),     *created,          std::move(*reason),
                             std::move(*itemIDs), std::move(*status), std::move(*cleaned),
                             *freedBytes,         answeredAt};
}

}  // namespace vorna
