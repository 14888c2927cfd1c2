// Uninstall::Failure and Uninstall::Result: the JSON forms.
#include "VornaCore/uninstall/UninstallFailure.h"

#include "VornaCore/base/Json.h"

#include <utility>

namespace vorna::Uninstall {
namespace {

// Gives removal failures and run results their stored form. One table of kind names serves both
// writing and reading, so its texts are part of the format and a changed one would make older
// records unreadable. A result carries its failures as nested objects. Reading is all or nothing:
// a missing or mistyped value rejects the whole record.
constexpr Json::CaseNames<Failure::Kind, 5> failureKindNames{{
    {Failure::Kind::protected_, "protected"},
    {Failure::Kind::permission, "permission"},
    {Failure::Kind::gone, "gone"},
    {Failure::Kind::refused, "refused"},
    {Failure::Kind::other, "other"},
}};

}  // namespace

std::string_view kindName(Failure::Kind kind) { return Json::caseName(kind, failureKindNames); }

// Decides what saveFailures writes. A path that was gone or refused is left out, so only items
// whose removal was tried and failed are kept for a retry.
bool Failure::retryable() const {
    return kind == Kind::protected_ || kind == Kind::permission || kind == Kind::other;
}

nlohmann::json Failure::toJson() const {
    return {{"path", path}, {"reason", reason}, {"kind", Json::encodeEnum(kind, failureKindNames)}, {"app", app}};
}

std::optional<Failure> Failure::fromJson(const nlohmann::json& json) {
    auto path = Json::get<std::string>(json, "path");
    auto reason = Json::get<std::string>(json, "reason");
    auto app = Json::get<std::string>(json, "app");
    // The key is checked first because indexing a constant JSON object with a missing key is
    // undefined in nlohmann/json.
    const auto kind = json.is_object() && json.contains("kind") ? Json::decodeEnum(json["kind"], failureKindNames)
                                                                : std::nullopt;
    if (!path || !reason || !app || !kind) return std::nullopt;
    // Values follow the declaration order of the fields. Three of them are strings, so the
    // compiler would not notice two being swapped.
    return Failure{std::move(*path), std::move(*reason), *kind, std::move(*app)};
}

nlohmann::json Result::toJson() const {
    // Starts as an array so that a result without failures is written as [] and not as null, which
    // reading would not take for a list.
    auto failureList = nlohmann::json::array();
    for (const Failure& failure : failures) failureList.push_back(failure.toJson());
    return {{"trashed", trashed}, {"deleted", deleted}, {"bytes", bytes},
            {"errors", errors},   {"failures", std::move(failureList)}};
}

std::optional<Result> Result::fromJson(const nlohmann::json& json) {
    auto trashed = Json::get<std::vector<std::string>>(json, "trashed");
    auto deleted = Json::get<std::vector<std::string>>(json, "deleted");
    const auto bytes = Json::get<std::int64_t>(json, "bytes");
    auto errors = Json::get<std::vector<std::string>>(json, "errors");
    auto failures = Json::get<std::vector<Failure>>(json, "failures");
    if (!trashed || !deleted || !bytes || !errors || !failures) return std::nullopt;
    return Result{std::move(*trashed), std::move(*deleted), *bytes, std::move(*errors), std::move(*failures)};
}

}  // namespace vorna::Uninstall
