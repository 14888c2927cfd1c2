// WaitingLoad: the fresh "status.json", or one measurement shared by all waiters under a lock.
#include "VornaCore/queue/WaitingLoad.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/FileLock.h"

#include <limits>
#include <optional>

namespace vorna::WaitingLoad {

namespace {

std::optional<VornaSnapshot> freshStatus(const std::filesystem::path& store, Date now) {
    // Read with no age limit, then judged here, where a stamp from the future counts as stale.
    auto snapshot = VornaStore::cachedStatus(std::numeric_limits<double>::infinity(), store, now);
    if (snapshot && fresh(snapshot->metrics.timestamp, now)) return snapshot;
    return std::nullopt;
}

}  // namespace

bool fresh(Date stamp, Date now) {
    const double age = now - stamp;
    return age <= freshFor && age >= -skew;
}

VornaSnapshot current(const std::filesystem::path& store, const Clock& now, const Measure& measure) {
    if (auto snapshot = freshStatus(store, now())) return std::move(*snapshot);
    // Another waiter may be measuring right now: waiting for it costs a second, measuring too costs a core.
    const auto lock = FileLock::acquire(store / "status", FileLock::Create::yes, 0600);
    if (lock) {
        if (auto snapshot = freshStatus(store, now())) return std::move(*snapshot);
    }
    VornaSnapshot snapshot = measure();
    static_cast<void>(VornaStore::saveStatus(snapshot, store));
    return snapshot;
}

}  // namespace vorna::WaitingLoad
