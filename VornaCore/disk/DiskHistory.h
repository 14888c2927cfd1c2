// DiskHistory: free-space points of the volumes over the last 30 days, and how free space changed since then.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorna::DiskHistory {

/// One free-space point of "disk-history/free.json" in the store folder (dates as ISO 8601).
struct FreePoint {
    Date date;
    std::string path;  ///< the volume's mount path as the caller passed it
    std::int64_t free = 0;

    nlohmann::json toJson() const;
    /// Needs "date", "path" and "free".
    static std::optional<FreePoint> fromJson(const nlohmann::json& json);
    bool operator==(const FreePoint&) const = default;
};

/// How free space changed: positive bytes mean more free space now than at `since`.
struct FreeChange {
    std::int64_t bytes = 0;
    Date since;
    bool operator==(const FreeChange&) const = default;
};

/// The file of the points inside `store`.
std::filesystem::path freeFile(const std::filesystem::path& store);

/// The stored points, oldest first; empty when the file is missing or does not decode as a list of points.
std::vector<FreePoint> freePoints(const std::filesystem::path& store = VornaStore::directory());

/// Appends a point per (path, free bytes) pair unless that path has one younger than an hour (points appended
/// by this call count), drops points 30 days old or older, and writes the file back. Write errors are ignored:
/// the next call starts from what it can read.
void recordFree(const std::vector<std::pair<std::string, std::int64_t>>& volumes, Date now = Date::now(),
                const std::filesystem::path& store = VornaStore::directory());

/// `current` minus the free bytes of the point of `path` (older than an hour) closest to `days` before `now`,
/// the earlier point in the file on a tie; none when there is no such point or the file does not decode.
std::optional<FreeChange> freeChange(const std::string& path, double days, std::int64_t current,
                                     Date now = Date::now(),
                                     const std::filesystem::path& store = VornaStore::directory());

}  // namespace vorna::DiskHistory
