// PullRequestCheck: the record's id and its stored form.
#include "VornaCore/notch/PullRequestCheck.h"

#include "VornaCore/base/Json.h"

namespace vorna {

namespace {

// The one table behind writing and reading a state. The names are the stored form: renaming one
// makes `fromJson` refuse records saved under the old name.
constexpr Json::CaseNames<PullRequestCheck::State, 4> pullRequestStateNames = {{
    {PullRequestCheck::State::passed, "passed"},
    {PullRequestCheck::State::failed, "failed"},
    {PullRequestCheck::State::running, "running"},
    {PullRequestCheck::State::none, "none"},
}};

}  // namespace

std::string_view caseName(PullRequestCheck::State state) { return Json::caseName(state, pullRequestStateNames); }

std::optional<PullRequestCheck::State> pullRequestState(std::string_view name) {
    return Json::caseNamed(name, pullRequestStateNames);
}

std::string PullRequestCheck::id() const { return repository + "#" + std::to_string(number); }

nlohmann::json PullRequestCheck::toJson() const {
    // Each inner pair starts with a string, so the JSON library builds an object, not an array.
    // The keys must match those `fromJson` asks for.
    return {{"repository", repository},
            {"number", number},
            {"title", title},
            {"url", url},
            {"state", Json::encodeEnum(state, pullRequestStateNames)}};
}

std::optional<PullRequestCheck> PullRequestCheck::fromJson(const nlohmann::json& json) {
    auto repository = Json::get<std::string>(json, "repository");
    const auto number = Json::get<std::int64_t>(json, "number");
    auto title = Json::get<std::string>(json, "title");
    auto url = Json::get<std::string>(json, "url");
    const auto found = json.find("state");  // end() when `json` is no object
    const auto state = found == json.end() ? std::nullopt : Json::decodeEnum(*found, pullRequestStateNames);
    // All or nothing: the strings are moved out only once every field is known to be present.
    if (!repository || !number || !title || !url || !state) return std::nullopt;
    // Values go in by member order; title and url are both strings, so swapping them would still
    // compile.
    return PullRequestCheck{std::move(*repository), *number, std::move(*title), std::move(*url), *state};
}

}  // namespace vorna
