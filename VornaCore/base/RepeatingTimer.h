// RepeatingTimer: a timerfd on a chosen clock whose expiries run a task on a serial queue, never two at once.
#pragma once

#include "VornaCore/base/Executor.h"

#include <time.h>

#include <functional>
#include <memory>

namespace vorna {

/// The one periodic driver of the engine. A thread of its own waits on a timerfd (first expiry at once, then
/// every `period` seconds on `clock`); each expiry submits `task` to `queue`, unless the previous run has not
/// finished, in which case the expiry is dropped: after a suspend or a stall the task runs once, not once per
/// missed period. The task runs only while `owner` is alive, holding it for the run, so a released owner gets
/// no further runs and is never destroyed under a run.
///
/// `slackNanoseconds` is the waiting thread's timer slack (prctl PR_SET_TIMERSLACK): how late the kernel may
/// wake it to batch wake-ups. The queue must outlive the timer.
class RepeatingTimer {
public:
    RepeatingTimer(clockid_t clock, double period, Executor::Queue& queue, std::weak_ptr<const void> owner,
                   std::function<void()> task, long slackNanoseconds = 50'000);
    /// Cancels.
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    /// Stops the expiries and waits for a run in progress (unless called from inside it); no run starts after
    /// it returns. Safe to call more than once and from any thread.
    void cancel();

    /// Whether the timer could be set up; a timer that could not never runs its task.
    bool armed() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vorna
