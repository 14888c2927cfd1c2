// Relocation suggestions: their file form and the "moves" queue's pending and done folders.
#include "VornaCore/relocation/RelocationSuggestion.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Random.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/store/VornaStore.h"

#include <algorithm>
#include <system_error>

namespace vorna::Relocation {

namespace {

using Json::DateForm;
namespace fs = std::filesystem;

// Keeps each suggestion as one JSON file named by its id, in the pending folder while it is open
// and in the done folder once answered. suggest writes the pending file, resolve writes the done
// file and then removes the pending one, and suggestion looks a single id up in both. The public
// functions that take an id or a suggestion check the id first, because it becomes part of the
// path built here.
fs::path moveFile(const fs::path& store, std::string_view side, const std::string& id) {
    return store / VornaStore::movesQueue / side / (id + ".json");
}

// A file that cannot be read and one that cannot be decoded give the same empty result.
std::optional<Suggestion> readSuggestion(const fs::path& file) {
    const auto json = VornaStore::readJSON(file);
    if (!json) return std::nullopt;
    return Suggestion::fromJson(*json);
}

bool writeSuggestion(const Suggestion& suggestion, const fs::path& file) {
    const auto bytes = Json::write(suggestion.toJson());
    return bytes && VornaStore::writeFile(file, *bytes);
}

}  // namespace

Suggestion Suggestion::make(std::vector<std::string> itemIDs, std::string reason, Date now) {
    // The values follow the order of the struct's fields, so a reordered or inserted field has to
    // be matched here.
    return {Random::uuid(), now, std::move(itemIDs), std::move(reason), "pending", {}, std::nullopt};
}

nlohmann::json Suggestion::toJson() const {
    // Dates here use the since-2001 form, unlike the ISO 8601 dates of the relocation records;
    // fromJson has to read the same form.
    nlohmann::json json{{"id", id},         {"created", Json::encodeDate(created, DateForm::since2001)},
                        {"itemIDs", itemIDs}, {"reason", reason},
                        {"status", status}, {"moved", moved}};
    Json::put(json, "answeredAt", answeredAt, DateForm::since2001);
    return json;
}

std::optional<Suggestion> Suggestion::fromJson(const nlohmann::json& json) {
    Suggestion suggestion;
    auto id = Json::get<std::string>(json, "id");
    const auto created = Json::getDate(json, "created", DateForm::since2001);
    auto itemIDs = Json::get<std::vector<std::string>>(json, "itemIDs");
    auto reason = Json::get<std::string>(json, "reason");
    auto status = Json::get<std::string>(json, "status");
    auto moved = Json::get<std::vector<std::string>>(json, "moved");
    if (!id || !created || !itemIDs || !reason || !status || !moved ||
        !Json::readOptionalDate(json, "answeredAt", DateForm::since2001, suggestion.answeredAt)) {
        return std::nullopt;
    }
    suggestion.id = std::move(*id);
    suggestion.created = *created;
    suggestion.itemIDs = std::move(*itemIDs);
    suggestion.reason = std::move(*reason);
    suggestion.status = std::move(*status);
    suggestion.moved = std::move(*moved);
    return suggestion;
}

bool suggest(const Suggestion& suggestion, const fs::path& store) {
    // Must come before the path is built, as the id is used as a file name.
    if (!VornaStore::isRequestId(suggestion.id)) return false;
    return writeSuggestion(suggestion, moveFile(store, VornaStore::pendingFolder, suggestion.id));
}

std::vector<Suggestion> pendingSuggestions(const fs::path& store) {
    std::vector<Suggestion> found;
    std::error_code error;
    fs::directory_iterator entries(store / VornaStore::movesQueue / VornaStore::pendingFolder, error);
    // The error code keeps the loop from throwing. A missing folder gives an empty list, and an
    // error part of the way ends the loop with what was found so far.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        if (entries->path().extension() != ".json") continue;
        // A file that does not decode is skipped, so one bad file does not hide the other
        // suggestions.
        if (auto read = readSuggestion(entries->path())) found.push_back(std::move(*read));
    }
    std::ranges::stable_sort(found, std::less{}, [](const Suggestion& suggestion) { return suggestion.created; });
    return found;
}

bool resolve(const Suggestion& suggestion, const fs::path& store) {
    if (!VornaStore::isRequestId(suggestion.id)) return false;
    // The open file goes only once the answer is safely written, so a failed write loses nothing.
    if (!writeSuggestion(suggestion, moveFile(store, VornaStore::doneFolder, suggestion.id))) return false;
    std::error_code ignored;
    // A failed removal does not change the result: the answer is already stored, and a lookup by
    // id finds it first.
    fs::remove(moveFile(store, VornaStore::pendingFolder, suggestion.id), ignored);
    return true;
}

std::optional<Suggestion> suggestion(const std::string& id, const fs::path& store) {
    if (!VornaStore::isRequestId(id)) return std::nullopt;
    // The done folder is read first because both files can exist for a moment while resolve runs,
    // and the answered one is the newer.
    if (auto done = readSuggestion(moveFile(store, VornaStore::doneFolder, id))) return done;
    return readSuggestion(moveFile(store, VornaStore::pendingFolder, id));
}

}  // namespace vorna::Relocation
