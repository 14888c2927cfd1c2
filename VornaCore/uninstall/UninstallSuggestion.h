// UninstallSuggestion: the question whether to uninstall an app, kept as one file of the store's "uninstalls" queue.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vorna {

namespace Uninstall {
struct App;
}

/// Identified by `id`.
struct UninstallSuggestion {
    /// The status of a suggestion nobody has answered yet; the answering side writes its own texts.
    static constexpr const char* pendingStatus = "pending";

    std::string id;                  ///< names the queue files; a new random UUID when made here
    Date created;                    ///< orders the pending list
    std::string reason;              ///< why the app is suggested, as the caller wrote it
    std::string appPath;             ///< the app's path
    std::string appName;             ///< the app's name
    std::string status;              ///< `pendingStatus` until answered
    bool removed = false;            ///< the answer removed the app
    std::optional<bool> deleted;     ///< the app was deleted for good rather than moved to the Trash
    std::int64_t bytes = 0;          ///< bytes the answer freed (not the app's size)
    std::optional<Date> answeredAt;  ///< absent while pending

    /// A pending suggestion for `app` with a new id, made at `now`: nothing removed, 0 bytes, no answer time.
    static UninstallSuggestion make(std::string reason, const Uninstall::App& app, Date now = Date::now());

    /// The store form: one key per field, dates as ISO 8601 text, "deleted" and "answeredAt" left out when absent.
    nlohmann::json toJson() const;
    /// Absent when a key other than "deleted" and "answeredAt" is missing or any value has the wrong type;
    /// other keys are ignored and null reads as absent.
    static std::optional<UninstallSuggestion> fromJson(const nlohmann::json& json);

    bool operator==(const UninstallSuggestion&) const = default;
};

}  // namespace vorna
