// EngineService's relocation step: the watch of the moved folders, run as soon as a disk comes or goes (the mount
// table changed since the last tick) and at least once a minute, each change one line of the journal.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/relocation/Relocation.h"

namespace vorna {
namespace {

constexpr double relocationWatchEvery = 60;
constexpr std::size_t mountInfoLimit = std::size_t{4} << 20;

std::vector<std::string> liveRelocationWatch() {
    std::vector<std::string> lines;
    const auto pass = Relocation::watchPass("vorna", Relocation::Context::live());
    for (const auto& change : pass.changes) lines.push_back(change.line());
    for (const auto& leftover : pass.leftoversRemoved) {
        lines.push_back(Relocation::WatchPass::leftoverLine(leftover));
    }
    return lines;
}

}  // namespace

void EngineService::relocation(double uptime) {
    auto mounts = options_.mountInfo ? options_.mountInfo() : Files::read("/proc/self/mountinfo", mountInfoLimit);
    // The first tick, a mount table that changed, a minute gone, or an uptime that went back.
    const bool due = !lastRelocationWatch_ || mounts != lastMountInfo_ ||
                     uptime - *lastRelocationWatch_ >= relocationWatchEvery || uptime < *lastRelocationWatch_;
    lastMountInfo_ = std::move(mounts);
    if (!due) return;
    lastRelocationWatch_ = uptime;
    const auto lines = options_.relocationWatch ? options_.relocationWatch() : liveRelocationWatch();
    for (const auto& line : lines) say("relocation: " + line);
}

}  // namespace vorna
