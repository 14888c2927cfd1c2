// StatusFiles: saving and loading the status, history and lineage files, and the host-app check.
#include "VornaCore/assessment/StatusFiles.h"

#include "VornaCore/assessment/MetricHistory.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/process/ProcessTable.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace vorna::VornaStore {

namespace {

namespace fs = std::filesystem;

/// A status younger than this means a program is sampling the machine right now.
constexpr double sampledRecently = 20;

// A missing or unreadable file and a value that does not decode both come back absent, so callers
// test once. Age is not judged here.
std::optional<VornaSnapshot> readStatus(const fs::path& store) {
    const auto value = readJSON(store / statusFile);
    if (!value) return std::nullopt;
    return VornaSnapshot::fromJson(*value);
}

}  // namespace

bool statusFresh(Date stamp, double maxAge, Date now) {
    // Written so that a maximum age that is not a number is never met.
    const double age = now - stamp;
    // With a maximum age of 20, ages 20 and -4 pass while 20.1 and -6 fail. Both comparisons are
    // false for a NaN, which turning them round into a test for "too old" would lose.
    return age <= maxAge && age >= -statusSkew;
}

Status saveStatus(const VornaSnapshot& snapshot, const fs::path& store) {
    return writeJSON(snapshot.toJson(), store / statusFile);
}

std::optional<VornaSnapshot> cachedStatus(double maxAge, const fs::path& store, Date now) {
    auto snapshot = readStatus(store);
    // The age comes from the timestamp inside the snapshot, not from the file's modification time,
    // so copying or touching the file does not make an old status fresh.
    if (!snapshot || !statusFresh(snapshot->metrics.timestamp, maxAge, now)) return std::nullopt;
    return snapshot;
}

Status saveHistory(const MetricHistory& history, const fs::path& store) {
    // Starting from an explicit array stores an empty history as [] and not as null.
    auto points = nlohmann::json::array();
    for (const auto& point : history.points()) points.push_back(point.toJson());
    return writeJSON(points, store / historyFile);
}

MetricHistory loadHistory(const fs::path& store) {
    const auto value = readJSON(store / historyFile);
    auto points = value ? Json::as<std::vector<MetricHistory::Point>>(*value) : std::nullopt;
    return MetricHistory(points.value_or(std::vector<MetricHistory::Point>()));
}

Lineage loadLineage(const fs::path& store) {
    const auto value = readJSON(store / lineageFile);
    if (!value) return {};
    // A file that does not decode gives the same empty map as a missing one, so callers cannot
    // tell the two apart.
    return Json::as<Lineage>(*value).value_or(Lineage());
}

Status saveLineage(const Lineage& lineage, const fs::path& store) {
    const fs::path file = store / lineageFile;
    std::error_code error;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as an
    // existing file. The error_code form keeps a failed lookup from throwing.
    if (lineage.empty() && !fs::exists(fs::symlink_status(file, error))) return {};
    return writeJSON(nlohmann::json(lineage), file);
}

bool appIsRunning(const fs::path& store, Date now, const ProcessTable* table, std::optional<std::uint32_t> uid) {
    // One file read can settle the question, so it comes before the walk over the process table.
    if (const auto snapshot = readStatus(store); snapshot && statusFresh(snapshot->metrics.timestamp, sampledRecently, now)) {
        return true;
    }
    const ProcessTable& processes = table ? *table : ProcessTable::shared();
    const std::uint32_t me = uid.value_or(static_cast<std::uint32_t>(::getuid()));
    for (const std::int32_t pid : processes.allPids()) {
        // A process may end between the listing and this read; it then has no reading and is
        // passed over.
        const auto reading = processes.basic(pid);
        if (reading && reading->uid == me && std::ranges::find(hostAppNames, reading->name) != std::end(hostAppNames)) {
            return true;
        }
    }
    return false;
}

}  // namespace vorna::VornaStore
