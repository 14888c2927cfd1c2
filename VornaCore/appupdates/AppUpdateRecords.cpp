// AppUpdateRecords: the JSON form of updates and reports.
#include "VornaCore/appupdates/AppUpdateRecords.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace vorna::AppUpdates {

namespace {

// One table serves both directions, so the text written for a source is the text looked up when it
// is read. The texts are the stored form: rename one and records written earlier no longer load. A
// new case of `Source` needs a row here and a larger count in the type.
constexpr Json::CaseNames<Source, 4> sourceNames{{
    {Source::appStore, "appStore"},
    {Source::sparkle, "sparkle"},
    {Source::velmo, "velmo"},
    {Source::testFlight, "testFlight"},
}};

}  // namespace

std::string_view sourceName(Source source) { return Json::caseName(source, sourceNames); }

std::optional<Source> sourceNamed(std::string_view text) { return Json::caseNamed(text, sourceNames); }

nlohmann::json Update::toJson() const {
    nlohmann::json json{{"name", name},
                        {"path", path},
                        {"installed", installed},
                        {"available", available},
                        {"source", std::string(sourceName(source))}};
    Json::put(json, "link", link);
    if (release) json["release"] = release->toJson();
    return json;
}

std::optional<Update> Update::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    auto path = Json::get<std::string>(json, "path");
    auto installed = Json::get<std::string>(json, "installed");
    auto available = Json::get<std::string>(json, "available");
    const auto sourceText = Json::get<std::string>(json, "source");
    // A missing "source" and an unknown one end alike, as no source: "Sparkle" with a capital
    // matches no row, so the whole update is refused instead of falling back to the default
    // `appStore`.
    const auto source = sourceText ? sourceNamed(*sourceText) : std::nullopt;
    Update update;
    // The required values come first, then the two optional keys are read straight into `update`.
    // The dereferences below rely on this test having ruled out every absent value.
    if (!name || !path || !installed || !available || !source || !Json::readOptional(json, "link", update.link) ||
        !Json::readOptional(json, "release", update.release)) {
        return std::nullopt;
    }
    update.name = std::move(*name);
    update.path = std::move(*path);
    update.installed = std::move(*installed);
    update.available = std::move(*available);
    update.source = *source;
    return update;
}

// The form is not recorded in the JSON, so `fromJson` has to be given the same one.
nlohmann::json Report::toJson(Json::DateForm form) const {
    auto list = nlohmann::json::array();
    for (const Update& update : updates) list.push_back(update.toJson());
    nlohmann::json json{{"date", Json::encodeDate(date, form)},
                        {"updates", std::move(list)},
                        {"checked", checked},
                        {"notChecked", notChecked},
                        {"failed", failed},
                        {"tooNew", tooNew}};
    Json::put(json, "testFlight", testFlight);
    // An empty map is not written and a missing key reads back as an empty map, so the report
    // compares equal after a round trip.
    if (!reasons.empty()) json["reasons"] = reasons;
    return json;
}

std::optional<Report> Report::fromJson(const nlohmann::json& json, Json::DateForm form) {
    const auto date = Json::getDate(json, "date", form);
    auto updates = Json::get<std::vector<Update>>(json, "updates");
    const auto checked = Json::get<int>(json, "checked");
    const auto notChecked = Json::get<int>(json, "notChecked");
    auto failed = Json::get<std::vector<std::string>>(json, "failed");
    auto tooNew = Json::get<std::vector<std::string>>(json, "tooNew");
    Report report;
    // The field is a plain map, so the optional key is read through this local first.
    std::optional<std::map<std::string, std::string>> reasons;
    // Nothing is moved out until every key has passed, so a caller gets a complete report or none.
    if (!date || !updates || !checked || !notChecked || !failed || !tooNew ||
        !Json::readOptional(json, "testFlight", report.testFlight) || !Json::readOptional(json, "reasons", reasons)) {
        return std::nullopt;
    }
    if (reasons) report.reasons = std::move(*reasons);
    report.date = *date;
    report.updates = std::move(*updates);
    report.checked = *checked;
    report.notChecked = *notChecked;
    report.failed = std::move(*failed);
    report.tooNew = std::move(*tooNew);
    return report;
}

}  // namespace vorna::AppUpdates
