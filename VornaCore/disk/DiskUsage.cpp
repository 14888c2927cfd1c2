// DiskUsage: the JSON forms of the scan records.
#include "VornaCore/disk/DiskUsage.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Saturating.h"

#include <algorithm>

namespace vorna::DiskUsage {
namespace {

// Converts the records of a disk scan to JSON and back. A record writes an object keyed by its
// field names and hands nested records to their own `toJson`, so `Report` pulls in the volume, the
// folder tree and the lists below it. Reading goes the other way: a `fromJson` first collects its
// fields as optionals and builds the record once the required ones are there, so a caller gets a
// whole record or none. The case tables and the date form are shared by both directions, which
// keeps written and read forms in step.
constexpr Json::CaseNames<Lock, 2> lockNames{{{Lock::privacy, "privacy"}, {Lock::noAccess, "noAccess"}}};
// These words are the stored form. Renaming one makes a `Kind` saved earlier unreadable, since
// `Kind::fromJson` gives nothing without a known safety.
constexpr Json::CaseNames<Safety, 3> safetyNames{
    {{Safety::safe, "safe"}, {Safety::review, "review"}, {Safety::keep, "keep"}}};
// The names serve as object keys here, not as values: an action is stored as an object whose key
// is its case.
constexpr Json::CaseNames<Action::Case, 5> actionNames{{{Action::Case::cleanup, "cleanup"},
                                                        {Action::Case::uninstall, "uninstall"},
                                                        {Action::Case::reveal, "reveal"},
                                                        {Action::Case::settings, "settings"},
                                                        {Action::Case::none, "none"}}};
// One form for writing and reading `modified`, `date` and `recentSince`; a change must hold for
// both sides.
constexpr auto dateForm = Json::DateForm::iso8601;

// Asked by both `Action::toJson` and `Action::fromJson`, so the two agree on which cases have a
// "_0". A payload set on cleanup or none is dropped when written.
bool carriesPayload(Action::Case kind) {
    return kind == Action::Case::uninstall || kind == Action::Case::reveal || kind == Action::Case::settings;
}

template <class T>
nlohmann::json list(const std::vector<T>& items) {
    // Starting from an array value makes an empty list come out as [] rather than null.
    auto array = nlohmann::json::array();
    for (const auto& item : items) array.push_back(item.toJson());
    return array;
}

}  // namespace

// Uses the table of the JSON form, so the name shown is the word stored.
std::string_view name(Lock lock) { return Json::caseName(lock, lockNames); }

std::string_view name(Safety safety) { return Json::caseName(safety, safetyNames); }

// A reveal of "/a" becomes {"reveal":{"_0":"/a"}}, while cleanup becomes {"cleanup":{}}.
nlohmann::json Action::toJson() const {
    const auto caseName = Json::encodeEnum(kind, actionNames).get<std::string>();
    if (carriesPayload(kind)) return Json::encodeCaseValue(caseName, payload);
    return Json::encodeCase(caseName);
}

// Tests in the order of the messages: not an object, then the number of known keys, then the
// payload. {} has 0 known keys and {"cleanup":{},"none":{}} has 2, so both get the key message;
// {"reveal":{}} has 1 and gets the payload message.
std::string Action::decodeError(const nlohmann::json& json) {
    if (!json.is_object()) return "Expected to decode a keyed container.";
    std::size_t known = 0;
    for (const auto& [key, value] : json.items()) {
        // `decodeEnum` reads a JSON value, so the key is wrapped in one first. Unknown keys are
        // not counted, as `fromJson` skips them too.
        if (Json::decodeEnum(nlohmann::json(key), actionNames)) ++known;
    }
    if (known != 1) return "Invalid number of keys found, expected one.";
    // With exactly one known key, `fromJson` can fail only on that key's value, so one message
    // covers what is left.
    return fromJson(json) ? std::string() : "The case's payload is not valid.";
}

std::optional<Action> Action::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    std::optional<Action> found;
    for (const auto& [key, value] : json.items()) {
        const auto kind = Json::decodeEnum(nlohmann::json(key), actionNames);
        if (!kind) continue;
        // A second known key makes the case ambiguous and fails the whole action; so does a value
        // that is not an object.
        if (found || !value.is_object()) return std::nullopt;
        Action action{*kind, {}};
        // For cleanup and none the content of the object is not looked at.
        if (carriesPayload(*kind)) {
            auto text = Json::get<std::string>(value, Json::payloadKey);
            if (!text) return std::nullopt;
            action.payload = std::move(*text);
        }
        // Kept rather than returned at once, because a later key may turn out to be a second known
        // case.
        found = std::move(action);
    }
    return found;
}

