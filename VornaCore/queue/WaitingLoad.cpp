// WaitingLoad: the fresh "status.json", or one measurement shared by all waiters under a lock.
#include "VornaCore/queue/WaitingLoad.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/FileLock.h"

#include <optional>

namespace vorna::WaitingLoad {

VornaSnapshot current(const std::filesystem::path& store, const Clock& now, const Measure& measure) {
    if (auto snapshot = VornaStore::cachedStatus(freshFor, store, now())) return std::move(*snapshot);
    // Another waiter may be measuring right now: waiting for it costs a second, measuring too costs a core.
    const auto lock = FileLock::acquire(store / "status", FileLock::Create::yes, 0600);
    if (lock) {
        if (auto snapshot = VornaStore::cachedStatus(freshFor, store, now())) return std::move(*snapshot);
    }
    VornaSnapshot snapshot = measure();
    static_cast<void>(VornaStore::saveStatus(snapshot, store));
    return snapshot;
}

}  // namespace vorna::WaitingLoad
