// StopSignals: SIGINT and SIGTERM as the stop of one long command, and the wait that holds the command to them.
#pragma once

#include "VornaCore/base/CaughtSignal.h"
#include "VornaCore/base/Executor.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::cli {

/// While it lives, SIGINT and SIGTERM no longer end the process: each calls `stop` on a queue of its own, so the
/// work can end early and still answer, and the command waits for that work with `wait`. Work that has not ended
/// two seconds after the first signal (a read that hangs, a parse that runs on) is not waited for: the process
/// ends at once with 128 + the signal, as it would have ended by the signal itself.
class StopSignals {
public:
    StopSignals(const std::string& queueName, std::function<void()> stop);
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// Waits until `running` is ready, calling `tick` every 100 ms meanwhile. When a signal came and the work
    /// runs on past the grace, calls `abandon`, says on standard error that `what` was stopped by the signal
    /// ("the scan was stopped by SIGINT.") and ends the process.
    template <class T>
    void wait(const std::future<T>& running, std::string_view what, const std::function<void()>& tick = {},
              const std::function<void()>& abandon = {}) {
        while (running.wait_for(poll) != std::future_status::ready) {
            endIfOverdue(what, abandon);
            if (tick) tick();
        }
    }

    /// Stops the watches: a later signal calls `stop` no more (and still does not end the process).
    void end();

    /// The signal that asked the stop; 0 while none came.
    int caught() const { return caught_.load(); }
    /// What `wait` says: `what` + " was stopped by SIG" + the signal's name.
    std::string stopped(std::string_view what) const;

private:
    static constexpr auto poll = std::chrono::milliseconds(100);
    static constexpr auto grace = std::chrono::seconds(2);

    void endIfOverdue(std::string_view what, const std::function<void()>& abandon);

    std::atomic<int> caught_{0};
    std::function<void()> stop_;
    Executor::SerialQueue queue_;
    CaughtSignal::Source interrupt_;
    CaughtSignal::Source terminate_;
    std::optional<std::chrono::steady_clock::time_point> firstCaught_;
};

}  // namespace vorna::cli
