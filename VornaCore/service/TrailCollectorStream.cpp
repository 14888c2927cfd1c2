// TrailCollector: the helper's stream of connects: its records by cookie until their sockets are met, and the
// closes no poll saw that wait a moment for it.
#include "VornaCore/service/TrailCollector.h"

#include "VornaCore/nettrail/NetTrailAttribution.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorna {
namespace {

/// How long a close no poll saw waits for the stream to name its process: the stream's record of a connection
/// that ends at once may come after the close.
constexpr auto trailStreamWait = std::chrono::milliseconds(250);
/// Connections the stream told of whose sockets were not met yet: at most this many are kept, each at most
/// `trailStreamedKeep`. A poll or a close meets every socket long before; one never met had its close lost, so
/// a full table gives up its oldest, and what is told next still finds room.
constexpr std::size_t trailStreamedCap = 50'000;
constexpr auto trailStreamedKeep = std::chrono::minutes(5);

/// Whether a process of this id exists (of any user).
bool trailProcessExists(std::int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

void TrailCollector::streamArrived(const TrailConnectStream::Connect& connect) {
    if (connect.uid != *options_.uid) return;
    Streamed streamed{attribution_->session(connect.tgid, false), true, connect.tgid, connect.time,
                      std::chrono::steady_clock::now()};
    if (!streamed.session && !trailProcessExists(connect.tgid)) {
        // Gone already (it connected and ended): its parent tells whose it was.
        const bool parent = connect.ppid > 1;
        streamed.session = parent ? attribution_->session(connect.ppid, false) : std::nullopt;
        streamed.processKnown = streamed.session || (parent && trailProcessExists(connect.ppid));
    }
    const std::lock_guard lock(streamedMutex_);
    if (const auto known = streamed_.find(connect.cookie); known != streamed_.end()) {
        streamedOrder_.erase(known->second);
        streamed_.erase(known);
    }
    streamedOrder_.emplace_back(connect.cookie, std::move(streamed));
    streamed_.emplace(connect.cookie, std::prev(streamedOrder_.end()));
    if (streamedOrder_.size() <= trailStreamedCap) return;
    streamed_.erase(streamedOrder_.front().first);
    streamedOrder_.pop_front();
    ++streamEvicted_;
    streamEvictedAt_ = std::chrono::steady_clock::now();
}

std::optional<TrailCollector::Streamed> TrailCollector::takeStreamed(std::int64_t cookie) {
    const std::lock_guard lock(streamedMutex_);
    const auto found = streamed_.find(cookie);
    if (found == streamed_.end()) return std::nullopt;
    Streamed streamed = std::move(found->second->second);
    streamedOrder_.erase(found->second);
    streamed_.erase(found);
    return streamed;
}

void TrailCollector::expireStreamed() {
    const auto stale = std::chrono::steady_clock::now() - trailStreamedKeep;
    const std::lock_guard lock(streamedMutex_);
    while (!streamedOrder_.empty() && streamedOrder_.front().second.arrived < stale) {
        streamed_.erase(streamedOrder_.front().first);
        streamedOrder_.pop_front();
    }
}

void TrailCollector::awaitStream(const SocketTable::Socket& event, Date now) {
    const auto steady = std::chrono::steady_clock::now();
    waitingCloses_.push_back({event, now, steady, steady + trailStreamWait});
}

bool TrailCollector::streamMayHaveMissed(std::chrono::steady_clock::time_point arrived) {
    // A connection no poll saw started at most a poll before its close came.
    const auto since = arrived - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(pollSeconds_ + 1));
    const auto whole = stream_ ? stream_->whole() : std::nullopt;
    if (!whole || *whole >= since) return true;
    const std::lock_guard lock(streamedMutex_);
    return streamEvictedAt_ && *streamEvictedAt_ >= since;
}

void TrailCollector::settleWaitingCloses(bool all) {
    if (waitingCloses_.empty()) return;
    const auto steady = std::chrono::steady_clock::now();
    const std::uint32_t uid = *options_.uid;
    std::vector<WaitingClose> still;
    for (auto& waiting : waitingCloses_) {
        if (auto streamed = takeStreamed(waiting.event.cookie)) {
            closedUnseen(waiting.event, waiting.closed, streamed);
        } else if (all || steady >= waiting.until) {
            // The stream tells every outgoing connection of this user while it runs whole: one it never told is
            // another user's, unless the kernel names this user, or the stream may have lost its record.
            if (waiting.event.uid == uid || streamMayHaveMissed(waiting.arrived)) {
                closedUnseen(waiting.event, waiting.closed, std::nullopt);
            } else {
                ++unmatched_;
            }
        } else {
            still.push_back(std::move(waiting));
        }
    }
    waitingCloses_ = std::move(still);
}

}  // namespace vorna
