// TrailCollector: the health record, its states, privilege check and detail, and when it is written.
#include "VornaCore/service/TrailCollector.h"

#include "VornaCore/nettrail/NameMatcher.h"
#include "VornaCore/nettrail/NetTrailAttribution.h"
#include "VornaCore/nettrail/NetTrailFiles.h"



namespace vorna {
namespace {

/// Coverage below this degrades attribution.
constexpr double trailLowCoverage = 0.9;

}  // namespace

// Turns the collector's counters, flags and error codes into one health record, keeps it in
// memory, writes it to disk and announces changes. The regular update and the write that marks
// everything off start from the same computation. Coverage and the named share are differences
// between running counters and base values; the regular update moves those bases only when it
// accepts a record, so the ratios cover the stretch since the last accepted one. The kept record
// is replaced under its mutex.
NetTrailHealth TrailCollector::computeHealth(Date now) {
    using State = NetTrailHealth::State;
    NetTrailHealth next(now);
    next.macBuild = NetTrailHealth::currentMacBuild();
    const auto& sockets = *options_.sockets;
    // The first non-zero code wins, netlink before events before the descriptor folders, so zero
    // here means that none of the three reported an error.
    next.privcheck = sockets.netlinkError() != 0 ? sockets.netlinkError()
                     : sockets.eventsError() != 0 ? sockets.eventsError()
                                                  : descriptorError_;
    // Until a poll has run the counters are not read, so coverage and the named share stay unset.
    if (!dumped_) {
        next.collector = State::starting;
        next.names = State::starting;
        next.attribution = State::starting;
    } else {
        next.collector = dumpFailed_ ? State::unavailable : sockets.eventsError() != 0 ? State::degraded : State::ok;
        const auto monitorState = monitor_ ? monitor_->state() : ResolverMonitor::State::unavailable;
        next.names = monitorState == ResolverMonitor::State::connected ? State::ok
                     : listPresent_ && !listNames_.addresses.empty() ? State::learning
                                                                      : State::unavailable;
        // With 150 asked against a base of 100 and 10 new unknown chains, coverage is 40 / 50 =
        // 0.8, below 0.9, so attribution is degraded. With nothing asked, coverage stays unset and
        // cannot degrade it.
        const std::int64_t asked = attribution_->asked() - askedBase_;
        const std::int64_t unknown = attribution_->unknownChain() - unknownBase_;
        if (asked > 0) next.coverage = static_cast<double>(asked - unknown) / static_cast<double>(asked);
        next.attribution = descriptorError_ != 0                                ? State::unavailable
                           : next.coverage && *next.coverage < trailLowCoverage ? State::degraded
                                                                                 : State::ok;
        const std::int64_t namesAsked = matcher_->asked() - namedAskedBase_;
        if (namesAsked > 0) {
            next.namedShare = static_cast<double>(matcher_->named() - namedBase_) / static_cast<double>(namesAsked);
        }
    }
    if (!table_) next.detail.emplace_back("owner table missing");
    if (monitor_) {
        if (monitor_->state() == ResolverMonitor::State::refused) next.detail.emplace_back("resolver monitor needs root");
        if (monitor_->state() == ResolverMonitor::State::unavailable) {
            next.detail.emplace_back("resolver monitor not installed");
        }
    }
    if (sockets.eventsError() == 0) next.detail.push_back(closesTier());
    for (const auto& [what, count] : streamLosses()) {
        next.detail.push_back("the helper's stream: " + what + ": " + std::to_string(count));
    }
    if (unmatched_ > 0) {
        next.detail.push_back(std::to_string(unmatched_) + " closes of connections never seen (any user)");
    }
    next.detail.insert(next.detail.end(), selfTestFailures_.begin(), selfTestFailures_.end());
    next.lastSelfTest = lastSelfTest_;
    next.selfTestOK = selfTestOK_;
    next.stoppedFromOutside = stoppedFromOutside_;
    return next;
}

// The eviction count is read under its mutex, which is let go before the stream is asked for its
// own counters.
std::vector<std::pair<std::string, std::uint64_t>> TrailCollector::streamLosses() {
    std::vector<std::pair<std::string, std::uint64_t>> losses;
    const auto add = [&losses](const char* what, std::uint64_t count) {
        if (count > 0) losses.emplace_back(what, count);
    };
    {
        const std::lock_guard lock(streamedMutex_);
        add("records given up unmet for room", streamEvicted_);
    }
    if (stream_) {
        add("records lost in the kernel's buffer", stream_->lost());
        add("records refused as unreadable", stream_->unreadable());
        add("records of other network namespaces refused", stream_->otherNamespaces());
    }
    return losses;
}

std::string TrailCollector::closesTier() const {
    const auto down = stream_ ? stream_->down() : std::optional<std::string>("the trail is off");
    if (!down) return "connections that close between polls: recorded with their processes (the helper's stream)";
    return "connections that close between polls: recorded without their processes or users (" + *down + ")";
}

void TrailCollector::updateHealth(Date now, bool force, bool message) {
    NetTrailHealth next = computeHealth(now);
    // Which way short connections are recorded is shown as soon as it changes, and so is each kind of record the
    // stream did not hand on, the first time it happens: a tier that claims every connection while it drops
    // some would mislead.
    std::string tier = closesTier();
    // Only the kind is added, not its count: a loss growing from 1 to 50 leaves the text equal and
    // causes no early write, while its first occurrence does.
    for (const auto& [what, count] : streamLosses()) tier += "\n" + what;
    bool changed = false;
    {
        const std::lock_guard lock(healthMutex_);
        // Coverage, the named share and the other detail lines are not compared, so a shift in
        // them alone waits for the next timed or forced write.
        changed = next.collector != health_.collector || next.names != health_.names ||
                  next.attribution != health_.attribution || next.lastSelfTest != health_.lastSelfTest ||
                  next.selfTestOK != health_.selfTestOK || tier != tierShown_;
        // Coverage and the shares are measured from one write to the next.
        if (!force && !changed && healthWritten_ && now - *healthWritten_ < healthEvery) return;
        health_ = next;
        tierShown_ = tier;
    }
    // Moved only once a record is accepted: a call that returned early leaves the bases, and its
    // counts go into the next record. Moving them on every call would shrink the measured stretch
    // to a single call.
    askedBase_ = attribution_ ? attribution_->asked() : 0;
    unknownBase_ = attribution_ ? attribution_->unknownChain() : 0;
    namedAskedBase_ = matcher_ ? matcher_->asked() : 0;
    namedBase_ = matcher_ ? matcher_->named() : 0;
    if (!NetTrailFiles::write(next, NetTrailFiles::health(options_.store), options_.store)) {
        report("health", "network trail: health.json not written");
    }
    healthWritten_ = now;
    // A forced or timed write with no change sends nothing. The record is moved into the message,
    // so this must come after the write.
    if (changed && message) {
        NetTrailMessage health;
        health.type = NetTrailMessage::Kind::health;
        health.health = std::move(next);
        send(health);
    }
}

void TrailCollector::writeOffHealth(Date now) {
    // Computed first, so the error code, ratios and detail of this moment stay in the record while
    // only the three states are replaced. No message goes out from here.
    NetTrailHealth off = computeHealth(now);
    off.collector = off.names = off.attribution = NetTrailHealth::State::off;
    {
        const std::lock_guard lock(healthMutex_);
        health_ = off;
    }
    if (!NetTrailFiles::write(off, NetTrailFiles::health(options_.store), options_.store)) {
        report("health", "network trail: health.json not written");
    }
    healthWritten_ = now;
}

}  // namespace vorna
