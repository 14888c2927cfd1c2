// EngineService's disk step: the volumes' free space into the disk history every 10 minutes, the points the
// agents' disk answer compares a week later.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/disk/DiskHistory.h"
#include "VornaCore/disk/DiskVolumes.h"

namespace vorna {
namespace {

constexpr double freeRecordEvery = 600;

}  // namespace

void EngineService::disk(Date now) {
    // A clock set back starts the wait again rather than waiting out the jump.
    if (lastFreeRecord_ && now - *lastFreeRecord_ < freeRecordEvery && !(now < *lastFreeRecord_)) return;
    lastFreeRecord_ = now;
    const auto volumes = options_.volumes ? options_.volumes() : DiskUsage::volumes();
    std::vector<std::pair<std::string, std::int64_t>> free;
    for (const auto& volume : volumes) free.emplace_back(volume.path, volume.freeBytes);
    if (!free.empty()) DiskHistory::recordFree(free, now, options_.store);
}

}  // namespace vorna
