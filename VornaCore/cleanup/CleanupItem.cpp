// Cleanup::Removal and Cleanup::Item: case names and JSON forms.
#include "VornaCore/cleanup/CleanupItem.h"

#include "VornaCore/base/Json.h"

namespace vorna::Cleanup {
namespace {

// Turns removals and items into JSON and back. One table of case names serves name, removalNamed
// and Item::fromJson, so writing and reading agree; changing a text here makes JSON written
// earlier unreadable. Item::fromJson is strict and gives a whole item or none.
constexpr Json::CaseNames<Removal, 5> removalNames{{{Removal::contents, "contents"},
                                                    {Removal::remove, "delete"},
                                                    {Removal::trash, "trash"},
                                                    {Removal::command, "command"},
                                                    {Removal::admin, "admin"}}};

}  // namespace

std::string_view name(Removal removal) { return Json::caseName(removal, removalNames); }

std::optional<Removal> removalNamed(std::string_view text) { return Json::caseNamed(text, removalNames); }

nlohmann::json Item::toJson() const {
    nlohmann::json json = {{"id", id},
                           {"title", title},
                           {"titleRu", titleRu},
                           {"paths", paths},
                           {"removal", std::string(name(removal))},
                           {"after", after},
                           {"afterRu", afterRu},
                           {"recommended", recommended}};
    // These four are optional fields, put in one by one so that an absent value leaves no key
    // behind.
    Json::put(json, "bytes", bytes);
    Json::put(json, "skipped", skipped);
    Json::put(json, "skippedRu", skippedRu);
    Json::put(json, "command", command);
    return json;
}

std::optional<Item> Item::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    auto title = Json::get<std::string>(json, "title");
    auto titleRu = Json::get<std::string>(json, "titleRu");
    auto paths = Json::get<std::vector<std::string>>(json, "paths");
    // The key is tested first because indexing a constant JSON object with a missing key is
    // undefined.
    auto removal = json.is_object() && json.contains("removal")
                       ? Json::decodeEnum(json["removal"], removalNames)
                       : std::nullopt;
    auto after = Json::get<std::string>(json, "after");
    auto afterRu = Json::get<std::string>(json, "afterRu");
    auto recommended = Json::get<bool>(json, "recommended");
    // An empty text or path list passes; a required value that could not be read drops the whole
    // item.
    if (!id || !title || !titleRu || !paths || !removal || !after || !afterRu || !recommended) return std::nullopt;
    // Filled by position in the order Item declares its fields; the empty braces hold the places
    // of `bytes`, `skipped`, `skippedRu` and `command`. Reordering the fields means reordering
    // this line.
    Item item{std::move(*id), std::move(*title), std::move(*titleRu), std::move(*paths), {}, *removal,
              std::move(*after), std::move(*afterRu), *recommended, {}, {}, {}};
    // A missing optional key is fine, but one with a wrong type fails the item instead of being
    // ignored.
    if (!Json::readOptional(json, "bytes", item.bytes) || !Json::readOptional(json, "skipped", item.skipped) ||
        !Json::readOptional(json, "skippedRu", item.skippedRu) ||
        !Json::readOptional(json, "command", item.command)) {
        return std::nullopt;
    }
    return item;
}

}  // namespace vorna::Cleanup
