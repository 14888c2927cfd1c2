// PullRequestCheck: one of the user's open pull requests with the combined state of its last commit's checks.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

struct PullRequestCheck {
    /// Stored by case name.
    enum class State {
        passed,
        failed,
        running,
        none,  ///< no checks, or no combined state known
    };

    std::string repository;  ///< "owner/name", as the code host names it
    std::int64_t number = 0;
    std::string title;
    std::string url;
    State state = State::none;

    /// "owner/name#42".
    std::string id() const;

    bool operator==(const PullRequestCheck&) const = default;

    /// {"number","repository","state","title","url"}.
    nlohmann::json toJson() const;
    /// The record, or absent when a key is missing or of another type, or the state is not a case name.
    static std::optional<PullRequestCheck> fromJson(const nlohmann::json& json);
};

/// "passed", "failed", "running" or "none".
std::string_view caseName(PullRequestCheck::State state);
/// The state stored as `name`; absent for any other text.
std::optional<PullRequestCheck::State> pullRequestState(std::string_view name);

}  // namespace vorna
