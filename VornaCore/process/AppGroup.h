// AppGroup: the processes of one app bundle added up, as a snapshot and a quit suggestion carry it.
#pragma once

#include "VornaCore/process/ProcessCategory.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vorna {

/// Stored in "status.json" as a JSON object whose keys are the field names. A group is identified by its
/// `bundlePath`.
struct AppGroup {
    std::string name;                    ///< the app's display name
    std::string bundlePath;              ///< the app's bundle: an ".app" folder or a desktop entry file
    std::optional<std::string> bundleID;
    std::int32_t mainPid = 0;            ///< the app's main process; 0 when none was found
    std::int64_t processCount = 0;
    double cpuPercent = 0;               ///< the processes' shares added up, to one decimal
    std::uint64_t memoryBytes = 0;       ///< the processes' memory added up
    ProcessCategory category = ProcessCategory::system;
    std::optional<std::uint64_t> realBytes;     ///< resident bytes of the processes that have them
    std::optional<std::uint64_t> privateBytes;  ///< private bytes, only when every process was measured
    std::optional<double> diskPerSec;           ///< read and write rates added up, bytes per second

    /// The object with every non-optional field and each optional field that is present; the category as its
    /// raw value.
    nlohmann::json toJson() const;
    /// The group in `json`; absent when a non-optional key is missing, any value has the wrong type or the
    /// category is not one of the raw values. An optional key may be missing or null; other keys are ignored.
    static std::optional<AppGroup> fromJson(const nlohmann::json& json);

    bool operator==(const AppGroup&) const = default;
};

}  // namespace vorna
