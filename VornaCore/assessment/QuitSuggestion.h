// QuitSuggestion: the request to the owner to quit some apps, kept as one file of the store's "suggestions" queue.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct AppGroup;

/// Identified by its `id`, which also names its queue files.
struct QuitSuggestion {
    /// The status of a suggestion nobody has answered yet; the answering side writes its own texts.
    static constexpr const char* pendingStatus = "pending";

    /// One app offered for quitting; identified by its `bundlePath`.
    struct Item {
        std::string name;                     ///< the app's display name
        std::string bundlePath;               ///< the app bundle's path
        std::optional<std::string> bundleID;  ///< absent when the app had none
        std::int32_t mainPid = 0;             ///< the app's main process
        double cpuPercent = 0;                ///< the app's processes' processor use, percent of one processor
        std::uint64_t memoryBytes = 0;        ///< the app's processes' memory

        /// The item for an app as its group had it at that moment.
        static Item from(const AppGroup& group);

        /// One key per field; "bundleID" left out when absent.
        nlohmann::json toJson() const;
        /// Absent when a key other than "bundleID" is missing or any value has the wrong type; other keys are
        /// ignored and a null "bundleID" reads as absent.
        static std::optional<Item> fromJson(const nlohmann::json& json);

        bool operator==(const Item&) const = default;
    };

    std::string id;                  ///< a new random UUID when made here
    Date created;                    ///< orders the pending list
    std::string source;              ///< who made the suggestion, in its creator's words
    std::string reason;              ///< why, in its creator's words
    std::vector<Item> items;         ///< the apps offered, in the creator's order
    std::string status;              ///< `pendingStatus` until answered
    std::vector<std::string> quit;   ///< filled by the answer: the items that were quit
    std::vector<std::string> kept;   ///< filled by the answer: the items that were kept
    std::optional<Date> answeredAt;  ///< absent while pending

    /// A pending suggestion with a new id, made at `now`: nothing quit or kept, no answer time.
    static QuitSuggestion make(std::string source, std::string reason, std::vector<Item> items,
                               Date now = Date::now());

    /// The store form: one key per field, dates as ISO 8601 text, "answeredAt" left out when absent.
    nlohmann::json toJson() const;
    /// Absent when a key other than "answeredAt" is missing or any value has the wrong type (an item's too);
    /// other keys are ignored and a null "answeredAt" reads as absent.
    static std::optional<QuitSuggestion> fromJson(const nlohmann::json& json);

    bool operator==(const QuitSuggestion&) const = default;
};

}  // namespace vorna
