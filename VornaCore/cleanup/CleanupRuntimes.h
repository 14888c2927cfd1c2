// Old simulator runtimes: the simulator tool's runtime and device lists, which runtimes are old, and their removal.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// One entry of "simctl runtime list -j".
struct RuntimeInfo {
    std::string id;        ///< "identifier", else the entry's key
    std::string runtime;   ///< "runtimeIdentifier", or empty
    std::string platform;  ///< the last dot-separated part of "platformIdentifier", or empty
    std::string version;
    std::int64_t bytes = 0;     ///< "sizeBytes" truncated; 0 when missing, no number or beyond 64 bits
    std::optional<Date> used;   ///< "lastUsedAt": date, time and zone, without a fraction
    bool deletable = false;

    /// Absent for an entry that is no object or has no "version" text.
    static std::optional<RuntimeInfo> fromJson(const std::string& key, const nlohmann::json& entry);
    bool operator==(const RuntimeInfo&) const = default;
};

/// A runtime offered for removal: its label is "<platform name> <version> · <id>".
struct Runtime {
    std::string id;
    std::string label;
    std::int64_t bytes = 0;
    bool operator==(const Runtime&) const = default;
};

/// The runtimes of the runtime list's text; none unless it is an object whose members are all objects.
std::vector<RuntimeInfo> readRuntimeList(std::string_view text);

/// The runtime identifiers with at least one device in "simctl list devices -j"; none for another shape.
std::set<std::string> runtimesInUse(std::string_view text);

/// The runtimes by platform and, for runtimes made for one device family, that family's suffix.
std::map<std::string, std::vector<RuntimeInfo>> runtimeGroups(const std::vector<RuntimeInfo>& runtimes);

/// Of every group of two or more, the deletable runtimes that are neither the newest nor the most recently used,
/// have no devices and were not used within 30 days of `now`; sorted by label.
std::vector<Runtime> pickOldRuntimes(const std::vector<RuntimeInfo>& runtimes, const std::set<std::string>& inUse,
                                     Date now);

/// The old runtimes the context's simulator tool lists; none when the tool is absent or its list unreadable.
std::vector<Runtime> oldRuntimes(Date now, const Context& context);

/// Deletes the runtime named after the last " · " of each label; one line per failed deletion.
std::vector<std::string> deleteRuntimes(const std::vector<std::string>& labels, const Context& context);

}  // namespace vorna::Cleanup
