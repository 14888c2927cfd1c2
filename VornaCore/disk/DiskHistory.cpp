// DiskHistory: reading, recording and comparing the free-space points and the size snapshots, each write
// under the file's lock.
#include "VornaCore/disk/DiskHistory.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Saturating.h"
#include "VornaCore/disk/SnapshotText.h"
#include "VornaCore/store/VornaStore.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vorna::DiskHistory {
namespace {

constexpr double hour = 3600;
constexpr double keptSeconds = 30 * 86400.0;
constexpr auto form = Json::DateForm::iso8601;
constexpr double snapshotKeptSeconds = 31 * 86400.0;
constexpr std::size_t mostSnapshots = 40;
constexpr std::int64_t snapshotMinBytes = 50LL * 1024 * 1024;
constexpr int snapshotDepth = 10;
// Ages in seconds: a baseline is at least 20 hours old, and the one nearest to 7 days old is
// preferred.
constexpr double baselineAge = 72000;
constexpr double baselineTarget = 604800;

/// Runs `change` with the lock of `file` held. Without the lock (the store cannot be created or locked) the
/// change still runs: losing a point to a rare race is better than recording nothing.
template <class Change>
void underLock(const std::filesystem::path& file, Change&& change) {
    // Declared outside the `if` so that the lock, once taken, is held until `change` has returned.
    std::optional<FileLock> lock;
    if (VornaStore::createFolders(file.parent_path())) {
        if (auto taken = FileLock::acquire(file, FileLock::Create::yes, 0600)) lock.emplace(std::move(*taken));
    }
    change();
}

// A file that cannot be read and one that does not decode as a list of `T` both give an empty
// list, so callers see no error.
template <class T>
std::vector<T> readList(const std::filesystem::path& file) {
    const auto json = VornaStore::readJSON(file);
    if (!json) return {};
    return Json::as<std::vector<T>>(*json).value_or(std::vector<T>());
}

template <class T>
void writeList(const std::vector<T>& items, const std::filesystem::path& file) {
    auto json = nlohmann::json::array();
    for (const auto& item : items) json.push_back(item.toJson());
    (void)VornaStore::writeJSON(json, file);
}

}  // namespace

nlohmann::json FreePoint::toJson() const {
    return {{"date", Json::encodeDate(date, form)}, {"path", path}, {"free", free}};
}

// All three fields are required; a point lacking one, or holding one that does not decode, is
// rejected rather than filled with a default.
std::optional<FreePoint> FreePoint::fromJson(const nlohmann::json& json) {
    auto date = Json::getDate(json, "date", form);
    auto path = Json::get<std::string>(json, "path");
    auto free = Json::get<std::int64_t>(json, "free");
    if (!date || !path || !free) return std::nullopt;
    return FreePoint{*date, std::move(*path), *free};
}

std::filesystem::path freeFile(const std::filesystem::path& store) { return store / "disk-history" / "free.json"; }

std::vector<FreePoint> freePoints(const std::filesystem::path& store) { return readList<FreePoint>(freeFile(store)); }

void recordFree(const std::vector<std::pair<std::string, std::int64_t>>& volumes, Date now,
                const std::filesystem::path& store) {
    // Reading, adding, pruning and writing happen in one locked step, so a point written by
    // another holder of the lock in between is not overwritten.
    underLock(freeFile(store), [&] {
        auto points = freePoints(store);
        for (const auto& [path, free] : volumes) {
            bool recent = false;
            // Points are appended, so the search from the back meets the volume's last recorded
            // point first, and that one alone decides. A point 1800 seconds old blocks a new one;
            // at exactly 3600 seconds a new one is added. A path given twice in one call is
            // recorded once, as the second finds the first at age 0.
            for (auto point = points.rbegin(); point != points.rend(); ++point) {
                if (point->path != path) continue;
                recent = now - point->date < hour;
                break;
            }
            if (!recent) points.push_back({now, path, free});
        }
        // Points of all volumes are pruned, including those not in this call; one exactly 30 days
        // old is dropped.
        std::erase_if(points, [now](const FreePoint& point) { return now - point.date >= keptSeconds; });
        writeList(points, freeFile(store));
    });
}

// Compares `current` with the recorded point whose date is nearest to `days` ago, on either side.
// For 7 days, with points 5 and 8 days old, the 8-day one wins, being 1 day off instead of 2. The
// result carries the date actually used, and is positive when space was gained.
std::optional<FreeChange> freeChange(const std::string& path, double days, std::int64_t current, Date now,
                                     const std::filesystem::path& store) {
    const Date target = now - days * 86400;
    std::optional<FreePoint> best;
    for (const auto& point : freePoints(store)) {
        // Points up to an hour old are skipped, so a value just recorded is not compared with
        // itself.
        if (point.path != path || !(now - point.date > hour)) continue;
        if (!best || std::fabs(point.date - target) < std::fabs(best->date - target)) best = point;
    }
    if (!best) return std::nullopt;
    return FreeChange{Saturating::difference(current, best->free), best->date};
}

