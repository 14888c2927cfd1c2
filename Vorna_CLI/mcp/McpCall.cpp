// McpCall: the cancel flag under one lock, so an answer is either sent whole before a cancel or never.
#include "Vorna_CLI/mcp/McpCall.h"

#include <algorithm>
#include <chrono>

namespace vorna::cli::Mcp {

// Holds the state of one running call in three flags under one mutex, with a condition variable to
// wake its pause. Messages are sent while the mutex is held, so a cancel cannot slip in between
// the check and the sending; the send function must therefore not call back into the same Call.
Call::Call(nlohmann::json id, nlohmann::json progressToken, Send send)
    : id_(std::move(id)), progressToken_(std::move(progressToken)), send_(std::move(send)) {}

void Call::cancel() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock, or a pause between its check and its sleep could miss the wake-up.
        cancelled_ = true;
    }
    woken_.notify_all();
}

void Call::interrupt() {
    {
        const std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    woken_.notify_all();
}

bool Call::cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

void Call::pause(double seconds) {
    std::unique_lock lock(mutex_);
    if (seconds > 0) {
        // Bounded by a day, so that no duration overflows the clock's arithmetic.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(std::min(seconds, 86400.0)));
        woken_.wait_until(lock, until, [this] { return cancelled_ || interrupted_; });
    }
    // Checked even when no time was waited, so pause(0) serves as a plain cancellation point.
    if (cancelled_ || interrupted_) throw Cancelled{};
}

void Call::progress(double progress, std::optional<double> total, const std::string& message) {
    const std::lock_guard lock(mutex_);
    if (progressToken_.is_null() || cancelled_ || interrupted_ || over_) return;
    nlohmann::json params{{"progressToken", progressToken_}, {"progress", progress}, {"message", message}};
    if (total) params["total"] = *total;
    send_({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}});
}

void Call::answer(const nlohmann::json& message) {
    const std::lock_guard lock(mutex_);
    if (over_) return;
    // Set for a cancelled call too, since the server joins a worker only once its call is over.
    over_ = true;
    if (!cancelled_) send_(message);
}

void Call::end() {
    const std::lock_guard lock(mutex_);
    over_ = true;
}

bool Call::over() const {
    const std::lock_guard lock(mutex_);
    return over_;
}

}  // namespace vorna::cli::Mcp
