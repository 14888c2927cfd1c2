// PermissionAsk: one permission request of Claude Code that waits for its user's answer, and its file form.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vorna {

/// Identified by its `id`, which is also the stem of its file's name.
struct PermissionAsk {
    std::string id;          ///< a random UUID, upper-case
    std::string session;     ///< the agent session's id; never empty
    std::string transcript;  ///< the session's transcript file; empty when the request named none
    std::int64_t offset = 0; ///< the transcript's size when the ask was recorded; 0 when unknown
    std::string folder;      ///< the session's working folder; may be empty
    std::string tool;        ///< the asking tool's name; never empty
    std::string text;        ///< what the tool wants to do, at most 20000 characters
    bool cut = false;        ///< the text was longer and was cut
    std::optional<std::string> note;   ///< only for "Bash": the call's own description, at most 300 characters
    std::optional<std::string> agent;  ///< the sub-agent's type
    Date at;                 ///< when it was recorded

    /// The file form: one key per field, "note" and "agent" left out when absent, "at" in seconds since 1970.
    nlohmann::json toJson() const;
    /// Absent when a key other than "note" and "agent" is missing or any value has the wrong type.
    static std::optional<PermissionAsk> fromJson(const nlohmann::json& json);

    bool operator==(const PermissionAsk&) const = default;
};

}  // namespace vorna