nlohmann::json Snapshot::toJson() const {
    auto sizesJson = nlohmann::json::object();
    for (const auto& [path, bytes] : sizes) sizesJson[path] = bytes;
    return {{"date", Json::encodeDate(date, form)}, {"accessKey", accessKey}, {"sizes", std::move(sizesJson)}};
}

std::optional<Snapshot> Snapshot::fromJson(const nlohmann::json& json) {
    auto date = Json::getDate(json, "date", form);
    auto accessKey = Json::get<std::string>(json, "accessKey");
    auto sizes = Json::get<std::map<std::string, std::int64_t>>(json, "sizes");
    if (!date || !accessKey || !sizes) return std::nullopt;
    DiskUsage::SizeMap sorted;
    // The map iterates in path order, so the paths are appended already sorted.
    for (auto& [path, bytes] : *sizes) sorted.append(path, bytes);
    return Snapshot{*date, std::move(*accessKey), std::move(sorted)};
}

// Replacing every slash keeps the file directly in the history folder: "/media/disk" gives
// "_media_disk.json", while "/" gives "startup.json".
std::filesystem::path snapshotFile(std::string_view volumePath, const std::filesystem::path& store) {
    std::string name = volumePath == "/" ? std::string("startup") : std::string(volumePath);
    std::replace(name.begin(), name.end(), '/', '_');
    return store / "disk-history" / (name + ".json");
}

std::vector<Snapshot> loadSnapshots(std::string_view volumePath, const std::filesystem::path& store) {
    const auto text = Files::read(snapshotFile(volumePath, store));
    if (!text) return {};
    return SnapshotText::read(*text).value_or(std::vector<Snapshot>());
}

// Keeps one snapshot per day and access key, so a later scan on the same day replaces the earlier
// one. The size map and its text are made before the lock is taken, which leaves only the merging
// and writing of the file under it.
void recordSnapshot(const DiskUsage::Report& report, Date now, const std::filesystem::path& store,
                    const Calendar& calendar) {
    const auto file = snapshotFile(report.volume.path, store);
    const Snapshot fresh{now, report.accessKey, DiskUsage::sizeMap(report.root, snapshotMinBytes, snapshotDepth)};
    const std::string freshText = SnapshotText::write({fresh});
    // The new snapshot is written and read back in the store form, so that it has the same type as
    // the kept ones and can be joined with them.
    const auto freshStored = SnapshotText::stored(freshText).value_or(std::vector<SnapshotText::Stored>());
    underLock(file, [&] {
        // The snapshots kept are copied as they stand: only their dates and keys are read, not their sizes. A
        // file in any other form (or none) is read whole and written in the store form first.
        std::string text = Files::read(file).value_or(std::string());
        auto stored = SnapshotText::stored(text);
        if (!stored) {
            // `text` is replaced before it is parsed again, so the entries in `stored` belong to
            // the text that is joined below.
            text = SnapshotText::write(SnapshotText::read(text).value_or(std::vector<Snapshot>()));
            stored = SnapshotText::stored(text);
        }
        auto snapshots = stored.value_or(std::vector<SnapshotText::Stored>());
        // Both must match: snapshots of one day taken with different access keys stay side by
        // side.
        std::erase_if(snapshots, [&](const SnapshotText::Stored& snapshot) {
            return snapshot.accessKey == report.accessKey && calendar.isSameDay(snapshot.date, now);
        });
        // The new snapshot goes last, which the cap below relies on: it cuts from the front, so 41
        // entries lose the first and keep the one just added.
        snapshots.insert(snapshots.end(), freshStored.begin(), freshStored.end());
        std::erase_if(snapshots, [now](const SnapshotText::Stored& snapshot) {
            return !(now - snapshot.date < snapshotKeptSeconds);
        });
        if (snapshots.size() > mostSnapshots) {
            snapshots.erase(snapshots.begin(), snapshots.end() - static_cast<std::ptrdiff_t>(mostSnapshots));
        }
        // Built in the memory of the text read, which is already touched: a history is megabytes long.
        SnapshotText::joinInto(text, snapshots);
        (void)VornaStore::writeFile(file, text);
    });
}

// Only snapshots with the same access key qualify, since a scan with other access may have entered
// other folders and its sizes would not compare. Among those old enough, the nearest to the target
// wins: of snapshots 1, 5 and 10 days old, the 5-day one is 2 days off and is chosen. Nothing is
// returned when none qualifies.
std::optional<Snapshot> baseline(std::string_view volumePath, std::string_view accessKey, Date now,
                                 const std::filesystem::path& store) {
    const Date target = now - baselineTarget;
    std::optional<Snapshot> best;
    for (auto& snapshot : loadSnapshots(volumePath, store)) {
        if (snapshot.accessKey != accessKey || !(now - snapshot.date >= baselineAge)) continue;
        // The strict comparison keeps the earlier entry of the list on a tie. Moving out of
        // `snapshot` is possible because the loop owns the freshly loaded list.
        if (!best || std::fabs(snapshot.date - target) < std::fabs(best->date - target)) best = std::move(snapshot);
    }
    return best;
}

}  // namespace vorna::DiskHistory
