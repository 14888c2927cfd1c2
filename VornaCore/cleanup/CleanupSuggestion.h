// CleanupSuggestion: the clean-up question put to the owner, kept as one file of the store's "cleanups" queue.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct CleanupSuggestion {
    /// The status of a suggestion nobody has answered yet; the answering side writes its own texts.
    static constexpr const char* pendingStatus = "pending";

    std::string id;                    ///< names the queue files; a new random UUID when made here
    Date created;                      ///< orders the pending list
    std::string reason;                ///< why the clean-up is suggested, in its creator's words
    std::vector<std::string> itemIDs;  ///< ids of the clean-up items suggested
    std::string status;                ///< `pendingStatus` until answered
    std::vector<std::string> cleaned;  ///< ids the answering clean-up treated
    std::int64_t freedBytes = 0;       ///< bytes that clean-up freed
    std::optional<Date> answeredAt;    ///< absent while pending

    /// A pending suggestion with a new id, made at `now`: nothing cleaned, nothing freed, no answer time.
    static CleanupSuggestion make(std::string reason, std::vector<std::string> itemIDs, Date now = Date::now());

    /// The store form: one key per field, dates as ISO 8601 text, "answeredAt" left out when absent.
    nlohmann::json toJson() const;
    /// Absent when a key other than "answeredAt" is missing or any value has the wrong type; other keys are
    /// ignored and a null "answeredAt" reads as absent.
    static std::optional<CleanupSuggestion> fromJson(const nlohmann::json& json);

    bool operator==(const CleanupSuggestion&) const = default;
};

}  // namespace vorna
