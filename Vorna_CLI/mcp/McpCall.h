// McpCall: one tools/call while its tool runs: its client's cancel, a pause that the cancel ends, its progress
// notifications and its one answer.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vorna::cli::Mcp {

/// Thrown out of a tool by `Call::pause` once the call is cancelled or interrupted: nothing is answered for it.
struct Cancelled {};

/// Shared by the server's reader, which cancels it, and the worker that runs its tool; every member may be
/// called from either thread.
class Call {
public:
    /// Writes one whole message to the client.
    using Send = std::function<void(const nlohmann::json& message)>;

    /// `progressToken`: the request's, or null when it asked for no progress.
    Call(nlohmann::json id, nlohmann::json progressToken, Send send);

    const nlohmann::json& id() const { return id_; }

    /// From now on nothing is sent for the call, and its pause ends. A second cancel changes nothing.
    void cancel();
    bool cancelled() const;
    /// Its pause ends, as the input did: an answer the tool gives without pausing is still sent.
    void interrupt();

    /// Sleeps `seconds`, or until the call is cancelled or interrupted; throws `Cancelled` when it is.
    void pause(double seconds);

    bool wantsProgress() const { return !progressToken_.is_null(); }
    /// A "notifications/progress" when the request carried a progress token and the call is not cancelled;
    /// `progress` grows from one notification to the next, `total` (absent: unknown) bounds it.
    void progress(double progress, std::optional<double> total, const std::string& message);

    /// Sends the call's answer unless it was cancelled, and ends the call; only the first of `answer` and `end`
    /// counts.
    void answer(const nlohmann::json& message);
    /// Ends the call without an answer (it was cancelled).
    void end();
    /// The call's work is over: its worker has given `answer` or `end`.
    bool over() const;

private:
    const nlohmann::json id_;
    const nlohmann::json progressToken_;
    const Send send_;
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    bool cancelled_ = false;
    bool interrupted_ = false;
    bool over_ = false;
};

}  // namespace vorna::cli::Mcp
