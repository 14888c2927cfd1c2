// RepeatingTimer: the waiting thread, the skip of expiries that find the previous run busy, and the cancel.
#include "VornaCore/base/RepeatingTimer.h"

#include "VornaCore/base/UniqueFd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vorna {

struct RepeatingTimer::State {
    UniqueFd timer;
    UniqueFd wake;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> running{false};
    /// Held for each run, so `cancel` can wait out a run that checked the flag just before it was set.
    std::mutex run;
    std::atomic<std::thread::id> runner{};
    std::weak_ptr<const void> owner;
    std::function<void()> task;
    std::thread waiter;
};

namespace {

timespec timespecOf(double seconds) {
    timespec value{};
    value.tv_sec = static_cast<time_t>(seconds);
    value.tv_nsec = static_cast<long>((seconds - static_cast<double>(value.tv_sec)) * 1e9);
    return value;
}

}  // namespace

RepeatingTimer::RepeatingTimer(clockid_t clock, double period, Executor::Queue& queue, std::weak_ptr<const void> owner,
                               std::function<void()> task, long slackNanoseconds)
    : state_(std::make_shared<State>()) {
    state_->owner = std::move(owner);
    state_->task = std::move(task);
    state_->timer = UniqueFd(::timerfd_create(clock, TFD_CLOEXEC | TFD_NONBLOCK));
    state_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!armed()) return;
    // A period below a microsecond (or not a number) would make the timer spin; it is raised to one. One past
    // what a timespec holds has no conversion: a year is as good as never between two runs.
    constexpr double longestPeriod = 366.0 * 86400;
    const double every = std::isnan(period) || period <= 1e-6 ? 1e-6 : std::min(period, longestPeriod);
    itimerspec timing{};
    timing.it_interval = timespecOf(every);
    timing.it_value.tv_nsec = 1;  // at once
    if (::timerfd_settime(state_->timer.get(), 0, &timing, nullptr) != 0) {
        state_->timer = UniqueFd();
        return;
    }
    state_->waiter = std::thread([state = state_, &queue, slackNanoseconds] {
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slackNanoseconds > 0 ? slackNanoseconds : 1), 0, 0, 0);
        pollfd fds[2] = {{state->timer.get(), POLLIN, 0}, {state->wake.get(), POLLIN, 0}};
        while (!state->cancelled.load()) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0 || state->cancelled.load()) return;
            std::uint64_t expiries = 0;
            if (::read(state->timer.get(), &expiries, sizeof expiries) != sizeof expiries) continue;
            if (state->running.exchange(true)) continue;  // the previous run is still busy: this expiry is dropped
            queue.submit([state] {
                {
                    const std::lock_guard lock(state->run);
                    if (!state->cancelled.load()) {
                        if (const auto held = state->owner.lock()) {
                            state->runner.store(std::this_thread::get_id());
                            state->task();
                            state->runner.store(std::thread::id{});
                        }
                    }
                }
                state->running.store(false);
            });
        }
    });
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

bool RepeatingTimer::armed() const { return state_->timer.get() >= 0 && state_->wake.get() >= 0; }

void RepeatingTimer::cancel() {
    state_->cancelled.store(true);
    if (state_->wake.get() >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(state_->wake.get(), &one, sizeof one);
    }
    if (state_->waiter.joinable()) state_->waiter.join();
    // A run in progress finishes before cancel returns, unless cancel is called from that run.
    if (state_->runner.load() != std::this_thread::get_id()) {
        const std::lock_guard lock(state_->run);
    }
}

}  // namespace vorna
