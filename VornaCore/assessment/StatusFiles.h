// StatusFiles: the store's latest snapshot ("status.json"), chart history ("history.json") and agent lineage
// ("lineage.json"), and whether the host app is running.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/store/VornaStore.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

class MetricHistory;
class ProcessTable;
struct VornaSnapshot;

namespace VornaStore {

/// Process key ("PID:START") of an AI task to the pid of the agent it works for.
using Lineage = std::map<std::string, std::int32_t>;

/// Each file is replaced whole in one step and without a lock: the last writer wins and readers never see a
/// partial file. A save that fails (a value with a non-finite number, an unwritable folder) keeps the old file
/// and says why.
Status saveStatus(const VornaSnapshot& snapshot, const std::filesystem::path& store = directory());

/// How far ahead of the reader's clock a status may be stamped and still count: the clocks of its writer and
/// its reader may differ a little; beyond that the stamp is wrong, not fresh for ever.
inline constexpr double statusSkew = 5;

/// Whether a status stamped `stamp` is at most `maxAge` seconds old at `now` and at most `statusSkew` ahead of
/// it; never for a `maxAge` that is not a number.
bool statusFresh(Date stamp, double maxAge, Date now);

/// The snapshot in "status.json" when it decodes and is fresh (`statusFresh` of its `metrics.timestamp`).
std::optional<VornaSnapshot> cachedStatus(double maxAge, const std::filesystem::path& store = directory(),
                                          Date now = Date::now());

/// Stores only the points; the totals are rebuilt from them on loading.
Status saveHistory(const MetricHistory& history, const std::filesystem::path& store = directory());

/// The history rebuilt from the stored points in file order, as if they were added live; empty when the file
/// is missing or does not decode whole.
MetricHistory loadHistory(const std::filesystem::path& store = directory());

/// The map in "lineage.json"; empty when the file is missing or not a map of texts to 32-bit integers.
Lineage loadLineage(const std::filesystem::path& store = directory());

/// Saves the map; an empty map writes nothing when there is no file, and replaces an existing file with an
/// empty object so that readers stop seeing stale lineage.
Status saveLineage(const Lineage& lineage, const std::filesystem::path& store = directory());

/// Host app names, current and former, as the kernel names their processes.
inline constexpr std::string_view hostAppNames[] = {"Velmo Brisko", "Velmo Vorna"};

/// Whether the family's host app runs for this user: a fresh status at most 20 seconds old means something samples
/// the machine; otherwise a process of user `uid` (absent: this program's real user id) named exactly one of
/// `hostAppNames`. `table` (none: `ProcessTable::shared()`) lists and reads the processes.
bool appIsRunning(const std::filesystem::path& store = directory(), Date now = Date::now(),
                  const ProcessTable* table = nullptr, std::optional<std::uint32_t> uid = std::nullopt);

}  // namespace VornaStore
}  // namespace vorna
