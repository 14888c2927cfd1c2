// UPSPoller: the question loop with its back-off, the last answer with its age, and the cached shut-down levels.
#include "VornaCore/power/UPSPoller.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace vorna {

namespace {

using PollerTime = std::chrono::steady_clock;

PollerTime::duration pollerSeconds(double seconds) {
    return std::chrono::duration_cast<PollerTime::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

UPSPoller::UPSPoller(const NutServer& server, Timing timing, UptimeClock uptime)
    : UPSPoller([server, deadline = timing.deadline] { return NutClient::ask(server, deadline); }, timing,
                std::move(uptime)) {}

UPSPoller::UPSPoller(Ask ask, Timing timing, UptimeClock uptime)
    : ask_(std::move(ask)), timing_(timing), uptime_(std::move(uptime)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the poller never answers, so every reader sees no UPS.
    }
}

UPSPoller::~UPSPoller() {
    {
        const std::lock_guard lock(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

double UPSPoller::waitAfter(int failures) const {
    if (failures <= 0) return timing_.every;
    return timing_.backOff[static_cast<std::size_t>(std::min(failures, 3) - 1)];
}

void UPSPoller::run() {
    std::unique_lock lock(lock_);
    while (!stopping_) {
        ++started_;
        hurry_ = false;
        lock.unlock();
        const auto begun = PollerTime::now();
        std::optional<NutClient::Answer> got;
        try {
            got = ask_();
        } catch (const std::exception&) {
            // Out of memory: a question without an answer like any other.
        }
        const double at = uptime_();
        lock.lock();
        ++finished_;
        if (got) {
            answer_ = std::move(got);
            answeredAt_ = at;
            failuresInARow_ = 0;
        } else {
            ++failed_;
            ++failuresInARow_;
        }
        changed_.notify_all();
        // Every 2 s from the start of a question that was answered; the back-off from the end of one that was not.
        const auto next = failuresInARow_ == 0 ? begun + pollerSeconds(timing_.every)
                                               : PollerTime::now() + pollerSeconds(waitAfter(failuresInARow_));
        changed_.wait_until(lock, next, [this] { return stopping_ || hurry_; });
    }
}

std::optional<UPSPoller::Latest> UPSPoller::latest() const {
    const double now = uptime_();
    const std::lock_guard lock(lock_);
    if (!answer_) return std::nullopt;
    return Latest{*answer_, std::max(0.0, now - answeredAt_)};
}

std::optional<UPSShutdown> UPSPoller::levels() {
    const double now = uptime_();
    const std::lock_guard lock(lock_);
    if (levels_ && now >= levelsAt_ && now - levelsAt_ < levelsLifetime) return *levels_;
    if (!answer_ || now - answeredAt_ >= freshFor) return std::nullopt;
    levels_ = answer_->ups.empty() ? std::nullopt : UPSShutdown::parse(answer_->ups.front().variables);
    levelsAt_ = now;
    return *levels_;
}

void UPSPoller::waitForFirst() {
    std::unique_lock lock(lock_);
    if (!thread_.joinable()) return;
    changed_.wait(lock, [this] { return finished_ > 0; });
}

void UPSPoller::pollNow() {
    std::unique_lock lock(lock_);
    if (!thread_.joinable()) return;
    // The question to wait for is the next one to start, not one already running.
    const std::uint64_t wanted = started_ + 1;
    hurry_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return finished_ >= wanted; });
}

std::uint64_t UPSPoller::polls() const {
    const std::lock_guard lock(lock_);
    return finished_;
}

std::uint64_t UPSPoller::failures() const {
    const std::lock_guard lock(lock_);
    return failed_;
}

UPSPoller& UPSPoller::shared() {
    static UPSPoller poller(NutServer::configured());
    return poller;
}

UPSPoller& upsPoller(const PowerOptions& options) { return options.ups ? *options.ups : UPSPoller::shared(); }

}  // namespace vorna