// Compares whole labels byte for byte with the English texts of the kind table. A generic label
// reworded there must be reworded here as well, or it starts to count as a name of its own.
bool Kind::namesItself() const {
    static const std::vector<std::string_view> generic = {
        "Your files", "App", "Apps", "Cache", "App data", "App data (sandboxed apps)", "Downloads", "Installer",
        "Settings and system data of your account", "Data of a command-line tool (hidden folder)",
        "Database or library of an app (DEVONthink, Lightroom, Final Cut…)", "Virtual machine disk"};
    return std::find(generic.begin(), generic.end(), what) == generic.end();
}

nlohmann::json Kind::toJson() const {
    return {{"safety", Json::encodeEnum(safety, safetyNames)},
            {"what", what},
            {"whatRu", whatRu},
            {"how", how},
            {"howRu", howRu},
            {"action", action.toJson()}};
}

std::optional<Kind> Kind::fromJson(const nlohmann::json& json) {
    // The const `operator[]` below needs the key to exist, so its presence is checked first.
    if (!json.is_object() || !json.contains("safety")) return std::nullopt;
    auto safety = Json::decodeEnum(json["safety"], safetyNames);
    auto what = Json::get<std::string>(json, "what");
    auto whatRu = Json::get<std::string>(json, "whatRu");
    auto how = Json::get<std::string>(json, "how");
    auto howRu = Json::get<std::string>(json, "howRu");
    auto action = Json::get<Action>(json, "action");
    if (!safety || !what || !whatRu || !how || !howRu || !action) return std::nullopt;
    // Filled by position: `what`, `whatRu`, `how` and `howRu` are all strings, so a swapped pair
    // would compile unnoticed.
    return Kind{*safety, std::move(*what), std::move(*whatRu), std::move(*how), std::move(*howRu), std::move(*action)};
}

// Recursive through `list(children)`, one level of calls for each level of the tree.
nlohmann::json Node::toJson() const {
    nlohmann::json json = {{"name", name},   {"path", path},         {"bytes", bytes},
                           {"files", files}, {"children", list(children)}, {"isFolder", isFolder},
                           {"recentBytes", recentBytes}};
    // Written for locked folders alone; a missing key is how a measured folder is stored.
    if (lock) json["lock"] = Json::encodeEnum(*lock, lockNames);
    return json;
}

std::optional<Node> Node::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    auto path = Json::get<std::string>(json, "path");
    auto bytes = Json::get<std::int64_t>(json, "bytes");
    auto files = Json::get<std::int64_t>(json, "files");
    auto children = Json::get<std::vector<Node>>(json, "children");
    auto isFolder = Json::get<bool>(json, "isFolder");
    auto recentBytes = Json::get<std::int64_t>(json, "recentBytes");
    if (!name || !path || !bytes || !files || !children || !isFolder || !recentBytes) return std::nullopt;
    // The empty braces hold the place of `lock`, which is decoded below.
    Node node{std::move(*name), std::move(*path), *bytes, *files, std::move(*children), {}, *isFolder, *recentBytes};
    const auto lock = json.find("lock");
    // A missing or null lock means a measured folder. An unknown word fails the node instead, so
    // that a locked folder does not pass for a measured one.
    if (lock != json.end() && !lock->is_null()) {
        node.lock = Json::decodeEnum(*lock, lockNames);
        if (!node.lock) return std::nullopt;
    }
    return node;
}

nlohmann::json BigFile::toJson() const {
    nlohmann::json json = {{"path", path}, {"bytes", bytes}};
    Json::put(json, "modified", modified, dateForm);
    return json;
}

std::optional<BigFile> BigFile::fromJson(const nlohmann::json& json) {
    auto path = Json::get<std::string>(json, "path");
    auto bytes = Json::get<std::int64_t>(json, "bytes");
    // Made before the checks because the date reader writes straight into `file.modified`.
    BigFile file;
    if (!path || !bytes || !Json::readOptionalDate(json, "modified", dateForm, file.modified)) return std::nullopt;
    file.path = std::move(*path);
    file.bytes = *bytes;
    return file;
}

// With 500 total and 120 free this gives 380; with 600 free it gives 0. The subtraction goes
// through `Saturating` because a negative `freeBytes` can be read from JSON and could push a plain
// difference past the 64-bit range.
std::int64_t Volume::usedBytes() const {
    return totalBytes > freeBytes ? Saturating::difference(totalBytes, freeBytes) : 0;
}

nlohmann::json Volume::toJson() const {
    return {{"path", path},
            {"name", name},
            {"totalBytes", totalBytes},
            {"freeBytes", freeBytes},
            {"purgeableBytes", purgeableBytes},
            {"isStartup", isStartup},
            {"isInternal", isInternal},
            {"format", format}};
}

