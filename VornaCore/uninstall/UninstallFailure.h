// Uninstall::Failure and Uninstall::Result: what a removal run did and what it left, in their JSON forms.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Uninstall {

/// One item a run or retry did not remove. Identified by `path`; equality takes all four fields.
struct Failure {
    enum class Kind {
        protected_,  ///< "protected": a permission error inside an app's or a group's container
        permission,  ///< any other permission error
        gone,        ///< a requested leftover the search did not find again
        refused,     ///< the path failed the safety rules
        other,       ///< any other removal error
    };

    std::string path;    ///< as the caller or the search gave it
    std::string reason;  ///< for people: a fixed text or the removal error's message
    Kind kind = Kind::other;
    std::string app;     ///< the name of the app the item belonged to

    const std::string& id() const { return path; }
    /// Whether the failures file keeps it: `protected_`, `permission` and `other`.
    bool retryable() const;

    /// {"path", "reason", "kind" (its case name), "app"}.
    nlohmann::json toJson() const;
    /// Absent unless all four keys are texts and "kind" names a case.
    static std::optional<Failure> fromJson(const nlohmann::json& json);

    bool operator==(const Failure&) const = default;
};

std::string_view kindName(Failure::Kind kind);

/// What a run or retry did.
struct Result {
    std::vector<std::string> trashed;  ///< every removed path, in removal order
    std::vector<std::string> deleted;  ///< those of `trashed` deleted for good
    std::int64_t bytes = 0;            ///< the measured sizes of the removed items
    std::vector<std::string> errors;   ///< one line per problem, for people
    std::vector<Failure> failures;     ///< one record per item not removed

    /// All five keys.
    nlohmann::json toJson() const;
    /// Absent unless all five keys are there with their types.
    static std::optional<Result> fromJson(const nlohmann::json& json);

    bool operator==(const Result&) const = default;
};

}  // namespace vorna::Uninstall
