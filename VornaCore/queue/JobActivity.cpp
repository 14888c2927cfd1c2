// JobActivity: counting the steps between samples, and the held-time clock.
#include "VornaCore/queue/JobActivity.h"

#include <algorithm>

namespace vorna {

namespace {

bool wasActive(const JobActivitySample& before, const JobActivitySample& after, double step) {
    // The total can drop when a process leaves the tree; this counts as activity and keeps the
    // unsigned subtraction below from wrapping.
    if (after.cpuNanos < before.cpuNanos) return true;
    if (after.outputBytes.value_or(0) != before.outputBytes.value_or(0)) return true;
    const double cpuSeconds = static_cast<double>(after.cpuNanos - before.cpuNanos) / 1e9;
    if (cpuSeconds > JobActivity::cpuShare * step) return true;
    // Unlike processor time, a falling disk total counts as no disk use.
    const std::uint64_t disk = after.diskBytes >= before.diskBytes ? after.diskBytes - before.diskBytes : 0;
    return static_cast<double>(disk) > JobActivity::diskPerSecond * step;
}

}  // namespace

void JobActivity::add(const JobActivitySample& sample) {
    if (last) {
        double step = sample.uptime - last->uptime;
        const bool paused = last->stopped || sample.stopped;
        // `step > 0` also refuses a step that is not a number.
        if (step > 0 && !paused) {
            // Capped before the activity test, so the thresholds shrink with it: a 600-second gap
            // counts as 120 and needs more than 1.2 processor seconds.
            step = std::min(step, maxStep);
            running += step;
            silent = wasActive(*last, sample, step) ? 0 : silent + step;
        }
    }
    // Kept even when the step was not counted, so the next step never spans the skipped one.
    last = sample;
}

void JobClock::addHeld(double seconds) {
    const std::lock_guard guard(lock_);
    held_ += seconds;
}

double JobClock::running(double now) const {
    const std::lock_guard guard(lock_);
    const double value = now - start_ - held_;
    return value > 0 ? value : 0;
}

}  // namespace vorna