std::optional<Volume> Volume::fromJson(const nlohmann::json& json) {
    auto path = Json::get<std::string>(json, "path");
    auto name = Json::get<std::string>(json, "name");
    auto total = Json::get<std::int64_t>(json, "totalBytes");
    auto free = Json::get<std::int64_t>(json, "freeBytes");
    auto purgeable = Json::get<std::int64_t>(json, "purgeableBytes");
    auto startup = Json::get<bool>(json, "isStartup");
    auto internal = Json::get<bool>(json, "isInternal");
    auto format = Json::get<std::string>(json, "format");
    if (!path || !name || !total || !free || !purgeable || !startup || !internal || !format) return std::nullopt;
    // Three sizes and two flags stand side by side, so their order must follow the fields of
    // `Volume`.
    return Volume{std::move(*path), std::move(*name), *total, *free, *purgeable, *startup, *internal,
                  std::move(*format)};
}

nlohmann::json Change::toJson() const { return {{"path", path}, {"name", name}, {"bytes", bytes}}; }

std::optional<Change> Change::fromJson(const nlohmann::json& json) {
    auto path = Json::get<std::string>(json, "path");
    auto name = Json::get<std::string>(json, "name");
    auto bytes = Json::get<std::int64_t>(json, "bytes");
    if (!path || !name || !bytes) return std::nullopt;
    return Change{std::move(*path), std::move(*name), *bytes};
}

nlohmann::json Advice::toJson() const {
    return {{"path", path}, {"name", name}, {"bytes", bytes}, {"kind", kind.toJson()}};
}

std::optional<Advice> Advice::fromJson(const nlohmann::json& json) {
    auto path = Json::get<std::string>(json, "path");
    auto name = Json::get<std::string>(json, "name");
    auto bytes = Json::get<std::int64_t>(json, "bytes");
    auto kind = Json::get<Kind>(json, "kind");
    if (!path || !name || !bytes || !kind) return std::nullopt;
    return Advice{std::move(*path), std::move(*name), *bytes, std::move(*kind)};
}

// `skipped` holds full nodes, written like the main tree. `recentSince` is optional and therefore
// goes in separately after the fixed keys.
nlohmann::json Report::toJson() const {
    nlohmann::json json = {{"volume", volume.toJson()},
                           {"root", root.toJson()},
                           {"bigFiles", list(bigFiles)},
                           {"advice", list(advice)},
                           {"skipped", list(skipped)},
                           {"fullDiskAccess", fullDiskAccess},
                           {"date", Json::encodeDate(date, dateForm)},
                           {"seconds", seconds},
                           {"complete", complete},
                           {"recent", list(recent)},
                           {"accessKey", accessKey}};
    Json::put(json, "recentSince", recentSince, dateForm);
    return json;
}

std::optional<Report> Report::fromJson(const nlohmann::json& json) {
    auto volume = Json::get<Volume>(json, "volume");
    auto root = Json::get<Node>(json, "root");
    auto bigFiles = Json::get<std::vector<BigFile>>(json, "bigFiles");
    auto advice = Json::get<std::vector<Advice>>(json, "advice");
    auto skipped = Json::get<std::vector<Node>>(json, "skipped");
    auto fullDiskAccess = Json::get<bool>(json, "fullDiskAccess");
    auto date = Json::getDate(json, "date", dateForm);
    auto seconds = Json::get<double>(json, "seconds");
    auto complete = Json::get<bool>(json, "complete");
    auto recent = Json::get<std::vector<Change>>(json, "recent");
    auto accessKey = Json::get<std::string>(json, "accessKey");
    Report report;
    // The optional date comes last in the condition and fills `report.recentSince` directly, so
    // `report` has to exist by now.
    if (!volume || !root || !bigFiles || !advice || !skipped || !fullDiskAccess || !date || !seconds || !complete ||
        !recent || !accessKey || !Json::readOptionalDate(json, "recentSince", dateForm, report.recentSince)) {
        return std::nullopt;
    }
    report.volume = std::move(*volume);
    // Moved, since copying would duplicate the whole folder tree.
    report.root = std::move(*root);
    report.bigFiles = std::move(*bigFiles);
    report.advice = std::move(*advice);
    report.skipped = std::move(*skipped);
    report.fullDiskAccess = *fullDiskAccess;
    report.date = *date;
    report.seconds = *seconds;
    report.complete = *complete;
    report.recent = std::move(*recent);
    report.accessKey = std::move(*accessKey);
    return report;
}

}  // namespace vorna::DiskUsage
