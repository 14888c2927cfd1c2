// Relocation::Suggestion: a question to the owner whether some folders may move to another disk, kept in the
// store's "moves" queue.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorna::Relocation {

struct Suggestion {
    std::string id;
    Date created;
    std::vector<std::string> itemIDs;
    std::string reason;
    std::string status;
    std::vector<std::string> moved;
    std::optional<Date> answeredAt;

    /// A new open suggestion: a fresh id, "pending", nothing moved, not answered.
    static Suggestion make(std::vector<std::string> itemIDs, std::string reason, Date now);

    /// Dates as seconds since 2001; "answeredAt" only when answered.
    nlohmann::json toJson() const;
    /// Absent unless every key but "answeredAt" is there with its type.
    static std::optional<Suggestion> fromJson(const nlohmann::json& json);
    bool operator==(const Suggestion&) const = default;
};

/// Stores the suggestion as open; false when its id cannot name a file or the write failed.
bool suggest(const Suggestion& suggestion, const std::filesystem::path& store);
/// The readable open suggestions, oldest first; equal dates keep the folder's listing order.
std::vector<Suggestion> pendingSuggestions(const std::filesystem::path& store);
/// Stores the answered suggestion and then removes its open file; a failed write keeps the open one.
bool resolve(const Suggestion& suggestion, const std::filesystem::path& store);
/// The suggestion of that id, answered before open; absent for an id that cannot name a file.
std::optional<Suggestion> suggestion(const std::string& id, const std::filesystem::path& store);

}  // namespace vorna::Relocation
