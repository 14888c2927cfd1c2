// TrailConnectStream: the privileged helper's stream of outgoing TCP connections as they start, each with the
// process that starts it, read for the network trail.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/nettrail/NetAddress.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vorna {

/// Connects to the helper's socket on a thread of its own, asks for the stream and hands every connection it
/// tells to `arrived` on that thread. A helper that is missing, refuses, or ends the stream is asked again
/// after `retrySeconds`. Only a socket served by root (by default) is believed, as with every helper call.
class TrailConnectStream {
public:
    /// One outgoing TCP connection, as the kernel saw it start.
    struct Connect {
        std::int64_t cookie = 0;  ///< the socket's cookie, as the socket table's dumps and destroy events have it
        std::int32_t pid = 0;     ///< the thread that connected
        std::int32_t tgid = 0;    ///< its process
        std::int32_t ppid = 0;    ///< that process's parent
        std::uint32_t uid = 0;
        std::string comm;         ///< the thread's name, at most 15 bytes
        NetAddress remote;
        std::uint16_t remotePort = 0;
        Date time;

        bool operator==(const Connect&) const = default;
    };

    /// The request line that asks for the stream.
    static constexpr std::string_view request = R"({"call":"watchConnections"})";
    /// The longest line taken, its line break not counted; a longer one ends the stream.
    static constexpr std::size_t maxLine = 4096;
    static constexpr double retrySeconds = 60;
    /// How long the constructor waits for the helper's first answer.
    static constexpr double firstAnswerSeconds = 2;

    /// One line of the stream read; absent for anything but an object with every field in range.
    static std::optional<Connect> parse(std::string_view line);

    struct Options {
        std::string socket;  ///< the helper's socket
        std::function<void(const Connect&)> arrived;
        /// Whether a server running as this user may answer; by default only root.
        std::function<bool(uid_t)> serverAllowed;
        double retrySeconds = TrailConnectStream::retrySeconds;
    };

    /// Starts the thread and returns once the helper answered, or was found missing, or after
    /// `firstAnswerSeconds`.
    explicit TrailConnectStream(Options options);
    /// Stops the thread; `arrived` is not called after it returns.
    ~TrailConnectStream();
    TrailConnectStream(const TrailConnectStream&) = delete;
    TrailConnectStream& operator=(const TrailConnectStream&) = delete;

    /// Absent while the stream runs; otherwise why it does not ("starting" before the first answer).
    std::optional<std::string> down() const;

private:
    void run();
    /// One connection to the helper, until it ends or the stream stops; why it ended.
    std::string follow();
    void setDown(std::optional<std::string> why);

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int stopFd_ = -1;
    std::optional<std::string> down_ = std::string("starting");
    std::thread thread_;
};

}  // namespace vorna
