// EngineService's network trail: the collector started while the trail's settings have it on, stopped when they
// turn it off and when the service stops; its problems told in the journal, each topic once.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/nettrail/NetTrailMessages.h"
#include "VornaCore/service/TrailCollector.h"

#include <mutex>
#include <utility>
#include <vector>

namespace vorna {

/// Problems the collector met on its own queue, waiting for the tick that writes them to the journal.
struct EngineService::TrailReports {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> pending;
};

void EngineService::trail() {
    if (!trailReports_) trailReports_ = std::make_shared<TrailReports>();
    const bool enabled = NetTrailSettings::load(options_.store).enabled;
    // A collector that saw the trail switched off between two ticks has stopped collecting: it starts afresh.
    if (trail_ && trail_->halted()) stopTrail();
    if (enabled && !trail_) {
        TrailCollector::Options trail;
        trail.store = options_.store;
        trail.defaultsFolder = options_.defaultsFolder;
        trail.sockets = options_.trailSockets;
        trail.resolve = options_.trailResolve;
        trail.now = options_.now;
        trail.notify = options_.notify;
        trail.report = [reports = trailReports_](const std::string& topic, const std::string& line) {
            const std::lock_guard lock(reports->mutex);
            reports->pending.emplace_back(topic, line);
        };
        trail_ = std::make_unique<TrailCollector>(std::move(trail));
        trail_->start();
        say("network trail: started");
    } else if (!enabled && trail_) {
        stopTrail();
    }
    std::vector<std::pair<std::string, std::string>> reports;
    {
        const std::lock_guard lock(trailReports_->mutex);
        reports.swap(trailReports_->pending);
    }
    for (const auto& [topic, line] : reports) sayOnce("trail-" + topic, line);
    if (trail_) {
        const auto health = trail_->health();
        if (health.collector == NetTrailHealth::State::unavailable) {
            sayOnce("trail-unavailable", "network trail: the socket table cannot be read (errno " +
                                             std::to_string(health.privcheck) + ")");
        } else {
            clear("trail-unavailable");
        }
    }
}

void EngineService::stopTrail() {
    if (!trail_) return;
    trail_->stop();
    trail_.reset();
    say("network trail: stopped");
}

}  // namespace vorna
