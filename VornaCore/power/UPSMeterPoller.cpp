// UPSMeterPoller: when reads start, how their results and failures are kept, and the read job.
#include "VornaCore/power/UPSMeterPoller.h"

#include <algorithm>
#include <future>
#include <utility>

namespace vorna::UPSMeter {

Poller::Poller(Read read, UptimeClock uptime) : read_(std::move(read)), uptime_(std::move(uptime)) {}

double Poller::waitAfter(int failures) {
    if (failures <= 2) return 10;
    if (failures == 3) return 30;
    if (failures == 4) return 120;
    return 600;
}

std::optional<Reading> Poller::latest(bool upsPresent, double uptime) {
    const std::lock_guard lock(lock_);
    if (!upsPresent) {
        // A read still running belongs to the UPS that went away: its result must not be kept.
        if (seenSince_) ++generation_;
        seenSince_.reset();
        value_.reset();
        failures_ = 0;
        return std::nullopt;
    }
    if (!seenSince_) seenSince_ = uptime;
    const bool due = uptime < asked_ || uptime - asked_ >= waitAfter(failures_);
    if (!busy_ && uptime - *seenSince_ >= warmUp && due) {
        busy_ = true;
        asked_ = uptime;
        queue_.submit([this, generation = generation_] { run(generation); });
    }
    if (busy_ && uptime - asked_ > hungRead) value_.reset();
    auto value = value_;
    if (value && value->age) value->age = *value->age + std::max(0.0, uptime - valueAt_);
    return value;
}

void Poller::run(int generation) {
    Read read;
    {
        const std::lock_guard lock(lock_);
        read = read_;
    }
    const double started = uptime_();
    std::optional<Reading> result;
    try {
        result = read();
    } catch (const std::exception&) {
        // Out of memory or threads: a failed read like any other.
    }
    const double took = uptime_() - started;
    const std::lock_guard lock(lock_);
    if (generation == generation_) {
        if (took > slowRead) {
            value_.reset();
            ++failures_;
        } else {
            value_ = result;
            valueAt_ = started + took;
            failures_ = result ? 0 : failures_ + 1;
        }
    }
    busy_ = false;
}

void Poller::setRead(Read read) {
    const std::lock_guard lock(lock_);
    read_ = std::move(read);
}

void Poller::wait() {
    std::promise<void> done;
    auto finished = done.get_future();
    queue_.submit([&done] { done.set_value(); });
    finished.wait();
}

}  // namespace vorna::UPSMeter
