// ResolverMonitor: names and addresses as systemd-resolved answers them, from its varlink monitor socket.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/nettrail/NetAddress.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorna {

/// A name a program asked for, lower-cased without a trailing dot, and the addresses the answer gave it.
struct ResolvedName {
    std::string name;
    std::vector<NetAddress> addresses;
    Date at;  ///< when the answer arrived

    bool operator==(const ResolvedName&) const = default;
};

/// Subscribes to systemd-resolved's query results (varlink: NUL-terminated JSON each way) on a thread of its
/// own and hands each successful answer to a callback, on that thread. The notifications carry no process id,
/// so they name addresses, not a process's asks. After the stream breaks it connects again, waiting 1 s at
/// first and twice as long after each failure, up to 60 s. The socket is root's, mode 0600: only a collector
/// running as root may subscribe.
class ResolverMonitor {
public:
    enum class State {
        unavailable,  ///< no socket: systemd-resolved is not running here
        refused,      ///< the socket may not be opened by this user
        connected,
        lost,         ///< the stream broke; a reconnection is pending
    };

    static constexpr std::string_view defaultSocket = "/run/systemd/resolve/io.systemd.Resolve.Monitor";
    /// A reply longer than this ends the connection, which counts as lost.
    static constexpr std::size_t longestReply = std::size_t{1} << 20;

    struct Options {
        std::string socket = std::string(defaultSocket);
        double firstBackoff = 1;
        double lastBackoff = 60;
        /// When a reply arrived; empty means `Date::now`.
        Clock clock;
    };
    using OnName = std::function<void(const ResolvedName&)>;

    /// Starts the monitor's thread, which connects at once.
    ResolverMonitor(Options options, OnName onName);
    /// Stops the thread and closes the connection.
    ~ResolverMonitor();
    ResolverMonitor(const ResolverMonitor&) = delete;
    ResolverMonitor& operator=(const ResolverMonitor&) = delete;

    State state() const { return state_.load(); }
    /// Connections made so far.
    std::int64_t connections() const { return connections_.load(); }
    static std::string_view stateName(State state);

    // ---- The protocol's pieces ----

    /// The subscription request, NUL byte included.
    static std::string request();

    /// A connected socket, or the state that tells why there is none.
    struct Connection {
        State state = State::unavailable;
        UniqueFd socket;
    };
    static Connection connect(const std::string& path);

    /// Collects bytes and gives the whole replies they complete, each without its NUL.
    class Replies {
    public:
        /// The replies that `bytes` completes; sets `overflowed` once a reply grows past `longestReply`.
        std::vector<std::string> append(std::string_view bytes);
        bool overflowed() const { return overflowed_; }

    private:
        std::string pending_;
        bool overflowed_ = false;
    };

    enum class ReplyKind { ready, name, skipped, error };
    struct Reply {
        ReplyKind kind = ReplyKind::skipped;
        std::optional<ResolvedName> name;  ///< with `name`
    };
    /// One reply read: "ready", a successful answer, an "error" (which ends the subscription), or anything else,
    /// skipped.
    static Reply read(std::string_view reply, Date at);

private:
    void run();
    /// Waits `seconds` unless asked to stop; false when asked to stop.
    bool pause(double seconds);

    Options options_;
    OnName onName_;
    std::atomic<State> state_{State::unavailable};
    std::atomic<std::int64_t> connections_{0};
    UniqueFd wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace vorna
