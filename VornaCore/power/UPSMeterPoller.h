// UPSMeterPoller: UPS meter reads on a background queue with back-off; the caller gets the last good one at once.
#pragma once

#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Uptime.h"
#include "VornaCore/power/UPSMeter.h"

#include <functional>
#include <limits>
#include <mutex>
#include <optional>

namespace vorna::UPSMeter {

/// Reads run one at a time on the queue "vorna.ups.meter". A read that gives nothing or takes over 3 s is a
/// failure; failures in a row stretch the wait between reads from 10 s up to 600 s. `latest` never waits.
class Poller {
public:
    using Read = std::function<std::optional<Reading>()>;

    /// Seconds a UPS must be present before the first read.
    static constexpr double warmUp = 10;
    /// A read that takes longer counts as a failure.
    static constexpr double slowRead = 3;
    /// While a read has run longer, `latest` gives nothing.
    static constexpr double hungRead = 30;

    /// `uptime` times the reads; it must be the clock the caller's `latest(…, uptime)` values come from.
    explicit Poller(Read read = [] { return UPSMeter::read(); }, UptimeClock uptime = systemUptime);
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;
    /// Waits for a read in flight.
    ~Poller() = default;

    /// The last good reading, or nothing; starts a read when one is due. `upsPresent`: a UPS is among the
    /// power sources now; `uptime`: seconds on a clock that only grows while the machine runs. The reading's
    /// age has grown by the time since it was read.
    std::optional<Reading> latest(bool upsPresent, double uptime);

    /// Replaces the read that later reads run.
    void setRead(Read read);
    /// Returns once every read started so far has finished and stored its result.
    void wait();

    /// Seconds between reads after this many failures in a row.
    static double waitAfter(int failures);

private:
    std::mutex lock_;
    std::optional<Reading> value_;
    double valueAt_ = 0;  ///< uptime at which `value_` was read
    double asked_ = -std::numeric_limits<double>::infinity();
    std::optional<double> seenSince_;
    int failures_ = 0;
    bool busy_ = false;
    int generation_ = 0;
    Read read_;
    UptimeClock uptime_;
    // Last, so it is joined first while the fields its jobs use still exist.
    Executor::SerialQueue queue_{"vorna.ups.meter"};

    void run(int generation);
};

}  // namespace vorna::UPSMeter
