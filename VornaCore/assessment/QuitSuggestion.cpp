// QuitSuggestion: making a pending suggestion and items, and their store JSON form.
#include "VornaCore/assessment/QuitSuggestion.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/store/VornaStore.h"

#include <utility>

namespace vorna {

using Json::DateForm;

// Copies the group's values into an item that owns them, so a stored suggestion keeps showing the
// figures of the moment it was made.
QuitSuggestion::Item QuitSuggestion::Item::from(const AppGroup& group) {
    return Item{group.name, group.bundlePath, group.bundleID, group.mainPid, group.cpuPercent, group.memoryBytes};
}

nlohmann::json QuitSuggestion::Item::toJson() const {
    nlohmann::json json{
        {"name", name},
        {"bundlePath", bundlePath},
        {"mainPid", mainPid},
        {"cpuPercent", cpuPercent},
        {"memoryBytes", memoryBytes},
    };
    Json::put(json, "bundleID", bundleID);
    return json;
}

std::optional<QuitSuggestion::Item> QuitSuggestion::Item::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto name = Json::get<std::string>(json, "name");
    auto bundlePath = Json::get<std::string>(json, "bundlePath");
    std::optional<std::string> bundleID;
    // Kept as a separate flag because an absent bundle ID is valid: testing the optional itself
    // could not tell a missing key from a value of the wrong type.
    const bool bundleIDRead = Json::readOptional(json, "bundleID", bundleID);
    const auto mainPid = Json::get<std::int32_t>(json, "mainPid");
    const auto cpuPercent = Json::get<double>(json, "cpuPercent");
    const auto memoryBytes = Json::get<std::uint64_t>(json, "memoryBytes");
    if (!name || !bundlePath || !bundleIDRead || !mainPid || !cpuPercent || !memoryBytes) return std::nullopt;
    // Fields are filled by position. The name and the path are both strings, so swapping them
    // would still compile; the order must follow the declaration.
    return Item{std::move(*name), std::move(*bundlePath), std::move(bundleID), *mainPid, *cpuPercent,
                *memoryBytes};
}

// Takes its texts and items by value and moves them in, so a caller that passes temporaries pays
// for no extra copy. The fields not set here keep their defaults: both answer lists empty and the
// answer time absent.
QuitSuggestion QuitSuggestion::make(std::string source, std::string reason, std::vector<Item> items, Date now) {
    QuitSuggestion suggestion;
    suggestion.id = VornaStore::newId();
    suggestion.created = now;
    suggestion.source = std::move(source);
    suggestion.reason = std::move(reason);
    suggestion.items = std::move(items);
    suggestion.status = pendingStatus;
    return suggestion;
}

nlohmann::json QuitSuggestion::toJson() const {
    // Starts as an explicit array because a default JSON value is null: a suggestion without items
    // must be written as an empty list to be read back as one.
    nlohmann::json itemList = nlohmann::json::array();
    for (const auto& item : items) itemList.push_back(item.toJson());
    nlohmann::json json{
        {"id", id},
        {"created", Json::encodeDate(created, DateForm::iso8601)},
        {"source", source},
        {"reason", reason},
        {"items", std::move(itemList)},
        {"status", status},
        {"quit", quit},
        {"kept", kept},
    };
    // The date form has to match the one used in fromJson, or a stored suggestion would not read
    // back.
    Json::put(json, "answeredAt", answeredAt, DateForm::iso8601);
    return json;
}

std::optional<QuitSuggestion> QuitSuggestion::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto id = Json::get<std::string>(json, "id");
    const auto created = Json::getDate(json, "created", DateForm::iso8601);
    auto source = Json::get<std::string>(json, "source");
    auto reason = Json::get<std::string>(json, "reason");
    // The list is read as a whole, so one unreadable item makes it absent and the suggestion is
    // rejected, not shortened.
    auto items = Json::get<std::vector<Item>>(json, "items");
    // Accepts whatever text is stored, since the answering side writes statuses of its own.
    auto status = Json::get<std::string>(json, "status");
    auto quit = Json::get<std::vector<std::string>>(json, "quit");
    auto kept = Json::get<std::vector<std::string>>(json, "kept");
    std::optional<Date> answeredAt;
    const bool answeredAtRead = Json::readOptionalDate(json, "answeredAt", DateForm::iso8601, answeredAt);
    if (!id || !created || !source || !reason || !items || !status || !quit || !kept || !answeredAtRead) {
        return std::nullopt;
    }
    // Also filled by position: quit and kept have the same type, as do the four texts, so a mix-up
    // here would go unnoticed by the compiler.
    return QuitSuggestion{std::move(*id),     *created,          std::move(*source), std::move(*reason),
                          std::move(*items),  std::move(*status), std::move(*quit),  std::move(*kept),
                          answeredAt};
}

}  // namespace vorna
