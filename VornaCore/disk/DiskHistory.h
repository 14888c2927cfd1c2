// DiskHistory: free-space points of the volumes over the last 30 days and how free space changed since then,
// and the folder sizes of each volume's complete scans over the last 31 days.
//
// Every read-change-write of a history file holds an exclusive lock on "<file>.lock" beside it, because the
// engine service, the command line and the host app each write them from processes of their own. Readers take
// no lock: files are replaced whole.
#pragma once

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/disk/DiskTree.h"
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

/// The folder sizes of one complete whole-volume scan.
struct Snapshot {
    Date date;
    std::string accessKey;  ///< the scan's `Access::key`: only snapshots of equal keys compare
    DiskUsage::SizeMap sizes;

    nlohmann::json toJson() const;
    /// Needs "date" (ISO 8601), "accessKey" and "sizes" (an object of integers).
    static std::optional<Snapshot> fromJson(const nlohmann::json& json);
    bool operator==(const Snapshot&) const = default;
};

/// The snapshot file of a volume inside `store`: "startup.json" for "/", else the path with every "/" as "_"
/// ("_Volumes_Backup Disk.json").
std::filesystem::path snapshotFile(std::string_view volumePath, const std::filesystem::path& store);

/// The volume's snapshots, oldest first; empty when the file is missing or does not decode.
std::vector<Snapshot> loadSnapshots(std::string_view volumePath,
                                    const std::filesystem::path& store = VornaStore::directory());

/// Records a complete whole-volume `report`: today's snapshot of the same access key (today by `calendar`) is
/// replaced by one of the report's folders of at least 50 MiB down to ten levels, snapshots 31 days old or
/// older are dropped, and at most the newest 40 are kept.
void recordSnapshot(const DiskUsage::Report& report, Date now = Date::now(),
                    const std::filesystem::path& store = VornaStore::directory(),
                    const Calendar& calendar = Calendar::current());

/// The snapshot a scan's growth is measured against: among those of `accessKey` at least 20 hours old, the
/// one closest to a week before `now` (the earlier in the file on a tie).
std::optional<Snapshot> baseline(std::string_view volumePath, std::string_view accessKey, Date now = Date::now(),
                                 const std::filesystem::path& store = VornaStore::directory());

}  // namespace vorna::DiskHistory
