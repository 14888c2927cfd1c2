// VornaStore::ScanRequest: a request to scan disk usage, kept as one file of the store's "scans" queue.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace vorna::VornaStore {

struct ScanRequest {
    std::string id;                        ///< names the queue files; a new random UUID when made here
    Date created;                          ///< orders the pending list
    std::optional<std::string> volumePath; ///< the volume to scan
    std::optional<std::string> path;       ///< a folder to scan

    /// A request with a new id, made at `now`.
    static ScanRequest make(std::optional<std::string> volumePath, std::optional<std::string> path,
                            Date now = Date::now());

    /// The store form: one key per field, "created" as ISO 8601 text, absent optionals left out.
    nlohmann::json toJson() const;
    /// Absent when "id" or "created" is missing or any value has the wrong type; other keys are ignored and
    /// null reads as absent.
    static std::optional<ScanRequest> fromJson(const nlohmann::json& json);

    bool operator==(const ScanRequest&) const = default;
};

}  // namespace vorna::VornaStore
