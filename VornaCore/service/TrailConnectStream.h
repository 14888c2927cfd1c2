// TrailConnectStream: the privileged helper's stream of outgoing TCP connections as they start, each with the
// process that starts it, read for the network trail.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/nettrail/NetAddress.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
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
/// tells to `arrived` on that thread, those of this process's network namespace only. The helper ends a stream
/// after the span its answer names: before that, a second stream is asked for, and the first closed once the
/// second answered, so that nothing is missed between them (what both tell comes twice). A helper that is
/// missing, refuses, or ends the stream otherwise is asked again after `retrySeconds`. Only a socket served by
/// root (by default) is believed, as with every helper call.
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
        std::uint64_t netns = 0;  ///< the socket's network namespace, by cookie (SO_NETNS_COOKIE)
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
    /// The count of a line {"lost":N}, by which the helper says N records were lost in the kernel's buffer;
    /// absent for any other line.
    static std::optional<std::uint64_t> parseLost(std::string_view line);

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
    /// Since when the stream has told every record without a gap: its answer, a gap between two of its
    /// connections, the last line it could not read, or the last loss the helper told. Absent while it does not
    /// run.
    std::optional<std::chrono::steady_clock::time_point> whole() const;
    /// Lines of the stream that could not be read, records of other network namespaces left out, and records the
    /// helper said were lost in the kernel's buffer.
    std::uint64_t unreadable() const { return unreadable_.load(); }
    std::uint64_t otherNamespaces() const { return otherNamespaces_.load(); }
    std::uint64_t lost() const { return lost_.load(); }

private:
    struct Link;

    void run();
    /// The helper's stream, over one connection after another while each is followed by the next in time,
    /// until one ends without a next or the stream stops; why it ended.
    std::string follow();
    /// A connection that asked for the stream; none when it is there, else why not.
    std::optional<std::string> open(Link& link);
    /// Reads what came on `link`: its answer, then its records. None while it goes on, else why it ended.
    std::optional<std::string> read(Link& link);
    void setDown(std::optional<std::string> why);

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int stopFd_ = -1;
    std::optional<std::string> down_ = std::string("starting");
    std::chrono::steady_clock::time_point whole_;
    std::atomic<std::uint64_t> unreadable_{0};
    std::atomic<std::uint64_t> otherNamespaces_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::thread thread_;
};

}  // namespace vorna
